// The CLI commands: thin runs of the protocol and settings operations with the CLI's texts.
#include "cli/commands.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "cli/json_output.h"
#include "link/error.h"
#include "link/file_io.h"
#include "link/protocol.h"
#include "settings/settings_file.h"
#include "settings/settings_io.h"
#include "settings/settings_map.h"

namespace q47::cli {

namespace {

std::string byte_text(std::optional<std::uint8_t> value) {
    return value ? std::to_string(*value) : "None";
}

// How a named setting ended, and its word in the command's output.
enum class Written { unchanged, ok, mismatch };

std::string written_word(Written written) {
    switch (written) {
        case Written::unchanged:
            return "unchanged";
        case Written::ok:
            return "OK";
        case Written::mismatch:
            break;
    }
    return "mismatch";
}

void require_compass(Link& link, WentPast* went_past) {
    const PresenceResult probe = probe_presence(link);
    note_failure(went_past, probe.failure);
    switch (probe.presence) {
        case Presence::answered:
            return;
        case Presence::in_bootloader:
            // The window's advice names its check box; here the same step is an option.
            throw CommandFailure(EXIT_NEGATIVE,
                                 "The compass is waiting in its bootloader: run "
                                 "\"firmware update FILE.vff --force\"");
        case Presence::silent:
            break;
    }
    throw CommandFailure(EXIT_NEGATIVE, COMPASS_NOT_RESPONDING);
}

}  // namespace

namespace {

// A USB id as lsusb shows it: four lowercase hex digits.
std::string usb_id_text(std::uint16_t id) {
    static const char digits[] = "0123456789abcdef";
    std::string text(4, '0');
    for (int i = 3; i >= 0; --i, id = static_cast<std::uint16_t>(id >> 4))
        text[i] = digits[id & 0xF];
    return text;
}

// One column of the ports' text: what the system said, with no tab or line break of its own that
// would shift the columns after it, or "-" when it said nothing.
std::string port_column(const std::string& text) {
    std::string column = text;
    std::replace_if(
        column.begin(), column.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; },
        ' ');
    return column.empty() ? "-" : column;
}

std::string port_line(const PortInfo& port) {
    const std::string ids = port.has_usb_identity()
                                ? usb_id_text(*port.vendor_id) + ":" + usb_id_text(*port.product_id)
                                : "";
    return port_column(port.name) + "\t" + port_column(ids) + "\t" +
           port_column(port.manufacturer) + "\t" + port_column(port.product) + "\t" +
           port_column(port.serial_number) + "\t" + port_column(port.by_id) + "\n";
}

}  // namespace

Outcome run_ports(PortFacility& facility, bool json) {
    const std::vector<PortInfo> ports = facility.list_port_info();
    if (json) {
        const auto text_or_null = [](const std::string& text) {
            return text.empty() ? Json(nullptr) : Json(text);
        };
        Json listed = Json::array();
        for (const auto& port : ports)
            listed.push_back({{"name", port.name},
                              {"vendor_id", json_or_null(port.vendor_id)},
                              {"product_id", json_or_null(port.product_id)},
                              {"manufacturer", text_or_null(port.manufacturer)},
                              {"product", text_or_null(port.product)},
                              {"serial_number", text_or_null(port.serial_number)},
                              {"interface", text_or_null(port.interface_number)},
                              {"by_id", text_or_null(port.by_id)}});
        return json_outcome(EXIT_OK, listed);
    }
    Outcome result;
    for (const auto& port : ports) result.out += port_line(port);
    return result;
}

void open_link(Link& link, const std::string& port, int baudrate) {
    link.set_ser(link.open_serial(port, baudrate));
    link.set_connected_port_name(port);
}

Outcome run_probe(Link& link, bool json, WentPast* went_past) {
    const PresenceResult probe = probe_presence(link);
    note_failure(went_past, probe.failure);
    const bool answered = probe.presence == Presence::answered;
    const int code = answered ? EXIT_OK : EXIT_NEGATIVE;
    if (json) return json_outcome(code, Json{{"answered", answered}});
    return {code, answered ? "compass answered\n" : "no response from compass\n"};
}

Outcome run_read(Link& link, std::uint16_t address, bool json, WentPast* went_past) {
    require_compass(link, went_past);
    auto value = read_byte(link, address);
    const int code = value ? EXIT_OK : EXIT_NEGATIVE;
    if (json) return json_outcome(code, Json{{"address", address}, {"value", json_or_null(value)}});
    return {code, byte_text(value) + "\n"};
}

