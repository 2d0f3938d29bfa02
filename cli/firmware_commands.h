// The CLI's firmware commands: "firmware info" shows what a firmware file holds, "firmware update"
// runs the whole update on the port. The update draws a progress bar on stderr when stderr is a
// terminal; otherwise it prints nothing but its result (and the log lines with -v).
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "backup/firmware_backup.h"
#include "cli/commands.h"
#include "firmware/firmware_file.h"
#include "firmware/update_events.h"
#include "link/link.h"
#include "link/log.h"
#include "link/serial_port.h"

namespace q47::cli {

// "ir" and "rf", the force-upload modes, and their speeds.
int force_mode_baudrate(const std::string& mode);

// "file size: {n}", "version: {text}", "image: {m} bytes". A bad file raises q47::Error. JSON
// (--json): {"file_size": n, "version": "02.00", "image_size": m}, the version null for "??.??".
Outcome run_firmware_info(const std::string& path, bool json = false);

struct UpdateDisplay {
    bool progress_bar = false;  // draw the bar on stderr (stderr is a terminal)
    bool verbose = false;       // log lines are written to stderr as they come
    std::ostream* err = nullptr;  // where "stderr" goes; std::cerr when not set
};

// Runs the update of the parsed file on the Link's open port, with the backup around it that
// `backup` asks for (see run_firmware_update_with_backup; no store: none). Success: "Upload
// finished." on stdout, exit 0. A backup that could not be kept: CommandFailure(EXIT_ERROR,
// "Could not keep a backup: {reason}"), nothing sent to enter the bootloader, with a note that
// names --force when the compass did not answer. A failed run, after its post-failure restore:
// CommandFailure(EXIT_NEGATIVE, its message), with a note when the compass has lost its firmware.
// `result`, when given, gets the run's result (the backup kept, the comparison after the update)
// before anything is returned or thrown. Sets the log's listener for the run's display.
Outcome run_firmware_update_command(Link& link, Log& log, const FirmwareFileInfo& file,
                                    bool force_upload, int force_baudrate,
                                    const UpdateDisplay& display,
                                    const FirmwareBackupOptions& backup = {},
                                    FirmwareUpdateWithBackup* result = nullptr);

// What the user must do after a failed run, worded for the command line ("" when nothing): load
// the firmware again with --force, finish the update with --force (the compass is probably
// waiting in its bootloader), or nothing but reconnecting (the new firmware was written and
// verified).
std::string firmware_failure_note(const FirmwareRunFailure& failure);

// Whether stderr is a terminal.
bool stderr_is_terminal();

// The OS ports plus the one the user named: the reconnect after an update looks for the port in
// the listing, and a port that the OS does not list (a pseudo-terminal, a symbolic link to an
// adapter) is still the one the compass is on.
class NamedPortFacility : public PortFacility {
  public:
    NamedPortFacility(PortFacility& inner, std::string named)
        : inner_(inner), named_(std::move(named)) {}
    std::vector<std::string> list_ports() override;
    // The inner listing's identities; the named port's own is asked for by name.
    std::vector<PortInfo> list_port_info() override;
    PortInfo port_info(const std::string& name) override { return inner_.port_info(name); }
    std::unique_ptr<SerialPort> open(const std::string& name,
                                     const PortSettings& settings) override {
        return inner_.open(name, settings);
    }

  private:
    PortFacility& inner_;
    std::string named_;
};

}  // namespace q47::cli
