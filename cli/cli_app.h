// The whole command line of q47dpv-cli as one call, on a given port facility, clock and output
// streams: the program passes the OS's ports, the steady clock and stdout/stderr; tests pass the
// virtual compass, virtual time and string streams.
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "link/clock.h"
#include "link/serial_port.h"

namespace CLI {
class App;
}

namespace q47::cli {

struct CliContext {
    PortFacility& facility;
    Clock& clock;
    std::ostream& out;
    std::ostream& err;
    bool err_is_terminal = false;  // progress bars are drawn only on a terminal
    // The environment the backup store's folder comes from (Q47DPV_BACKUP_DIR, HOME, ...);
    // empty: the process's own.
    std::function<std::optional<std::string>(const std::string& name)> environment{};
    // The time backups are named after; empty: the system's clock.
    std::function<std::time_t()> wall_time{};
};

struct Arguments;

// The command line as CLI11 takes it, built from the command table: the program's options, every
// command with its arguments and options (the table's order, in `commands`), and the help's
// footer. CLI11 fills `args` as it parses. run_cli parses with it; the manual page and the shell
// completions are made from it, so they follow --help.
std::unique_ptr<CLI::App> build_command_line(Arguments& args, std::vector<CLI::App*>& commands);

// Runs the command line (argv[0] is the program name) and gives the exit code.
int run_cli(int argc, const char* const* argv, const CliContext& context);

}  // namespace q47::cli
