// The compass's side of a backup: reading what a backup keeps before a write, turning it into the
// store's contents, and saying what putting a backup back would change. The window and the CLI
// both call these, so a backup holds the same whoever made it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "backup/backup_store.h"
#include "gps/gps_image.h"
#include "gps/gps_transfers.h"
#include "link/link.h"
#include "settings/settings_io.h"

namespace q47 {

// Every setting, as read_all_settings reads them, with one more read of each setting that got no
// answer (its 20 bytes for the start-screen text). Never fails on a silent compass; port failures
// propagate.
SettingsReadResult read_settings_for_backup(Link& link);

// Fails with BackupFailed("the compass did not answer for {keys}, which the write would change")
// when a setting the write is about to change got no answer: the backup could not give it back.
// Settings that got no answer but are not written are kept as N/A (see add_settings_to_backup).
void require_settings_kept(const SettingsReadResult& read,
                           const std::vector<std::string>& keys_to_write);

// Adds the settings file for the read (settings_file_for_backup): N/A for a code without a name
// and for a setting that got no answer, which a note in about.txt names. Gives the keys that got
// no answer (for the caller to tell the user). Fails with BackupFailed when the read holds a text
// no settings file can hold.
std::vector<std::string> add_settings_to_backup(BackupContents& contents,
                                                const SettingsReadResult& read);

// Adds the GPS area as held; fails with BackupFailed(held.problem) when it could not be read.
void add_gps_to_backup(BackupContents& contents, const GpsAreaHeld& held);

// Which parts of a backup a restore writes.
struct RestoreParts {
    bool settings = true;
    bool gps = true;
};

// What a restore would change on the compass.
struct RestoreChanges {
    std::vector<std::string> settings;  // keys whose backup differs from the compass, in order
    std::vector<int> slots;             // GPS slot numbers 1-20 whose 32 bytes differ
    bool check_byte = false;            // the GPS check byte at 896 differs
    bool empty() const { return settings.empty() && slots.empty() && !check_byte; }
    // "3 settings and 2 GPS slots differ from the compass", "1 setting differs from the
    // compass", "the GPS check byte differs from the compass", "Nothing differs from the
    // compass".
    std::string text() const;
};

// Compares the backup's parts (those asked for and held) with what the compass holds: a setting
// differs when the code its text stands for is not the byte read (a setting that got no answer
// differs; N/A in the backup never does), a slot when any of its bytes does. A part whose compass
// data is not given is not compared.
RestoreChanges restore_changes(const LoadedBackup& backup, const SettingsReadResult* settings,
                               const GpsImage* gps, const RestoreParts& parts = {});

}  // namespace q47
