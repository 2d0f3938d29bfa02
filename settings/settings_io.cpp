// The settings read and write runs and the firmware version readout, one byte per exchange.
#include "settings/settings_io.h"

#include <cstdio>

#include "link/protocol.h"

namespace q47 {

SettingsReadResult read_all_settings(Link& link, const SettingsProgress& progress) {
    const std::size_t total = single_byte_settings().size() + STARTUP_TEXT_LENGTH;
    std::size_t done = 0;
    auto step = [&] {
        if (progress) progress(++done, total);
    };
    if (progress) progress(0, total);
    SettingsReadResult result;
    result.failure = wake_once(link);
    // One series: a late reply found before any of the 30 reads sends the read before it to be
    // made again, also across the step from the settings to the text.
    ReadSeries series(link);
    for (const auto& def : single_byte_settings()) {
        series.read(def.address, def.log_name);
        step();
    }
    read_startup_text_bytes(series, step);
    const SeriesResult read = series.finish();
    const std::vector<std::optional<std::uint8_t>>& values = read.values;
    keep_first(result.failure, read.failure);
    std::size_t i = 0;
    for (const auto& def : single_byte_settings()) result.bytes[def.key] = values[i++];
    const std::vector<std::optional<std::uint8_t>> text_bytes(values.begin() + i, values.end());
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

WriteSummary write_all_settings(Link& link, const RawValues& raw, LastReadRaw& last_read_raw,
                                WriteSummary* done, const SettingsProgress& progress) {
    WriteSummary own;
    WriteSummary& summary = done ? *done : own;
    summary = WriteSummary{};
    // A text the compass cannot hold is refused before the first frame, never half way through.
    const std::vector<std::uint8_t> text_bytes = startup_text_bytes(raw.startup_text);
    // The keys in the order the run takes them, so that a run that ends early can name the rest.
    std::vector<std::string> order;
    for (const auto& [key, entry] : raw.settings)
        if (entry.code) order.push_back(key);
    order.push_back(STARTUP_TEXT_KEY);
    std::size_t next = 0;
    // The writes to make: the settings that differ from the last read, and the text's bytes.
    std::size_t total = STARTUP_TEXT_LENGTH;
    for (const auto& [key, entry] : raw.settings)
        if (entry.code) {
            const auto last = last_read_raw.get(key);
            if (!last || *last != *entry.code) ++total;
        }
    std::size_t written = 0;
    auto step = [&] {
        if (progress) progress(++written, total);
    };
    if (progress) progress(0, total);
    auto check_stop = [&] {
        if (link.stop_requested()) throw Stopped("Settings write stopped");
    };
    try {
        for (const auto& [key, entry] : raw.settings) {
            if (!entry.code) continue;  // shown as "N/A": the compass keeps what it has
            const int code = *entry.code;
            if (auto last = last_read_raw.get(key); last && *last == code) {
                summary.lines.push_back(key + ": unchanged");
                ++next;
                continue;
            }
            check_stop();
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
            step();
            ++next;
        }

        // The start-screen text has no "unchanged" test, and one bad byte does not stop the
        // others. It is one unit: a stop request is obeyed before it, not inside it.
        check_stop();
        bool text_ok = true;
        for (int i = 0; i < STARTUP_TEXT_LENGTH; ++i) {
            const auto address = static_cast<std::uint16_t>(STARTUP_TEXT_ADDRESS + i);
            auto back =
                write_eeprom_value(link, address, text_bytes[i], SETTING_WRITE_PAUSE).second;
            if (!back || *back != text_bytes[i]) text_ok = false;
            step();
        }
        summary.lines.push_back(std::string(STARTUP_TEXT_KEY) + ": " +
                                (text_ok ? "OK" : "mismatch"));
        if (!text_ok) summary.all_ok = false;
    } catch (...) {
        summary.not_written.assign(order.begin() + static_cast<std::ptrdiff_t>(next), order.end());
        throw;
    }
    return summary;
}

std::string FirmwareVersion::text() const {
    if (!complete()) return "??.??";
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02u.%02u", unsigned{*major}, unsigned{*minor});
    return buf;
}

FirmwareVersion read_compass_firmware_version(Link& link) {
    FirmwareVersion version;
    for (int attempt = 0; attempt < VERSION_ATTEMPTS; ++attempt) {
        keep_first(version.failure, wake_once(link));
        ReadSeries series(link);
        series.read(FIRMWARE_MAJOR_ADDRESS, "firmware major");
        series.read(FIRMWARE_MINOR_ADDRESS, "firmware minor");
        const SeriesResult read = series.finish();
        keep_first(version.failure, read.failure);
        version.major = read.values[0];
        version.minor = read.values[1];
        if (version.complete()) break;
        link.clock().sleep(VERSION_RETRY_PAUSE);
    }
    return version;
}

}  // namespace q47
