// Reading the compass for a backup, the backup's contents, and a restore's differences.
#include "backup/backup_compass.h"

#include <algorithm>

#include "link/protocol.h"
#include "settings/settings_file.h"
#include "settings/settings_map.h"

namespace q47 {

namespace {

// Collects what a backup keeps of the compass and works out what a restore would change. A
// settings read has its gaps tried again, then becomes the backup's text, with unanswered settings
// recorded as notes; a GPS area without an image is refused instead. Before a write, the
// unanswered settings are checked against the keys to be written, so that no value is overwritten
// that the backup could not keep. For a restore, the backup is compared with what the compass
// holds, and the result is put into words for the user.
std::string joined(const std::vector<std::string>& keys) {
    std::string out;
    for (const auto& key : keys) out += (out.empty() ? "" : ", ") + key;
    return out;
}

}  // namespace

SettingsReadResult read_settings_for_backup(Link& link) {
    SettingsReadResult read = read_all_settings(link);
    for (const auto& def : single_byte_settings()) {
        // A reference into the result, so the second read's value lands there directly. A key the
        // first read left out gets an empty entry here and is tried like one that did not answer.
        auto& byte = read.bytes[def.key];
        if (byte) continue;
        ByteRead again = logged_read(link, def.address, def.log_name);
        byte = again.value;
        keep_first(read.failure, again.failure);
    }
    if (!read.startup_text_complete) {
        const SeriesResult text = read_startup_text_bytes(link);
        keep_first(read.failure, text.failure);
        const auto& bytes = text.values;
        // The text is replaced only when every byte answered; with a single gap, the text and its
        // flag stay as the first read left them.
        if (std::all_of(bytes.begin(), bytes.end(), [](const auto& b) { return b.has_value(); })) {
            read.startup_text = decode_startup_text(bytes);
            read.startup_text_complete = true;
        }
    }
    return read;
}

void require_settings_kept(const SettingsReadResult& read,
                           const std::vector<std::string>& keys_to_write) {
    std::vector<std::string> lost;
    // Only settings both unanswered and about to be written count. With A and B unanswered and B
    // and C to write, the error names B; A is no obstacle, since the write does not touch it.
    for (const auto& key : unanswered_settings(read))
        if (std::find(keys_to_write.begin(), keys_to_write.end(), key) != keys_to_write.end())
            lost.push_back(key);
    if (!lost.empty())
        throw BackupFailed("the compass did not answer for " + joined(lost) +
                           ", which the write would change");
}

std::vector<std::string> add_settings_to_backup(BackupContents& contents,
                                                const SettingsReadResult& read) {
    SettingsBackupFile file;
    try {
        // Nothing has been put into the contents yet, so a failure here leaves them as they were.
        file = settings_file_for_backup(read);
    } catch (const BackupFailed&) {
        throw;
    } catch (const Error& e) {
        // Other errors become BackupFailed with the same message, so the caller has one type to
        // handle; a BackupFailed passes through unchanged above.
        throw BackupFailed(e.what());
    }
    contents.settings_text = file.text;
    for (const auto& warning : file.warnings) contents.notes.push_back(warning);
    if (!file.unanswered.empty())
        contents.notes.push_back("the compass did not answer for " + joined(file.unanswered) +
                                 ": the backup leaves them unchanged");
    // The caller gets the keys the backup does not hold, besides the note meant for the reader.
    return file.unanswered;
}

void add_gps_to_backup(BackupContents& contents, const GpsAreaHeld& held) {
    if (!held.image) throw BackupFailed(held.problem);
    contents.gps = *held.image;
}

// The verb follows the number of things, not of parts: one setting "differs", while two settings
// and one slot make three things and "differ".
std::string RestoreChanges::text() const {
    std::vector<std::string> parts;
    std::size_t things = 0;
    if (!settings.empty()) {
        parts.push_back(std::to_string(settings.size()) +
                        (settings.size() == 1 ? " setting" : " settings"));
        things += settings.size();
    }
    if (!slots.empty()) {
        parts.push_back(std::to_string(slots.size()) +
                        (slots.size() == 1 ? " GPS slot" : " GPS slots"));
        things += slots.size();
    } else if (check_byte) {
        // Named only when no slot is listed; beside changed slots the byte goes unmentioned here,
        // though the check_byte field still holds it.
        parts.push_back("the GPS check byte");
        ++things;
    }
    if (parts.empty()) return "Nothing differs from the compass";
    std::string text = parts.front();
    for (std::size_t i = 1; i < parts.size(); ++i) text += " and " + parts[i];
    return text + (things == 1 ? " differs" : " differ") + " from the compass";
}

// A part that is not asked for, not in the backup or not read from the compass adds no changes, so
// an empty result does not prove that everything was compared.
RestoreChanges restore_changes(const LoadedBackup& backup, const SettingsReadResult* settings,
                               const GpsImage* gps, const RestoreParts& parts) {
    RestoreChanges changes;
    if (parts.settings && backup.settings && settings) {
        for (const auto& key : all_setting_keys()) {
            const auto kept = backup.settings->find(key);
            if (kept == backup.settings->end() || leaves_setting_alone(key, kept->second))
                continue;
            if (key == STARTUP_TEXT_KEY) {
                // An incomplete text counts as different, since it cannot be shown to match.
                if (!settings->startup_text_complete || settings->startup_text != kept->second)
                    changes.settings.push_back(key);
                continue;
            }
            const SettingDef& def = setting_def(key);
            std::optional<int> code;
            try {
                code = text_to_code(def, kept->second);
            } catch (const Error&) {
                // A text the settings map refuses is never written: no change.
            }
            if (!code) continue;
            const auto held = settings->bytes.find(key);
            // A byte that did not answer counts as a change too. With a kept code of 3, a held 3
            // is skipped, while a held 4 or no answer lists the key.
            if (held == settings->bytes.end() || !held->second || *held->second != *code)
                changes.settings.push_back(key);
        }
    }
    if (parts.gps && backup.gps && gps) {
        for (int slot = 0; slot < GPS_SLOTS; ++slot) {
            const auto begin = static_cast<std::size_t>(slot) * GPS_SLOT_SIZE;
            if (!std::equal(backup.gps->begin() + begin, backup.gps->begin() + begin + GPS_SLOT_SIZE,
                            gps->begin() + begin))
                changes.slots.push_back(slot + 1);
        }
        // Compared whether or not a slot differs, so a change in this byte alone is still
        // reported.
        changes.check_byte = (*backup.gps)[GPS_CHECK_INDEX] != (*gps)[GPS_CHECK_INDEX];
    }
    return changes;
}

}  // namespace q47
