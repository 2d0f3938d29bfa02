// The settings read and write runs and the firmware version readout, one byte per exchange.
#include "settings/settings_io.h"

#include <cstdio>

#include "link/protocol.h"

namespace q47 {

SettingsReadResult read_all_settings(Link& link) {
    wake_once(link);
    SettingsReadResult result;
    for (const auto& def : single_byte_settings())
        result.bytes[def.key] = safe_read(link, def.address, def.log_name);
    const auto text_bytes = read_startup_text_bytes(link);
    result.startup_text = decode_startup_text(text_bytes);
    for (const auto& b : text_bytes)
        if (!b) result.startup_text_complete = false;
    return result;
}

DisplayedValues displayed_from_read(const SettingsReadResult& result) {
    DisplayedValues shown;
    for (const auto& def : single_byte_settings()) {
        auto it = result.bytes.find(def.key);
        shown[def.key] = raw_to_text(def, it == result.bytes.end() ? std::nullopt : it->second);
    }
    shown[STARTUP_TEXT_KEY] = result.startup_text;
    return shown;
}

std::string color_choice_after_read(const std::string& color_text) {
    return color_text == NOT_AVAILABLE_TEXT ? "Color 1" : color_text;
}

std::string WriteSummary::text() const {
    std::string out = all_ok ? "WRITE ALL completed:\n" : "WRITE ALL partially completed:\n";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += "\n";
        out += lines[i];
    }
    return out;
}

WriteSummary write_all_settings(Link& link, const RawValues& raw, LastReadRaw& last_read_raw) {
    WriteSummary summary;
    for (const auto& [key, entry] : raw.settings) {
        if (!entry.code) continue;  // shown as "N/A": the compass keeps what it has
        const int code = *entry.code;
        if (auto last = last_read_raw.get(key); last && *last == code) {
            summary.lines.push_back(key + ": unchanged");
            continue;
        }
        // Only the read-back counts: a lost acknowledgement with the byte stored is still a
        // success.
        auto back = write_eeprom_value(link, entry.address, code, SETTING_WRITE_PAUSE).second;
        if (back && *back == code) {
            last_read_raw.set(key, *back);
            summary.lines.push_back(key + ": OK");
        } else {
            // last_read_raw keeps its entry, so the next "Save all" tries this setting again.
            summary.all_ok = false;
            summary.lines.push_back(key + ": mismatch");
        }
    }

    // The start-screen text has no "unchanged" test, and one bad byte does not stop the others.
    const std::vector<int> chars = startup_text_write_form(raw.startup_text);
    bool text_ok = true;
    for (int i = 0; i < STARTUP_TEXT_LENGTH; ++i) {
        const auto address = static_cast<std::uint16_t>(STARTUP_TEXT_ADDRESS + i);
        auto back = write_eeprom_value(link, address, chars[i], SETTING_WRITE_PAUSE).second;
        if (!back || *back != chars[i]) text_ok = false;
    }
    summary.lines.push_back(std::string(STARTUP_TEXT_KEY) + ": " + (text_ok ? "OK" : "mismatch"));
    if (!text_ok) summary.all_ok = false;
    return summary;
}

std::string FirmwareVersion::text() const {
    if (!complete()) return "??.??";
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02u.%02u", unsigned{*major}, unsigned{*minor});
    return buf;
}

FirmwareVersion update_compass_firmware_version(Link& link) {
    FirmwareVersion version;
    for (int attempt = 0; attempt < VERSION_ATTEMPTS; ++attempt) {
        wake_once(link);
        version.major = safe_read(link, FIRMWARE_MAJOR_ADDRESS, "firmware major");
        version.minor = safe_read(link, FIRMWARE_MINOR_ADDRESS, "firmware minor");
        if (version.complete()) break;
        link.clock().sleep(VERSION_RETRY_PAUSE);
    }
    return version;
}

}  // namespace q47
