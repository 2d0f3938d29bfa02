// The window's backups on the session's worker, on the core's store and contents.
#include "app/backup_keeping.h"

#include "backup/backup_location.h"
#include "link/error.h"

#include <algorithm>

namespace q47 {

namespace {

// Builds the backups that precede a write, and the raw values that put one back. The settings and
// GPS paths each open the store anew, fill a BackupContents with the common fields from
// contents_for, add the data they were handed, and return or record the folder that keep gives.
// The firmware path instead passes its store on to the core's update sequence, and restoring runs
// a backup's texts through the settings map.
BackupContents contents_for(const std::string& port, const std::string& firmware_version,
                            const std::string& operation, const std::string& about_to_write) {
    BackupContents contents;
    contents.operation = operation;
    contents.port = port;
    contents.firmware_version = firmware_version;
    contents.about_to_write = about_to_write;
    return contents;
}

}  // namespace

BackupStore window_backup_store() {
    return BackupStore(default_backup_directory());
}

std::string about_settings_values(const DisplayedValues& values) {
    std::string text;
    // Walking the key list rather than the map fixes the order of the text, and keys without a
    // value are skipped. The space goes in only once text is non-empty, so two entries give a=1
    // b=2 with none at either end.
    for (const auto& key : all_setting_keys()) {
        const auto value = values.find(key);
        if (value != values.end()) text += (text.empty() ? "" : " ") + key + "=" + value->second;
    }
    return text;
}

std::string keep_settings_backup(const std::string& port, const std::string& firmware_version,
                                 const SettingsReadResult& read, const std::string& about_to_write) {
    BackupStore store = window_backup_store();
    BackupContents contents =
        contents_for(port, firmware_version, BACKUP_OP_SAVE_ALL, about_to_write);
    add_settings_to_backup(contents, read);
    return store.keep(contents).path;
}

GpsBeforeWrite gps_backup_hook(const std::string& port, const std::string& firmware_version,
                               const std::string& operation, const std::string& about_to_write,
                               std::optional<std::string>& kept) {
    // The strings are copied into the hook, but kept is held by reference: the caller's optional
    // must outlive every call. It is assigned after keep returns, so a throw leaves it as it was.
    return [port, firmware_version, operation, about_to_write, &kept](const GpsAreaHeld& held) {
        BackupStore store = window_backup_store();
        BackupContents contents = contents_for(port, firmware_version, operation, about_to_write);
        add_gps_to_backup(contents, held);
        kept = store.keep(contents).path;
    };
}

FirmwareUpdateWithBackup run_window_firmware_update(Link& link, const Bytes& image, bool force,
                                                    int force_baudrate,
                                                    const FirmwareUpdateEvents& events,
                                                    const std::string& port,
                                                    const std::string& about_to_write) {
    // Declared outside the try because options.store points at it for the whole run below.
    std::optional<BackupStore> store;
    try {
        store.emplace(window_backup_store());
    } catch (const BackupFailed& e) {
        FirmwareUpdateWithBackup result;
        result.backup_failed = true;
        result.failure = FirmwareRunFailure{};
        result.failure->message = e.what();
        if (events.failed) events.failed(*result.failure);
        return result;
    }
    FirmwareBackupOptions options;
    options.store = &*store;
    options.port = port;
    options.about_to_write = about_to_write;
    return run_firmware_update_with_backup(link, image, force, force_baudrate, events, options);
}

DifferingParts differing_parts(const RestoreChanges& changes) {
    // A differing check byte counts as a GPS difference even when no slot has changed.
    return {!changes.settings.empty(), !changes.slots.empty() || changes.check_byte,
            changes.text()};
}

RawValues restore_raw_values(const DisplayedValues& backup, const SettingsReadResult& compass) {
    // The settings map checks every text the backup names; a setting left alone gets a valid
    // stand-in for the check and then no code.
    DisplayedValues shown = backup;
    std::vector<std::string> alone;
    for (const auto& def : single_byte_settings()) {
        const auto text = backup.find(def.key);
        if (text == backup.end() || leaves_setting_alone(def.key, text->second)) {
            alone.push_back(def.key);
            shown[def.key] = def.default_text;
        }
    }
    if (backup.find(STARTUP_TEXT_KEY) == backup.end()) {
        if (!compass.startup_text_complete)
            throw Error("The compass's start-screen text could not be read");
        shown[STARTUP_TEXT_KEY] = compass.startup_text;
    }
    RawValues raw = ui_to_raw_values(shown);
    for (auto& [key, entry] : raw.settings)
        if (std::find(alone.begin(), alone.end(), key) != alone.end()) entry.code.reset();
    return raw;
}

}  // namespace q47