Outcome run_write(Link& link, std::uint16_t address, std::uint8_t value) {
    // Like "Save all", only the byte read back counts; the acknowledgement is not judged.
    auto [acknowledged, read_back] = write_eeprom_value(link, address, value, SETTING_WRITE_PAUSE);
    (void)acknowledged;
    if (read_back == value) return {EXIT_OK, "OK\n"};
    return {EXIT_NEGATIVE, "mismatch: read back " + byte_text(read_back) + "\n"};
}

Outcome run_version(Link& link, bool json, WentPast* went_past) {
    require_compass(link, went_past);
    FirmwareVersion version = read_compass_firmware_version(link);
    note_failure(went_past, version.failure);
    const int code = version.complete() ? EXIT_OK : EXIT_NEGATIVE;
    if (json)
        return json_outcome(code, Json{{"version", version.complete() ? Json(version.text())
                                                                      : Json(nullptr)},
                                       {"major", json_or_null(version.major)},
                                       {"minor", json_or_null(version.minor)}});
    return {code, version.text() + "\n"};
}

namespace {

// The presence check, then a read of every setting: the text of each one that answered, by key;
// a setting whose read got no answer (for startup_text: any of its 20 bytes) is left out, where
// the settings tab would show a fallback.
DisplayedValues read_answered_settings(Link& link, WentPast* went_past) {
    require_compass(link, went_past);
    const SettingsReadResult read = read_all_settings(link);
    note_failure(went_past, read.failure);
    DisplayedValues answered = displayed_from_read(read);
    for (const auto& [key, byte] : read.bytes)
        if (!byte) answered.erase(key);
    if (!read.startup_text_complete) answered.erase(STARTUP_TEXT_KEY);
    return answered;
}

}  // namespace

namespace {

// A setting's value in JSON: the text, or the number for a setting that takes a whole number (the
// declination: the settings tab offers no texts for it); null for no answer.
Json setting_json(const std::string& key, const std::string* text) {
    if (!text) return nullptr;
    if (key != STARTUP_TEXT_KEY && offered_texts(key).empty()) {
        int number = 0;
        const char* end = text->data() + text->size();
        const auto [stop, problem] = std::from_chars(text->data(), end, number);
        if (problem == std::errc() && stop == end) return number;
    }
    return *text;  // a text, or a number text that is none after all: as it is shown
}

}  // namespace

Outcome run_settings_show(Link& link, bool json, WentPast* went_past) {
    const DisplayedValues answered = read_answered_settings(link, went_past);
    Outcome result;
    Json document = Json::object();
    for (const auto& key : all_setting_keys()) {
        const auto text = answered.find(key);
        if (text == answered.end()) result.exit_code = EXIT_NEGATIVE;
        document[key] = setting_json(key, text == answered.end() ? nullptr : &text->second);
        result.out += key + ": " + (text == answered.end() ? "(no answer)" : text->second) + "\n";
    }
    if (json) return json_outcome(result.exit_code, document);
    return result;
}

Outcome run_settings_export(Link& link, const std::string& path, WentPast* went_past) {
    require_compass(link, went_past);
    const SettingsReadResult read = read_all_settings(link);
    note_failure(went_past, read.failure);
    SettingsFileExport file;
    try {
        file = settings_file_from_read(read);
    } catch (const IncompleteSettingsRead& e) {
        throw CommandFailure(EXIT_NEGATIVE, e.what());
    }
    save_settings_file_text(path, file.text);
    Outcome outcome{EXIT_OK, "Settings exported to " + path + "\n"};
    for (const auto& warning : file.warnings) outcome.err += warning + "\n";
    return outcome;
}

std::vector<Assignment> read_settings_import(const std::string& path) {
    const Bytes file = read_file_head(path, SETTINGS_FILE_MAX_SIZE + 1);  // Error: the system's
    DisplayedValues values;
    try {
        values = parse_settings_file(file, path);
    } catch (const Error& e) {
        throw CommandFailure(EXIT_USAGE, e.what());
    }
    std::vector<Assignment> assignments;
    for (const auto& [key, text] : values) assignments.push_back({key, text});
    return assignments;
}

