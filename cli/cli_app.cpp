// The command line of q47dpv-cli: parses it, opens the port as the desktop app's Connect does,
// and runs one command on it (see --help for commands and exit codes). Usage errors are found
// before the port is touched.
#include "cli/cli_app.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/command_table.h"
#include "cli/commands.h"
#include "cli/number_parse.h"
#include "cli/signal_stop.h"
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

// The edit distance of two words: each insertion, deletion or change of a character counts one, and
// so does a swap of two neighbours ("settigns" is one swap from "settings").
std::size_t edit_distance(std::string_view a, std::string_view b) {
    // d[i][j]: the distance of a's first i characters from b's first j.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// The command nearest to a word that is none: within one edit for a word of up to five
// characters, and one more for each three characters of the shorter word beyond that, so that a
// typo is caught but a word of its own ("xyz", "frobnicate") is not taken for a command. At the
// top, the commands of the groups count too, named with their group ("upload" is near "gps
// upload"); of equally near commands the first one counts, the top's own before the groups'.
std::optional<std::string> nearest_command(const CLI::App& place, bool at_top,
                                           std::string_view word) {
    std::optional<std::string> nearest;
    std::size_t best = 0;
    auto consider = [&](const std::string& name, const std::string& shown) {
        const std::size_t limit = std::max<std::size_t>(1, std::min(word.size(), name.size()) / 3);
        const std::size_t distance = edit_distance(word, name);
        if (distance <= limit && (!nearest || distance < best)) {
            nearest = shown;
            best = distance;
        }
    };
    const auto all = [](const CLI::App*) { return true; };
    for (const CLI::App* command : place.get_subcommands(all))
        consider(command->get_name(), command->get_name());
    if (at_top)
        for (const CLI::App* group : place.get_subcommands(all))
            for (const CLI::App* command : group->get_subcommands(all))
                consider(command->get_name(), group->get_name() + " " + command->get_name());
    return nearest;
}

// After a failed parse: the word given where a command was expected, when it is none, as a usage
// failure that names it and the nearest command. CLI11 leaves such a word first among the
// arguments it could not place, and the last command it took ("gps", "settings") is one that
// takes a command after it. Nothing when the failure is of another kind.
std::optional<CommandFailure> unknown_command(const CLI::App& app) {
    const std::vector<std::string> left = app.remaining(true);
    if (left.empty() || left.front().empty() || left.front()[0] == '-') return std::nullopt;
    const CLI::App* place = &app;
    while (!place->get_subcommands().empty()) place = place->get_subcommands().front();
    const auto all = [](const CLI::App*) { return true; };
    if (place->get_subcommands(all).empty()) return std::nullopt;
    const std::string& word = left.front();
    const auto nearest = nearest_command(*place, place == &app, word);
    return CommandFailure(EXIT_USAGE, "unknown command '" + word + "'" +
                                          (nearest ? " (did you mean '" + *nearest + "'?)" : ""));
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
           "point. Export writes each slot's number in the waypoint's <extensions>\n"
           "(<q47:slot>, namespace urn:q47dpv:gpx:1). Import puts a waypoint that carries a\n"
           "slot number into that slot and the others into the free slots in order (at most\n"
           "20); slots without a waypoint are empty (0, 0, no name); waypoints after the 20th\n"
           "are left out and a name over 16 characters is shortened, with a warning on stderr.\n"
           "A settings file (.q47s) starts with \"# Q47 DPV compass settings\" and holds one\n"
           "KEY=TEXT line per setting, texts as \"settings\" prints them (the text is all after\n"
           "the first '='). Blank lines and lines starting with '#' are skipped; any subset of\n"
           "the keys in any order; N/A leaves a setting as it is. An unknown or repeated key,\n"
           "a line without '=' or a refused text fails the whole file as FILE:LINE: MESSAGE.\n"
           "firmware update restarts the compass into its bootloader, erases, programs and\n"
           "verifies the flash, starts the new firmware and reconnects at 57600 baud. With\n"
           "--force the compass must already be in its bootloader (no working firmware); the\n"
           "port is opened at the force-upload speed: ir 57600 (default), rf 115200.\n"
           "Before settings set, settings import, gps upload, gps write-slot and backup\n"
           "restore write anything, what the compass holds is kept as a backup: a folder\n"
           "named by local time and operation (2026-12-16_14-03-22_gps-upload) holding\n"
           "settings.q47s and/or gps.q4g and about.txt, in --backup-dir, else\n"
           "$Q47DPV_BACKUP_DIR, else $XDG_DATA_HOME/q47dpv/backups (~/.local/share/...),\n"
           "%APPDATA%\\q47dpv\\backups on Windows, ~/Library/Application Support/q47dpv/\n"
           "backups on macOS. The newest 200 are kept. The command ends with \"backup:\n"
           "{folder}\" on stderr; a backup that cannot be kept stops the write before\n"
           "anything is sent (\"Could not keep a backup: {reason}\", exit 1); --no-backup\n"
           "writes without one. A backup ID may be given as any unique start of it.\n\n" +
           settings_help() +
           "\nExit codes:\n"
           "  0  success\n"
           "  1  error: the port did not open, is in use by another program or failed, a\n"
           "     setting value is invalid, a file is unreadable, not a regular file, or not a\n"
           "     GPS, GPX or valid firmware file (one whose program the compass could not\n"
           "     start is refused before anything is sent), stdout could not be written,\n"
           "     a backup could not be kept, or no backup has the ID given\n"
           "  2  usage error: bad command line, a GPS slot value is refused, a settings\n"
           "     file has a refused line, or a backup ID that more than one backup starts with\n"
           "  3  the compass did not answer (read, version and settings check first that it\n"
           "     does; a setting without an answer shows \"(no answer)\"), a byte read back\n"
           "     differently, or a read gave None; a firmware update that failed (after the\n"
           "     reconnect was tried), also when the compass did not answer after it; a GPS\n"
           "     upload or slot write whose check found a byte wrong or unreadable\n"
           "  130, 143  stopped by SIGINT (Ctrl-C) or SIGTERM: the exchange under way is\n"
           "     finished, then what was written and what was not is printed\n"
           "\nExamples:\n"
           "  q47dpv-cli ports\n"
           "  q47dpv-cli --port /dev/ttyUSB0 probe\n"
           "  q47dpv-cli --port /dev/ttyUSB0 read 57\n"
           "  q47dpv-cli --port /dev/ttyUSB0 write 0x38 251\n"
           "  q47dpv-cli --port /dev/ttyUSB0 version\n"
           "  q47dpv-cli --port /dev/ttyUSB0 settings\n"
           "  q47dpv-cli --port COM3 settings set brightness=80% \"color=Color 3\" "
           "startup_text=HELLO\n"
           "  q47dpv-cli --port /dev/ttyUSB0 settings export vehicle-1.q47s\n"
           "  q47dpv-cli --port /dev/ttyUSB1 settings import vehicle-1.q47s\n"
           "  q47dpv-cli --port /dev/ttyUSB0 gps download -o spots.q4g\n"
           "  q47dpv-cli --port /dev/ttyUSB0 gps write-slot 3 --name \"Blue hole\" --lat 28.5724 "
           "--lon=-80.6490\n"
           "  q47dpv-cli gps export spots.q4g --gpx spots.gpx\n"
           "  q47dpv-cli backup list\n"
           "  q47dpv-cli --port /dev/ttyUSB0 backup show 2026-12-16_14-03\n"
           "  q47dpv-cli --port /dev/ttyUSB0 backup restore 2026-12-16_14-03-22 --gps-only\n"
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
    app.add_option("--backup-dir", args.backup_dir,
                   "Folder of the backups kept before writes (default: $Q47DPV_BACKUP_DIR, else "
                   "the user's data folder)")
        ->option_text("DIR");
    app.add_flag("--no-backup", args.no_backup,
                 "Write without keeping a backup of what the compass holds first");
    const std::vector<CLI::App*> commands = add_commands(app, args);

    const Command* command = nullptr;
    try {
        app.parse(argc, argv);
        command = chosen_command(commands);
        if (command->needs_port && args.port.empty())
            throw CLI::ValidationError("--port", "this command needs the compass's port");
        if (command->check) command->check(args);
    } catch (const CLI::ParseError& e) {
        // A mistyped command is named, with the command that was probably meant.
        if (e.get_exit_code() != 0)
            if (const auto failure = unknown_command(app))
                return report_failure(context.err, *failure);
        // Prints help, or the error and a hint to use --help.
        int code = app.exit(e, context.out, context.err);
        return code == 0 ? EXIT_OK : EXIT_USAGE;
    }

    std::ostream& out = context.out;
    std::ostream& err = context.err;
    CommandRun run(args, context);
    // Declared after the run, so it ends first: the run's Link outlives the handlers.
    std::optional<SignalStop> signal_stop;
    if (command->needs_port) {
        signal_stop.emplace();
        run.signal_stop = &*signal_stop;
    }
    // After SIGINT or SIGTERM every device command exits 128 + the signal, whatever it printed.
    auto exit_code = [&](int code) {
        const int signal = signal_stop ? signal_stop->signal_received() : 0;
        return signal ? SignalStop::exit_code(signal) : code;
    };
    // The backup a write command kept, as the last lines on stderr however the command ended.
    auto report_backup = [&] {
        for (const auto& warning : run.backup_warnings) err << printable_text(warning) << "\n";
        if (run.backup_folder) err << "backup: " << printable_text(*run.backup_folder) << "\n";
        err << std::flush;
    };
    Outcome outcome;
    try {
        outcome = command->run(run);
        run.close_port();
    } catch (const CommandFailure& e) {
        run.progress.end_line();
        // What the command did before it failed comes first.
        out << printable_text(e.done()) << std::flush;
        const int code = [&] {
            if (const auto failure = run.port_failure())
                return report_failure(err, CommandFailure(EXIT_ERROR, *failure));
            return report_failure(err, e);
        }();
        report_backup();
        return exit_code(code);
    } catch (const std::exception& e) {
        // A device, port or file that failed.
        run.progress.end_line();
        out.flush();
        const int code = report_failure(err, CommandFailure(EXIT_ERROR, e.what()));
        report_backup();
        return exit_code(code);
    }
    run.progress.end_line();
    // stdout first: the lines of what was done come before a "stopped: ..." line.
    if (outcome.exit_code == EXIT_STOPPED) {
        out << printable_text(outcome.out) << std::flush;
        err << printable_text(outcome.err) << std::flush;
        report_backup();
        return exit_code(EXIT_STOPPED);
    }
    err << printable_text(outcome.err) << std::flush;
    report_backup();
    // A script that reads the output must not take a cut-off listing for a whole one.
    errno = 0;
    out << printable_text(outcome.out) << std::flush;
    if (!out) {
        const int why = errno;
        err << "error: cannot write output: "
            << (why ? std::generic_category().message(why) : std::string("write failed"))
            << std::endl;
        return exit_code(EXIT_ERROR);
    }
    return exit_code(outcome.exit_code);
}

}  // namespace q47::cli
