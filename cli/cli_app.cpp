// The command line of q47dpv-cli: parses it, opens the port as the desktop app's Connect does,
// and runs one command on it (see --help for commands and exit codes). Usage errors are found
// before the port is touched.
#include "cli/cli_app.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/command_table.h"
#include "cli/commands.h"
#include "cli/number_parse.h"
#include "link/utf8.h"
#include "settings/settings_map.h"

namespace q47::cli {

namespace {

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

// The table's commands as CLI11 commands, in the table's order: a group ("gps") is added before its
// first command, and a command of the table can hold others ("settings" holds "set").
std::vector<CLI::App*> add_commands(CLI::App& app, Arguments& args) {
    std::vector<CLI::App*> added;
    std::map<std::string, CLI::App*, std::less<>> top;  // the commands and groups at the top
    for (const Command& command : command_table()) {
        CLI::App* parent = &app;
        if (*command.group) {
            auto found = top.find(std::string_view(command.group));
            if (found == top.end()) {
                const auto& groups = command_groups();
                const auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) {
                    return std::string_view(g.name) == command.group;
                });
                CLI::App* cli_group = app.add_subcommand(group->name, group->description);
                cli_group->require_subcommand(1);
                found = top.emplace(group->name, cli_group).first;
            }
            parent = found->second;
        }
        CLI::App* cli_command = parent->add_subcommand(command.name, command.description);
        if (command.add_arguments) command.add_arguments(*cli_command, args);
        if (parent == &app) top.emplace(command.name, cli_command);
        added.push_back(cli_command);
    }
    return added;
}

// The command that was given: the one parsed whose own commands (as "settings set") were not.
const Command* chosen_command(const std::vector<CLI::App*>& commands) {
    for (std::size_t i = 0; i < commands.size(); ++i)
        if (commands[i]->parsed() && commands[i]->get_subcommands().empty())
            return &command_table()[i];
    throw CLI::RequiredError("A command");  // not reached: CLI11 requires one
}

// "error: {message}" on stderr, and the failure's note on the next line, both made printable.
// Gives the failure's exit code.
int report_failure(std::ostream& err, const CommandFailure& failure) {
    err << "error: " << printable_text(failure.what()) << std::endl;
    if (!failure.note().empty()) err << printable_text(failure.note()) << std::endl;
    return failure.exit_code();
}

std::string footer() {
    std::string commands = "Commands:\n";
    for (const Command& command : command_table())
        commands += std::string("  q47dpv-cli ") + (command.needs_port ? "--port P " : "") +
                    command.synopsis + "\n";
    return commands +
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

    Arguments args;
    app.add_flag("-v,--verbose", args.verbose, "Write every log line to stderr as it is logged");
    app.add_option("--port", args.port, "Serial port of the compass, e.g. /dev/ttyUSB0 or COM3");
    app.add_option("--baud", args.baud, "Speed of the port")
        ->capture_default_str()
        ->check(baud_check());
    const std::vector<CLI::App*> commands = add_commands(app, args);

    const Command* command = nullptr;
    try {
        app.parse(argc, argv);
        command = chosen_command(commands);
        if (command->needs_port && args.port.empty())
            throw CLI::ValidationError("--port", "this command needs the compass's port");
        if (command->check) command->check(args);
    } catch (const CLI::ParseError& e) {
        // Prints help, or the error and a hint to use --help.
        int code = app.exit(e, context.out, context.err);
        return code == 0 ? EXIT_OK : EXIT_USAGE;
    }

    std::ostream& out = context.out;
    std::ostream& err = context.err;
    CommandRun run(args, context);
    Outcome outcome;
    try {
        outcome = command->run(run);
        run.close_port();
    } catch (const CommandFailure& e) {
        run.progress.end_line();
        out.flush();
        if (const auto failure = run.port_failure())
            return report_failure(err, CommandFailure(EXIT_ERROR, *failure));
        return report_failure(err, e);
    } catch (const std::exception& e) {
        // A device, port or file that failed.
        run.progress.end_line();
        out.flush();
        return report_failure(err, CommandFailure(EXIT_ERROR, e.what()));
    }
    run.progress.end_line();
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
