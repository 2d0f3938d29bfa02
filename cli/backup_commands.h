// The CLI's backups: the backup each write command keeps before it writes (settings set, settings
// import, gps upload, gps write-slot, backup restore), and the backup commands: list, show and
// restore. The store and what a backup holds are the core's (backup/); this file gives them the
// command line's options, texts and exit codes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "backup/backup_compass.h"
#include "backup/backup_store.h"
#include "backup/firmware_backup.h"
#include "cli/command_table.h"
#include "cli/commands.h"
#include "gps/gps_transfers.h"
#include "link/link.h"

namespace q47::cli {

// The store the command line names: --backup-dir, else Q47DPV_BACKUP_DIR, else the user's data
// folder. A folder that cannot be named (no HOME) fails with CommandFailure(EXIT_ERROR, "Could
// not keep a backup: ...").
BackupStore cli_backup_store(const CommandRun& run);

// What a write command's backup says it was about to write.
std::string about_settings_set(const std::vector<Assignment>& assignments);

// The hook run_settings_set calls before it writes: reads every setting (and the firmware
// version), refuses when a setting it is about to write got no answer, and keeps the backup.
// Empty with --no-backup. A backup that cannot be kept fails with CommandFailure(EXIT_ERROR,
// "Could not keep a backup: {reason}") and nothing is written.
std::function<void()> settings_backup(CommandRun& run, Link& link, const std::string& operation,
                                      const std::string& about_to_write,
                                      const std::vector<Assignment>& assignments);

// The hook a GPS upload or slot write calls with what the GPS area held before its first write:
// reads the firmware version and keeps the backup. Empty with --no-backup. Fails as above.
GpsBeforeWrite gps_backup(CommandRun& run, Link& link, const std::string& operation,
                          const std::string& about_to_write);

// After a firmware update that kept a backup (run_firmware_update_with_backup), added to the
// update's outcome: the backup is recorded for the "backup: {folder}" line and its unanswered
// settings become a warning. When the update changed what the backup holds, stdout gets "The
// update changed the compass's settings or GPS locations:", one line per difference (as backup
// show prints them) and the summary; then, with --restore-after, what differs is put back at
// once (restore_backup: the GPS locations as gps upload writes them, the settings as settings
// import does, with their output and exit code), else the line "To put back the ones it held
// before the update: {restore command}". A compass that could not be read after the update gives
// a warning with the restore command on stderr, and exit 3 with --restore-after.
Outcome report_update_backup(CommandRun& run, Link& link, const FirmwareUpdateWithBackup& result,
                             Outcome outcome);

// The command that restores the backup with the id: "q47dpv-cli --port {port} backup restore
// {id}", with --backup-dir when the command line gave it; words a shell would split are quoted.
std::string restore_command(const CommandRun& run, const std::string& id);

// backup list: one line per backup, newest first:
// "{id}\t{time}\t{operation}\t{port}\t{version}\t{contents}" (contents: settings+gps, settings,
// gps; an empty port or version shows "-"). With --json: [{"id": ..., "time": "2026-12-16
// 14:03:22", "operation": "gps-upload", "port": "/dev/ttyUSB0", "version": "01.05", "contents":
// "gps", "path": the folder}, ...], null for "-".
Outcome run_backup_list(const CommandRun& run);
// backup show ID: what the backup's about.txt says, then "settings:" and its "key: text" lines,
// then "gps:" and its 20 slot lines. With --port, then the differences from the compass on that
// port, one line each, and the summary ("3 settings and 2 GPS slots differ from the compass").
Outcome run_backup_show(CommandRun& run);
// backup restore ID [--settings-only | --gps-only]: keeps a backup of what the compass holds,
// uploads the backup's GPS area as gps upload does, then writes its settings as settings import
// does, with their outputs and exit codes.
Outcome run_backup_restore(CommandRun& run);

}  // namespace q47::cli
