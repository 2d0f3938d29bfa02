// The command line of q47dpv-cli: parses it, opens the port as the desktop app's Connect does,
// and runs one command on it (see --help for commands and exit codes). Usage errors are found
// before the port is touched.
#include "cli/cli_app.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/command_table.h"
#include "cli/commands.h"
#include "cli/help_text.h"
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

}  // namespace

std::unique_ptr<CLI::App> build_command_line(Arguments& args, std::vector<CLI::App*>& commands) {
    auto app = std::make_unique<CLI::App>(PROGRAM_SUMMARY, PROGRAM_NAME);
    app->fallthrough();  // --port, --json and -v may also follow the command
    app->require_subcommand(1);
    app->footer(help_footer());

    app->add_flag("-v,--verbose", args.verbose, "Write every log line to stderr as it is logged");
    app->add_option("--port", args.port, "Serial port of the compass, e.g. /dev/ttyUSB0 or COM3")
        ->type_name("PORT");
    app->add_option("--baud", args.baud, "Speed of the port")
        ->capture_default_str()
        ->check(baud_check());
    std::string json_commands;
    for (const Command& command : command_table())
        if (command.json)
            json_commands += std::string(json_commands.empty() ? "" : ", ") +
                             (*command.group ? std::string(command.group) + " " : "") +
                             command.name;
    app->add_flag("--json", args.json,
                  "Print the data as one JSON document on stdout (" + json_commands + ")");
    app->add_option("--backup-dir", args.backup_dir,
                    "Folder of the backups kept before writes (default: $Q47DPV_BACKUP_DIR, else "
                    "the user's data folder)")
        ->option_text("DIR");
    app->add_flag("--no-backup", args.no_backup,
                  "Write without keeping a backup of what the compass holds first");
    commands = add_commands(*app, args);
    return app;
}

int run_cli(int argc, const char* const* argv, const CliContext& context) {
    Arguments args;
    std::vector<CLI::App*> commands;
    const std::unique_ptr<CLI::App> command_line = build_command_line(args, commands);
    CLI::App& app = *command_line;

    const Command* command = nullptr;
    try {
        app.parse(argc, argv);
        command = chosen_command(commands);
        if (command->needs_port && args.port.empty())
            throw CLI::ValidationError("--port", "this command needs the compass's port");
        if (args.json && !command->json)
            throw CLI::ValidationError(
                "--json", "'" + (*command->group ? std::string(command->group) + " " : "") +
                              command->name + "' prints no data to give as JSON");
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
        for (const auto& folder : run.backup_folders)
            err << "backup: " << printable_text(folder) << "\n";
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
