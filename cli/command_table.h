// The commands of q47dpv-cli as one table: each with its place on the command line, whether it
// needs the compass's port, its arguments and the handler that runs it. run_cli builds the command
// line from the table, so the list in --help, the check for --port and the dispatch all follow it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_app.h"
#include "cli/commands.h"
#include "cli/progress.h"
#include "cli/signal_stop.h"
#include "gps/gps_image.h"
#include "gps/gps_transfers.h"
#include "link/link.h"
#include "link/log.h"
#include "settings/settings_map.h"

namespace CLI {
class App;
}

namespace q47::cli {

// What the command line gave; CLI11 fills it as it parses.
struct Arguments {
    bool verbose = false;
    bool json = false;  // --json: the command's data as one JSON document (cli/json_output.h)
    std::string port;
    int baud = APP_BAUDRATE;

    std::string address_text, value_text;
    std::vector<std::string> assignment_args;
    std::vector<Assignment> assignments;  // the checked assignment_args
    std::string settings_file;

    std::string gps_file, gpx_file;
    std::optional<std::string> gps_output;
    GpsUploadOptions upload_options;
    int slot_number = 0;
    GpsEditorTexts slot_texts;

    std::string firmware_path;
    bool force = false;
    std::string force_mode = "ir";
    bool restore_after = false;  // firmware update: put back what the update changed

    // Backups before writes (cli/backup_commands.h).
    bool no_backup = false;
    std::optional<std::string> backup_dir;
    std::string backup_id;
    bool settings_only = false, gps_only = false;
};

// One run of a command: its arguments, the program's context, the log (on stderr with -v), the
// upload's progress line, and the compass's port once the command has opened it.
class CommandRun {
  public:
    CommandRun(const Arguments& arguments, const CliContext& context);
    CommandRun(const CommandRun&) = delete;
    CommandRun& operator=(const CommandRun&) = delete;

    // Opens --port at --baud as the desktop app's Connect does. A command opens it only once it
    // has refused all it can refuse without the compass.
    Link& open_port();
    // Where the command keeps the first port failure it went on past (WentPast): its exchanges
    // on the opened port add theirs as they happen.
    WentPast* went_past() { return &went_past_; }
    // The text of the first port failure the command went on past, if any: it explains a refusal
    // or a silence better than the refusal itself does.
    std::optional<std::string> port_failure() const;
    // After a command that ran to its end: closes the opened port, and fails the run (q47::Error)
    // with the first port failure the command went on past, if any: what the command printed
    // would show fallbacks as if the compass had sent them.
    void close_port();

    const Arguments& args;
    const CliContext& context;
    // The signal guard of a device command (run_cli installs it); a Link the command opens is
    // attached to it. Null for the commands that need no port.
    SignalStop* signal_stop = nullptr;
    Log log;
    TerminalProgress progress;  // drawn only when stderr is a terminal
    // The backups a write command kept before it wrote (a firmware update with --restore-after
    // keeps two), each printed as "backup: {folder}" at its end, and what the user must know about
    // them (settings the compass did not answer for).
    std::vector<std::string> backup_folders;
    std::vector<std::string> backup_warnings;

  private:
    std::optional<Link> link_;
    WentPast went_past_;
};

struct Command {
    const char* group;     // the command it belongs under ("gps", "settings"), or "" at the top
    const char* name;      // its word on the command line
    bool needs_port;       // refused without --port, before anything else is done
    const char* synopsis;  // its form in the help's list, after "q47dpv-cli [--port P] "
    const char* description;
    // Adds its arguments and options to its CLI11 command; may be empty.
    void (*add_arguments)(CLI::App& command, Arguments& arguments);
    // Checks what CLI11 cannot, after parsing: CLI::ValidationError, a usage error; may be empty.
    void (*check)(Arguments& arguments);
    Outcome (*run)(CommandRun& run);
    // Prints data that --json gives as one JSON document (its run reads Arguments::json and builds
    // the document with cli/json_output.h). --json with any other command is a usage error.
    bool json = false;
};

// A command that only gathers others ("gps", "firmware"): one of them must follow it.
struct CommandGroup {
    const char* name;
    const char* description;
};

// Every command, in the order of the help's list.
const std::vector<Command>& command_table();
const std::vector<CommandGroup>& command_groups();

}  // namespace q47::cli
