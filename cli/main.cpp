// q47dpv-cli: the technician's command-line companion, on the OS's serial ports and clock.
#include <iostream>

#include "cli/cli_app.h"
#include "cli/firmware_commands.h"
#include "link/clock.h"
#include "link/serial_port.h"

int main(int argc, char** argv) {
    q47::SteadyClock clock;
    q47::OsPortFacility facility;
    const q47::cli::CliContext context{facility, clock, std::cout, std::cerr,
                                       q47::cli::stderr_is_terminal()};
    return q47::cli::run_cli(argc, argv, context);
}
