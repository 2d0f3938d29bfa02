// The window's backups on the device session's worker: the store it keeps them in (the same folder
// as the CLI's, Q47DPV_BACKUP_DIR overriding it), what each write keeps before its first write
// frame, and the settings a restore writes. The store, the backup's contents and the restore
// sequence are the core's (backup/); this file gives them the window's port and log.
//
// Its headers use the name `slots`, which Qt makes a keyword: a file that includes this one does so
// before any Qt header.
#pragma once

#include <optional>
#include <string>

#include "backup/backup_compass.h"
#include "backup/backup_store.h"
#include "backup/firmware_backup.h"
#include "gps/gps_transfers.h"
#include "link/link.h"
#include "settings/settings_io.h"
#include "settings/settings_map.h"

namespace q47 {

// The log line that names a backup's folder after the write it preceded.
inline constexpr const char* BACKUP_KEPT_LOG = "Backup kept: ";

// The store in the user's data folder, looked up each time (so the environment of the moment
// counts). Fails with BackupFailed when the folder cannot be named.
BackupStore window_backup_store();

// What a "Save all" backup says it was about to write: "color=Color 2 brightness=80% ...".
std::string about_settings_values(const DisplayedValues& values);

// The backups before "Save all", a GPS upload and a slot write take the compass's firmware version
// as last read on this connection ("??.??" when none was), so that they add no exchange before the
// write: the write's first frame stays where it was, and a port that goes meanwhile fails the write
// itself.

// Keeps a backup of the settings as last read completely from the compass (before "Save all").
// Gives the backup's folder; fails with BackupFailed.
std::string keep_settings_backup(const std::string& port, const std::string& firmware_version,
                                 const SettingsReadResult& read, const std::string& about_to_write);

// The hook a GPS upload or slot write calls with what the GPS area held before its first write:
// keeps the backup, its folder put in `kept`. Fails with BackupFailed, which ends the transfer with
// nothing written.
GpsBeforeWrite gps_backup_hook(const std::string& port, const std::string& firmware_version,
                               const std::string& operation, const std::string& about_to_write,
                               std::optional<std::string>& kept);

// The firmware update with its backup around it (run_firmware_update_with_backup) in the window's
// store; a store that cannot be named ends the run through events.failed with nothing sent.
FirmwareUpdateWithBackup run_window_firmware_update(Link& link, const Bytes& image, bool force,
                                                    int force_baudrate,
                                                    const FirmwareUpdateEvents& events,
                                                    const std::string& port,
                                                    const std::string& about_to_write);

// What putting a backup back would change, as the window shows it: the parts that differ.
struct DifferingParts {
    bool settings = false;
    bool gps = false;
    std::string text;
};
DifferingParts differing_parts(const RestoreChanges& changes);

// What "Save all" writes to put a backup's settings back: each setting the backup names with a
// code (N/A and a key left out: not written). The start-screen text is always written by a
// settings write: the backup's, or when the backup holds none, the text the compass holds now
// (`compass`), so that it stays. Fails with Error when neither is known, or when the backup holds
// a value the settings map refuses.
RawValues restore_raw_values(const DisplayedValues& backup, const SettingsReadResult& compass);

}  // namespace q47
