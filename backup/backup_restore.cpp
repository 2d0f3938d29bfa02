// The restore sequence: its own backup first, then the GPS area, then the settings.
#include "backup/backup_restore.h"

#include "settings/settings_io.h"
#include "settings/settings_map.h"

namespace q47 {

RestoreParts restore_parts(const LoadedBackup& backup, const RestoreParts& asked) {
    const std::string name = "Backup " + backup.info.id;
    if (asked.settings && !asked.gps && !backup.settings)
        throw BackupPartMissing(name + " holds no settings");
    if (asked.gps && !asked.settings && !backup.gps)
        throw BackupPartMissing(name + " holds no GPS locations");
    // Asking for both parts of a backup with only GPS data gives {false, true}: the missing part
    // is dropped without an error.
    RestoreParts parts{asked.settings && backup.settings.has_value(),
                       asked.gps && backup.gps.has_value()};
    if (!parts.settings && !parts.gps) throw BackupPartMissing(name + " holds nothing to restore");
    return parts;
}

std::string restore_about(const LoadedBackup& backup, const RestoreParts& parts) {
    const char* what = parts.settings && parts.gps ? "settings+gps" : parts.settings ? "settings"
                                                                                      : "gps";
    return "backup " + backup.info.id + " (" + what + ")";
}

std::vector<std::string> restore_backup(Link& link, const LoadedBackup& backup,
                                        const RestoreParts& parts, const std::string& port,
                                        const KeepBackup& keep, const RestoreWriters& writers,
                                        std::optional<PortFailure>* went_past) {
    auto note = [went_past](const std::optional<PortFailure>& failure) {
        if (went_past) keep_first(*went_past, failure);
    };
    std::vector<std::string> unanswered;
    // Declared outside the block because the GPS callback below fills it later, during the upload.
    std::optional<BackupContents> contents;
    if (keep) {
        contents.emplace();
        contents->operation = BACKUP_OP_RESTORE;
        contents->port = port;
        const FirmwareVersion version = read_compass_firmware_version(link);
        note(version.failure);
        contents->firmware_version = version.text();
        contents->about_to_write = restore_about(backup, parts);
        if (parts.settings) {
            const SettingsReadResult read = read_settings_for_backup(link);
            note(read.failure);
            std::vector<std::string> written;
            for (const auto& [key, text] : *backup.settings)
                if (!leaves_setting_alone(key, text)) written.push_back(key);
            // Only keys that will be written must have answered, so this comes before the read is
            // turned into text, where a silent setting becomes N/A.
            require_settings_kept(read, written);
            unanswered = add_settings_to_backup(*contents, read);
        }
        // With the GPS area the backup is complete once the upload's first dump is in it.
        if (!parts.gps) keep(*contents);
    }
    if (parts.gps) {
        GpsBeforeWrite before_write;
        // Captures locals by reference, so the upload must call it before returning and not store
        // it.
        if (contents)
            before_write = [&](const GpsAreaHeld& held) {
                add_gps_to_backup(*contents, held);
                keep(*contents);
            };
        if (!writers.upload_gps(*backup.gps, before_write)) return unanswered;
    }
    if (parts.settings) writers.write_settings(*backup.settings);
    return unanswered;
}

}  // namespace q47
