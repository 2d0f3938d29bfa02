// q47dpv-cli: the technician's command-line companion. Parses the command line, opens the port as
// the desktop app's Connect does, and runs one command on it (see --help for commands and exit
// codes). Usage errors are found before the port is touched.
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/number_parse.h"
#include "link/clock.h"
#include "link/error.h"
#include "link/link.h"
#include "link/log.h"
#include "link/serial_port.h"
#include "settings/settings_map.h"

namespace {

using namespace q47;
using namespace q47::cli;

CLI::Validator number_check(unsigned max) {
    return CLI::Validator([max](std::string& text) { return number_problem(text, max); }, "NUMBER");
}

// Speeds are plain decimal; the facility refuses a speed the port does not support.
CLI::Validator baud_check() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            bool decimal = !text.empty() && text.find_first_not_of("0123456789") == text.npos;
            auto n = decimal ? parse_number(text, 100'000'000) : std::nullopt;
            if (n && *n > 0) return {};
            return "must be a positive whole number of baud, not '" + text + "'";
        },
        "BAUD");
}

std::string settings_help() {
    std::string text = "Settings (KEY=TEXT, texts as the settings tab shows them):\n";
    for (const auto& key : all_setting_keys()) {
        auto texts = offered_texts(key);
        std::string choices;
        for (const auto& t : texts) choices += (choices.empty() ? "" : " | ") + t;
        if (choices.empty())
            choices = key == STARTUP_TEXT_KEY ? "any text of up to 20 characters"
                                              : "a whole number from -128 to 127";
        text +=
            "  " + key + std::string(key.size() < 22 ? 22 - key.size() : 1, ' ') + choices + "\n";
    }
    return text;
}

std::string footer() {
    return "Commands:\n"
           "  q47dpv-cli ports\n"
           "  q47dpv-cli --port P [--baud N] probe\n"
           "  q47dpv-cli --port P read ADDR\n"
           "  q47dpv-cli --port P write ADDR VALUE\n"
           "  q47dpv-cli --port P version\n"
           "  q47dpv-cli --port P settings\n"
           "  q47dpv-cli --port P settings set KEY=TEXT...\n"
           "ADDR is 0-65535 and VALUE 0-255, each decimal or hexadecimal with 0x.\n\n" +
           settings_help() +
           "\nExit codes:\n"
           "  0  success\n"
           "  1  error: the port did not open or failed, or a setting value is invalid\n"
           "  2  usage error: bad command line\n"
           "  3  the compass did not answer, a byte read back differently, or a read gave None\n"
           "\nExamples:\n"
           "  q47dpv-cli ports\n"
           "  q47dpv-cli --port /dev/ttyUSB0 probe\n"
           "  q47dpv-cli --port /dev/ttyUSB0 read 57\n"
           "  q47dpv-cli --port /dev/ttyUSB0 write 0x38 251\n"
           "  q47dpv-cli --port /dev/ttyUSB0 version\n"
           "  q47dpv-cli --port /dev/ttyUSB0 settings\n"
           "  q47dpv-cli --port COM3 settings set brightness=80% \"color=Color 3\" "
           "startup_text=HELLO\n"
           "  q47dpv-cli -v --port /dev/ttyUSB0 settings   (log lines on stderr)";
}

int run(int argc, char** argv) {
    CLI::App app{"Configure a Q47 DPV compass over its serial port.", "q47dpv-cli"};
    app.fallthrough();  // --port and -v may also follow the command
    app.require_subcommand(1);
    app.footer(footer());

    bool verbose = false;
    std::string port;
    int baud = APP_BAUDRATE;
    app.add_flag("-v,--verbose", verbose, "Write every log line to stderr as it is logged");
    app.add_option("--port", port, "Serial port of the compass, e.g. /dev/ttyUSB0 or COM3");
    app.add_option("--baud", baud, "Speed of the port")->capture_default_str()->check(baud_check());

    auto* ports_cmd = app.add_subcommand("ports", "List the serial ports present now, one a line");
    auto* probe_cmd = app.add_subcommand(
        "probe",
        "Check that a compass answers: \"compass answered\" (0) or \"no response from "
        "compass\" (3)");

    std::string address_text, value_text;
    auto* read_cmd =
        app.add_subcommand("read", "Read one byte: prints it in decimal, or None (exit 3)");
    read_cmd->add_option("ADDR", address_text, "Address 0-65535")
        ->required()
        ->check(number_check(MAX_ADDRESS));

    auto* write_cmd = app.add_subcommand(
        "write",
        "Write one byte and read it back: OK, or \"mismatch: read back {value}\" (exit 3)");
    write_cmd->add_option("ADDR", address_text, "Address 0-65535")
        ->required()
        ->check(number_check(MAX_ADDRESS));
    write_cmd->add_option("VALUE", value_text, "Value 0-255")
        ->required()
        ->check(number_check(MAX_VALUE));

    auto* version_cmd = app.add_subcommand(
        "version", "Read the compass firmware version: e.g. 01.05, or ??.?? (exit 3)");

    auto* settings_cmd =
        app.add_subcommand("settings", "Read and show every setting, one \"key: text\" a line");
    std::vector<std::string> assignment_args;
    auto* set_cmd = settings_cmd->add_subcommand(
        "set",
        "Write only the given settings, each read first and written with read-back; prints "
        "\"{key}: OK\", \"unchanged\" or \"mismatch\" per setting (exit 3 on a mismatch, or "
        "when the compass does not answer)");
    set_cmd->add_option("KEY=TEXT", assignment_args, "Settings to change")->required();

    std::vector<Assignment> assignments;
    try {
        app.parse(argc, argv);
        if (!ports_cmd->parsed() && port.empty())
            throw CLI::ValidationError("--port", "this command needs the compass's port");
        if (set_cmd->parsed()) {
            auto [parsed, problem] = parse_assignments(assignment_args);
            if (!problem.empty()) throw CLI::ValidationError("KEY=TEXT", problem);
            assignments = std::move(parsed);
        }
    } catch (const CLI::ParseError& e) {
        int code = app.exit(e);  // prints help, or the error and a hint to use --help
        return code == 0 ? EXIT_OK : EXIT_USAGE;
    }

    Log log;
    if (verbose) log.set_listener([](const std::string& line) { std::cerr << line << std::endl; });
    SteadyClock clock;
    OsPortFacility facility;

    Outcome outcome;
    try {
        if (ports_cmd->parsed()) {
            outcome = run_ports(facility);
        } else {
            Link link(facility, clock, log);
            open_link(link, port, baud);
            if (probe_cmd->parsed())
                outcome = run_probe(link);
            else if (read_cmd->parsed())
                outcome = run_read(link, *parse_address(address_text));
            else if (write_cmd->parsed())
                outcome = run_write(link, *parse_address(address_text), *parse_value(value_text));
            else if (version_cmd->parsed())
                outcome = run_version(link);
            else if (set_cmd->parsed())
                outcome = run_settings_set(link, assignments);
            else
                outcome = run_settings_show(link);
            link.close_serial_safely();
        }
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << "error: " << e.what() << std::endl;
        return EXIT_ERROR;
    }
    std::cout << outcome.out << std::flush;
    std::cerr << outcome.err << std::flush;
    return outcome.exit_code;
}

}  // namespace

int main(int argc, char** argv) {
    return run(argc, argv);
}
