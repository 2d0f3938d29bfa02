// The CLI commands: thin runs of the protocol and settings operations with the CLI's texts.
#include "cli/commands.h"

#include "link/protocol.h"
#include "settings/settings_io.h"
#include "settings/settings_map.h"

namespace q47::cli {

namespace {

std::string byte_text(std::optional<std::uint8_t> value) {
    return value ? std::to_string(*value) : "None";
}

std::string settings_lines(const DisplayedValues& shown) {
    std::string out;
    for (const auto& key : all_setting_keys()) {
        auto it = shown.find(key);
        out += key + ": " + (it == shown.end() ? std::string() : it->second) + "\n";
    }
    return out;
}

}  // namespace

Outcome run_ports(PortFacility& facility) {
    Outcome result;
    for (const auto& name : facility.list_ports()) result.out += name + "\n";
    return result;
}

void open_link(Link& link, const std::string& port, int baudrate) {
    std::shared_ptr<SerialPort> handle = link.open_serial(port, baudrate);
    link.set_ser(std::move(handle));
    link.set_connected_port_name(port);
}

Outcome run_probe(Link& link) {
    if (compass_presence_check(link)) return {EXIT_OK, "compass answered\n"};
    return {EXIT_NEGATIVE, "no response from compass\n"};
}

Outcome run_read(Link& link, std::uint16_t address) {
    auto value = read_byte(link, address);
    return {value ? EXIT_OK : EXIT_NEGATIVE, byte_text(value) + "\n"};
}

Outcome run_write(Link& link, std::uint16_t address, std::uint8_t value) {
    // Like "Save all", only the byte read back counts; the acknowledgement is not judged.
    auto [acknowledged, read_back] = write_eeprom_value(link, address, value, SETTING_WRITE_PAUSE);
    (void)acknowledged;
    if (read_back == value) return {EXIT_OK, "OK\n"};
    return {EXIT_NEGATIVE, "mismatch: read back " + byte_text(read_back) + "\n"};
}

Outcome run_version(Link& link) {
    FirmwareVersion version = update_compass_firmware_version(link);
    return {version.complete() ? EXIT_OK : EXIT_NEGATIVE, version.text() + "\n"};
}

Outcome run_settings_show(Link& link) {
    return {EXIT_OK, settings_lines(displayed_from_read(read_all_settings(link)))};
}

Outcome run_settings_set(Link& link, const std::vector<Assignment>& assignments) {
    // Start from what the compass holds, as the settings tab does after a read, so unedited
    // settings are reported unchanged and not written again.
    SettingsReadResult read = read_all_settings(link);
    LastReadRaw last_read_raw;
    last_read_raw.replace(read.bytes);
    DisplayedValues shown = displayed_from_read(read);
    for (const auto& a : assignments) shown[a.key] = a.text;

    RawValues raw = ui_to_raw_values(shown);  // q47::Error with the user's message when invalid
    WriteSummary summary = write_all_settings(link, raw, last_read_raw);
    return {summary.all_ok ? EXIT_OK : EXIT_NEGATIVE, summary.text() + "\n"};
}

}  // namespace q47::cli