namespace {

// The writes of run_settings_set; report is called once for each setting dealt with.
template <typename Named, typename LeftAlone, typename Report>
void write_named_settings(Link& link, const RawValues& raw, const Named& named,
                          const LeftAlone& left_alone, const std::vector<std::uint8_t>& text_chars,
                          const Report& report, WentPast* went_past) {
    // A read that gives no value only costs the "unchanged" test; its failure is kept.
    auto read = [&](std::uint16_t address, const std::string& name) {
        ByteRead got = logged_read(link, address, name);
        note_failure(went_past, got.failure);
        return got.value;
    };
    auto check_stop = [&] {
        if (link.stop_requested()) throw Stopped("Settings write stopped");
    };
    for (const auto& [key, entry] : raw.settings) {
        if (!named(key)) continue;
        if (left_alone(key) || !entry.code) {
            // "N/A" asks for no change: the compass keeps what it has and nothing is sent.
            report(key, Written::unchanged);
            continue;
        }
        check_stop();
        const SettingDef& def = setting_def(key);
        if (read(entry.address, def.log_name) == *entry.code) {
            report(key, Written::unchanged);
            continue;
        }
        auto back =
            write_eeprom_value(link, entry.address, *entry.code, SETTING_WRITE_PAUSE).second;
        report(key, back == *entry.code ? Written::ok : Written::mismatch);
    }

    if (named(STARTUP_TEXT_KEY)) {
        check_stop();
        // The 20 bytes are one unit: unchanged only when every byte read equals the text.
        bool all_equal = true;
        for (int i = 0; i < STARTUP_TEXT_LENGTH; ++i) {
            const auto address = static_cast<std::uint16_t>(STARTUP_TEXT_ADDRESS + i);
            if (read(address, "startup text 0x" + hex2(address)) != text_chars[i])
                all_equal = false;
        }
        if (all_equal) {
            report(STARTUP_TEXT_KEY, Written::unchanged);
        } else {
            bool ok = true;
            for (int i = 0; i < STARTUP_TEXT_LENGTH; ++i) {
                const auto address = static_cast<std::uint16_t>(STARTUP_TEXT_ADDRESS + i);
                auto back = write_eeprom_value(link, address, text_chars[i], SETTING_WRITE_PAUSE);
                if (back.second != text_chars[i]) ok = false;
            }
            report(STARTUP_TEXT_KEY, ok ? Written::ok : Written::mismatch);
        }
    }
}

}  // namespace

Outcome run_settings_set(Link& link, const std::vector<Assignment>& assignments,
                         const std::function<void()>& before_write, WentPast* went_past) {
    // Only the named settings are touched: the others are not even read, so a lost reply can never
    // turn into a fallback written over what the compass holds.
    DisplayedValues shown = default_displayed_values();
    for (const auto& a : assignments)
        if (!leaves_setting_alone(a.key, a.text)) shown[a.key] = a.text;
    const RawValues raw = [&] {
        try {
            return ui_to_raw_values(shown);
        } catch (const Error& e) {
            throw CommandFailure(EXIT_ERROR, e.what());  // the message the settings tab shows
        }
    }();
    auto named = [&](const std::string& key) {
        return std::any_of(assignments.begin(), assignments.end(),
                           [&](const Assignment& a) { return a.key == key; });
    };
    auto left_alone = [&](const std::string& key) {
        return std::any_of(assignments.begin(), assignments.end(), [&](const Assignment& a) {
            return a.key == key && leaves_setting_alone(a.key, a.text);
        });
    };
    // ui_to_raw_values has refused a text the compass cannot hold, before anything is sent.
    std::vector<std::uint8_t> text_chars;
    if (named(STARTUP_TEXT_KEY)) text_chars = startup_text_bytes(raw.startup_text);

    require_compass(link, went_past);
    if (before_write) before_write();

    Outcome result;
    // The named keys in the order they are dealt with, to name those not come to.
    std::vector<std::string> order;
    for (const auto& [key, entry] : raw.settings)
        if (named(key)) order.push_back(key);
    if (named(STARTUP_TEXT_KEY)) order.push_back(STARTUP_TEXT_KEY);
    std::size_t next = 0;
    auto report = [&](const std::string& key, Written written) {
        result.out += key + ": " + written_word(written) + "\n";
        if (written == Written::mismatch) result.exit_code = EXIT_NEGATIVE;
        ++next;
    };
    auto not_written = [&] {
        std::string keys;
        for (std::size_t i = next; i < order.size(); ++i) keys += (keys.empty() ? "" : ", ") + order[i];
        return keys;
    };
    try {
        write_named_settings(link, raw, named, left_alone, text_chars, report, went_past);
    } catch (const Stopped&) {
        result.exit_code = EXIT_STOPPED;
        result.err = "stopped: not written: " + not_written() + "\n";
    } catch (const CommandFailure& e) {
        throw e.with_done(result.out);
    } catch (const std::exception& e) {
        // What was written stays written: the lines say what, before the error.
        throw CommandFailure(EXIT_ERROR, e.what()).with_done(result.out);
    }
    return result;
}

}  // namespace q47::cli
