// The command line of q47dpv-cli: parses it, opens the port as the desktop app's Connect does,
// and runs one command on it (see --help for commands and exit codes). Usage errors are found
// before the port is touched.
#include "cli/cli_app.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/firmware_commands.h"
#include "cli/gps_commands.h"
#include "cli/number_parse.h"
#include "cli/progress.h"
#include "firmware/firmware_file.h"
#include "link/error.h"
#include "link/link.h"
#include "link/log.h"
#include "link/utf8.h"
#include "settings/settings_map.h"

namespace q47::cli {

namespace {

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

// "error: {message}" on stderr, and the failure's note on the next line, both made printable.
// Gives the failure's exit code.
int report_failure(std::ostream& err, const CommandFailure& failure) {
    err << "error: " << printable_text(failure.what()) << std::endl;
    if (!failure.note().empty()) err << printable_text(failure.note()) << std::endl;
    return failure.exit_code();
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
           "  q47dpv-cli --port P gps download [-o FILE.q4g]\n"
           "  q47dpv-cli gps show FILE.q4g\n"
           "  q47dpv-cli --port P gps upload FILE.q4g [--full]\n"
           "  q47dpv-cli --port P gps write-slot N --name TEXT --lat DEG --lon DEG\n"
           "  q47dpv-cli gps export FILE.q4g --gpx OUT.gpx\n"
           "  q47dpv-cli gps import IN.gpx -o OUT.q4g\n"
           "  q47dpv-cli firmware info FILE.vff\n"
           "  q47dpv-cli --port P firmware update FILE.vff [--force [--force-mode ir|rf]]\n"
           "ADDR is 0-65535 and VALUE 0-255, each decimal or hexadecimal with 0x.\n"
           "GPS slots print as \"NN<tab>LAT<tab>LON<tab>NAME\", coordinates with six decimals.\n"
           "A slot's name has up to 16 characters; a character outside printable ASCII is\n"
           "stored as '?'. Latitude -90 to 90, longitude -180 to 180, with a '.' as decimal\n"
           "point. Import fills slots 1, 2, ... in waypoint order (at most 20); the slots after\n"
           "the last waypoint are empty (0, 0, no name).\n"
           "firmware update restarts the compass into its bootloader, erases, programs and\n"
           "verifies the flash, starts the new firmware and reconnects at 57600 baud. With\n"
           "--force the compass must already be in its bootloader (no working firmware); the\n"
           "port is opened at the force-upload speed: ir 57600 (default), rf 115200.\n\n" +
           settings_help() +
           "\nExit codes:\n"
           "  0  success\n"
           "  1  error: the port did not open, is in use by another program or failed, a\n"
           "     setting value is invalid, a file is unreadable, not a regular file, or not a\n"
           "     GPS, GPX or valid firmware file (one whose program the compass could not\n"
           "     start is refused before anything is sent), or stdout could not be written\n"
           "  2  usage error: bad command line, or a GPS slot value is refused\n"
           "  3  the compass did not answer (read, version and settings check first that it\n"
           "     does; a setting without an answer shows \"(no answer)\"), a byte read back\n"
           "     differently, or a read gave None; a firmware update that failed (after the\n"
           "     reconnect was tried), also when the compass did not answer after it\n"
           "\nExamples:\n"
           "  q47dpv-cli ports\n"
           "  q47dpv-cli --port /dev/ttyUSB0 probe\n"
           "  q47dpv-cli --port /dev/ttyUSB0 read 57\n"
           "  q47dpv-cli --port /dev/ttyUSB0 write 0x38 251\n"
           "  q47dpv-cli --port /dev/ttyUSB0 version\n"
           "  q47dpv-cli --port /dev/ttyUSB0 settings\n"
           "  q47dpv-cli --port COM3 settings set brightness=80% \"color=Color 3\" "
           "startup_text=HELLO\n"
           "  q47dpv-cli --port /dev/ttyUSB0 gps download -o spots.q4g\n"
           "  q47dpv-cli --port /dev/ttyUSB0 gps write-slot 3 --name \"Blue hole\" --lat 28.5724 "
           "--lon=-80.6490\n"
           "  q47dpv-cli gps export spots.q4g --gpx spots.gpx\n"
           "  q47dpv-cli firmware info update.vff\n"
           "  q47dpv-cli --port /dev/ttyUSB0 firmware update update.vff\n"
           "  q47dpv-cli --port COM3 firmware update update.vff --force --force-mode rf\n"
           "  q47dpv-cli -v --port /dev/ttyUSB0 settings   (log lines on stderr)";
}

}  // namespace

int run_cli(int argc, const char* const* argv, const CliContext& context) {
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

    auto* gps_cmd = app.add_subcommand("gps", "GPS locations: the compass's 20 stored slots");
    gps_cmd->require_subcommand(1);
    std::string gps_file, gpx_file;
    std::optional<std::string> gps_output;
    auto* gps_download_cmd = gps_cmd->add_subcommand(
        "download", "Download the 20 slots and print them; with -o also save the GPS file");
    gps_download_cmd->add_option("-o,--output", gps_output, "GPS file (.q4g) to save");
    auto* gps_show_cmd =
        gps_cmd->add_subcommand("show", "Print the 20 slots of a GPS file (no port needed)");
    gps_show_cmd->add_option("FILE", gps_file, "GPS file (.q4g)")->required();
    auto* gps_upload_cmd = gps_cmd->add_subcommand(
        "upload",
        "Write a GPS file to the compass: only the bytes that differ from what it holds, then "
        "read back and checked; \"wrote N of 641 bytes, verified\" on stderr (progress on a "
        "terminal)");
    gps_upload_cmd->add_option("FILE", gps_file, "GPS file (.q4g)")->required();
    GpsUploadOptions upload_options;
    gps_upload_cmd->add_flag("--full", upload_options.full,
                             "Write all 641 bytes (about 70 s), then check them");
    int slot_number = 0;
    GpsEditorTexts slot_texts;
    auto* gps_write_cmd = gps_cmd->add_subcommand(
        "write-slot", "Write one slot with read-back: \"GPS location NN written\"");
    gps_write_cmd->add_option("N", slot_number, "Slot 1-20")->required()->check(CLI::Range(1, 20));
    gps_write_cmd->add_option("--name", slot_texts.name, "Name, up to 16 characters")->required();
    gps_write_cmd->add_option("--lat", slot_texts.latitude, "Latitude in degrees")->required();
    gps_write_cmd->add_option("--lon", slot_texts.longitude, "Longitude in degrees")->required();
    auto* gps_export_cmd =
        gps_cmd->add_subcommand("export", "Write a GPS file's slots as GPX 1.1 waypoints");
    gps_export_cmd->add_option("FILE", gps_file, "GPS file (.q4g)")->required();
    gps_export_cmd->add_option("--gpx", gpx_file, "GPX file to write")->required();
    auto* gps_import_cmd = gps_cmd->add_subcommand(
        "import", "Build a GPS file from a GPX file's waypoints (at most 20, in order)");
    gps_import_cmd->add_option("GPX", gpx_file, "GPX file to read")->required();
    gps_import_cmd->add_option("-o,--output", gps_output, "GPS file (.q4g) to write")->required();

    auto* firmware_cmd = app.add_subcommand("firmware", "Firmware file and update");
    firmware_cmd->require_subcommand(1);
    std::string firmware_path;
    auto* fw_info_cmd = firmware_cmd->add_subcommand(
        "info", "Show a firmware file's size, version and image size (exit 1 if it is invalid)");
    fw_info_cmd->add_option("FILE.vff", firmware_path, "Firmware file")->required();
    auto* fw_update_cmd = firmware_cmd->add_subcommand(
        "update",
        "Update the compass's firmware: \"Upload finished.\" (0), or the failure (exit 3); a "
        "progress bar on stderr when it is a terminal");
    fw_update_cmd->add_option("FILE.vff", firmware_path, "Firmware file")->required();
    bool force = false;
    std::string force_mode = "ir";
    auto* force_flag = fw_update_cmd->add_flag(
        "--force", force, "Force upload: the compass is already in its bootloader");
    fw_update_cmd
        ->add_option("--force-mode", force_mode, "Force-upload link: ir (57600) or rf (115200)")
        ->check(CLI::IsMember({"ir", "rf"}))
        ->needs(force_flag)
        ->capture_default_str();

    std::vector<Assignment> assignments;
    try {
        app.parse(argc, argv);
        const bool needs_port = !ports_cmd->parsed() && !gps_show_cmd->parsed() &&
                                !gps_export_cmd->parsed() && !gps_import_cmd->parsed() &&
                                !fw_info_cmd->parsed();
        if (needs_port && port.empty())
            throw CLI::ValidationError("--port", "this command needs the compass's port");
        if (set_cmd->parsed()) {
            auto [parsed, problem] = parse_assignments(assignment_args);
            if (!problem.empty()) throw CLI::ValidationError("KEY=TEXT", problem);
            assignments = std::move(parsed);
        }
    } catch (const CLI::ParseError& e) {
        // Prints help, or the error and a hint to use --help.
        int code = app.exit(e, context.out, context.err);
        return code == 0 ? EXIT_OK : EXIT_USAGE;
    }

    Log log;
    std::ostream& out = context.out;
    std::ostream& err = context.err;
    if (verbose) log.set_listener([&err](const std::string& line) { err << line << std::endl; });
    Clock& clock = context.clock;
    PortFacility& facility = context.facility;

    Outcome outcome;
    // The upload's progress, drawn only on a terminal; its last state stays on the screen.
    TerminalProgress progress(clock, err);
    // The port of a command that talks to the compass, watched for failures.
    std::shared_ptr<const WatchedPort> watched;
    // A port that failed explains a refusal or a silence better than the refusal itself does.
    auto port_failure = [&watched]() -> std::optional<std::string> {
        return watched ? watched->first_failure() : std::nullopt;
    };
    try {
        if (ports_cmd->parsed()) {
            outcome = run_ports(facility);
        } else if (gps_show_cmd->parsed()) {
            outcome = run_gps_show(gps_file);
        } else if (gps_export_cmd->parsed()) {
            outcome = run_gps_export(gps_file, gpx_file);
        } else if (gps_import_cmd->parsed()) {
            outcome = run_gps_import(gpx_file, *gps_output);
        } else if (fw_info_cmd->parsed()) {
            outcome = run_firmware_info(firmware_path);
        } else if (fw_update_cmd->parsed()) {
            const FirmwareFileInfo file = parse_firmware_file_info(firmware_path);
            NamedPortFacility named(facility, port);
            Link link(named, clock, log);
            const int force_baud = force_mode_baudrate(force_mode);
            open_link(link, port, force ? force_baud : baud);
            UpdateDisplay display;
            display.progress_bar = context.err_is_terminal;
            display.err = &err;
            display.verbose = verbose;
            // The port is closed however the run ends (a failed run has already restored it).
            struct CloseAtEnd {
                Link& link;
                ~CloseAtEnd() { link.close_serial_safely(); }
            } close_at_end{link};
            outcome = run_firmware_update_command(link, log, file, force, force_baud, display);
        } else {
            // Whatever can be refused without the compass is refused before the port opens.
            GpsImage upload_data{};
            if (gps_upload_cmd->parsed()) upload_data = read_upload_file(gps_file);
            if (gps_write_cmd->parsed()) check_slot_texts(slot_number, slot_texts);
            Link link(facility, clock, log);
            watched = open_link(link, port, baud);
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
            else if (gps_download_cmd->parsed())
                outcome = run_gps_download(link, gps_output);
            else if (gps_upload_cmd->parsed())
                outcome = run_gps_upload(
                    link, gps_file, upload_data,
                    context.err_is_terminal
                        ? GpsUploadProgress(
                              [&progress](std::size_t d, std::size_t t) { progress.transfer("", d, t); })
                        : GpsUploadProgress(),
                    upload_options);
            else if (gps_write_cmd->parsed())
                outcome = run_gps_write_slot(link, slot_number, slot_texts);
            else
                outcome = run_settings_show(link);
            link.close_serial_safely();
            // A port that failed makes the run a failure, even where its exchanges went on with
            // "no value": what it printed would show fallbacks as if the compass had sent them.
            if (const auto failure = watched->first_failure()) throw Error(*failure);
        }
    } catch (const CommandFailure& e) {
        progress.end_line();
        out.flush();
        if (const auto failure = port_failure())
            return report_failure(err, CommandFailure(EXIT_ERROR, *failure));
        return report_failure(err, e);
    } catch (const std::exception& e) {
        // A device, port or file that failed.
        progress.end_line();
        out.flush();
        return report_failure(err, CommandFailure(EXIT_ERROR, e.what()));
    }
    progress.end_line();
    err << printable_text(outcome.err) << std::flush;
    // A script that reads the output must not take a cut-off listing for a whole one.
    errno = 0;
    out << printable_text(outcome.out) << std::flush;
    if (!out) {
        const int why = errno;
        err << "error: cannot write output: "
            << (why ? std::generic_category().message(why) : std::string("write failed"))
            << std::endl;
        return EXIT_ERROR;
    }
    return outcome.exit_code;
}

}  // namespace q47::cli
