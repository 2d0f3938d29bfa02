// A firmware update with a backup around it, as the window and the CLI both run it: before the
// reset for upload, what the compass holds (its settings, its GPS area, its firmware version) is
// read in application mode and kept in the caller's store; after a normal update whose compass
// answers again, the compass is read once more and compared with that backup, so that the caller
// can offer to put back what the update changed (a firmware update may clear the data area).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "backup/backup_compass.h"
#include "backup/backup_store.h"
#include "firmware/update_events.h"
#include "link/bytes.h"
#include "link/link.h"
#include "settings/settings_io.h"

namespace q47 {

inline constexpr const char* NO_BACKUP_IN_BOOTLOADER =
    "No backup: the compass is in its bootloader";

// Why a backup before the update could not be read: the compass gave no answer to the presence
// check, so nothing of it can be read (it may also be waiting in its bootloader).
inline constexpr const char* FIRMWARE_BACKUP_NO_ANSWER = "the compass does not answer";

// The status texts of the reads around the update (shown and logged, as the run's own are).
inline constexpr const char* FIRMWARE_BACKUP_STATUS =
    "Keeping a backup of the compass's settings and GPS locations...";
inline constexpr const char* FIRMWARE_COMPARE_STATUS =
    "Comparing the compass's settings and GPS locations with the backup...";

struct FirmwareBackupOptions {
    // The store the backup is kept in (the window's, the CLI's --backup-dir); null: no backup,
    // the user turned backups off.
    BackupStore* store = nullptr;
    std::string port;            // the compass's port, for the backup's about.txt
    std::string about_to_write;  // the firmware file, for the backup's about.txt
};

struct FirmwareUpdateWithBackup {
    // The run's failure, as run_firmware_update gives it; none on success.
    std::optional<FirmwareRunFailure> failure;
    // The backup could not be kept: the run ended before anything was sent to enter the
    // bootloader (failure holds "Could not keep a backup: {reason}").
    bool backup_failed = false;
    // The backup kept before the update, as read back from the store.
    std::optional<LoadedBackup> backup;
    // Settings that got no answer for the backup (kept there as N/A).
    std::vector<std::string> unanswered;

    // After a normal update whose compass answered: what it holds now and what differs from the
    // backup (restore_changes), or why it could not be compared (compare_problem, then no
    // changes). Nothing of these after a failure, in force mode or without a backup.
    std::optional<SettingsReadResult> settings_after;
    std::optional<GpsImage> gps_after;
    std::optional<RestoreChanges> changes;
    std::string compare_problem;

    // The update changed what the backup holds: the caller offers to put it back
    // (restore_backup with backup and the parts that differ).
    bool changed() const { return changes && !changes->empty(); }
};

// The compass's GPS area as held: the dump, and the area byte by byte when the dump is refused.
// Port failures and stop requests propagate.
GpsAreaHeld read_gps_area_held(Link& link);

// Runs the update as run_firmware_update does, with the backup around it when options.store is
// given. In normal mode, before the reset request and with the run's port lock held: the presence
// check (no answer: BackupFailed(FIRMWARE_BACKUP_NO_ANSWER); only the bootloader's NACKs: the
// run's CompassInBootloader failure, in_bootloader set), the firmware version, every setting
// (read_settings_for_backup; one that gets no answer is kept as N/A and named in unanswered) and
// the GPS area (read_gps_area_held; an area that cannot be read fails with its problem), kept as
// the operation "firmware-update". A backup that cannot be kept ends the run with nothing sent to
// enter the bootloader (backup_failed). In force mode nothing can be read: the log gets
// NO_BACKUP_IN_BOOTLOADER and no backup is kept. After a normal run that succeeded, the settings
// and the GPS area are read again and compared. Never throws, as run_firmware_update.
FirmwareUpdateWithBackup run_firmware_update_with_backup(Link& link, const Bytes& image,
                                                         bool force_upload, int force_baudrate,
                                                         const FirmwareUpdateEvents& events,
                                                         const FirmwareBackupOptions& options);

}  // namespace q47
