// Putting a backup back on the compass, as one sequence that the window and the CLI share: the
// restore keeps a backup of what the compass holds first (it is a write like any other), then
// uploads the backup's GPS area and writes its settings. How each part is written is the caller's
// (the window's "Save all" and GPS upload with their progress, the CLI's settings import and gps
// upload with their output): the sequence calls the writers it is given.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "backup/backup_compass.h"
#include "backup/backup_store.h"
#include "gps/gps_transfers.h"
#include "link/link.h"
#include "link/port_errors.h"

namespace q47 {

// A part asked for that the backup does not hold ("Backup {id} holds no settings", "... holds no
// GPS locations", "... holds nothing to restore").
class BackupPartMissing : public Error {
  public:
    using Error::Error;
};

// The parts a restore writes: those asked for that the backup holds. Fails with BackupPartMissing
// when a part asked for alone (settings only, GPS only) is not held, or when nothing is left.
RestoreParts restore_parts(const LoadedBackup& backup, const RestoreParts& asked);

// The "about to write" of a restore's own backup: "backup {id} (settings+gps)".
std::string restore_about(const LoadedBackup& backup, const RestoreParts& parts);

struct RestoreWriters {
    // Uploads the image as a GPS upload does (only what differs, then verified), calling
    // before_write with what the area held before its first write (empty: no backup). Returns
    // whether the restore goes on to the settings (false after a write that did not end well).
    std::function<bool(const GpsImage& image, const GpsBeforeWrite& before_write)> upload_gps;
    // Writes the backup's settings (N/A leaves a setting alone, a key left out too).
    std::function<void(const DisplayedValues& settings)> write_settings;
};

// Keeps a backup in the caller's store (the caller records or shows it); empty: no backup.
using KeepBackup = std::function<void(const BackupContents& contents)>;

// The restore: parts as restore_parts gives them; with keep, first a backup of the compass
// (operation "backup-restore", the firmware version, every setting when the settings are
// restored, the GPS area the upload reads first when it is), which must be kept before anything
// is written (BackupFailed otherwise, as require_settings_kept and add_gps_to_backup fail); then
// the GPS upload, then the settings. Gives the settings that got no answer for the backup (kept as
// N/A there). went_past, when given, takes the first port failure of the restore's own reads for
// its backup (the version readout, the settings), as they happen (keep_first).
std::vector<std::string> restore_backup(Link& link, const LoadedBackup& backup,
                                        const RestoreParts& parts, const std::string& port,
                                        const KeepBackup& keep, const RestoreWriters& writers,
                                        std::optional<PortFailure>* went_past = nullptr);

}  // namespace q47
