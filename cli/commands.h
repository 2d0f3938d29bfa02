// The CLI's commands on a Link: each makes its exchanges and returns the text for stdout and the
// exit code, so the program's main only parses arguments and reports errors. A command that is
// refused raises CommandFailure with its exit code; a device, port or file that fails raises
// q47::Error, which main reports as "error: {message}" with exit code 1.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/number_parse.h"
#include "link/error.h"
#include "link/link.h"
#include "link/port_errors.h"
#include "link/serial_port.h"

namespace q47::cli {

// Exit codes of the program.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_ERROR = 1;     // port or device failure, invalid setting value
inline constexpr int EXIT_USAGE = 2;     // bad command line
inline constexpr int EXIT_NEGATIVE = 3;  // the compass did not answer, or a byte read back wrong

// A command that failed, with the program's exit code for it (a bad file, a refused value, a
// compass that said no or said nothing, a firmware run that failed), which main reports as
// "error: {message}" on stderr, followed by the note, if any, on a line of its own.
class CommandFailure : public Error {
  public:
    CommandFailure(int exit_code, const std::string& message, std::string note = {})
        : Error(message), exit_code_(exit_code), note_(std::move(note)) {}
    int exit_code() const { return exit_code_; }
    // What the user must know beyond the message, such as the step that comes next; "" for none.
    const std::string& note() const { return note_; }
    // What the command had done before it failed, printed on stdout before the error.
    const std::string& done() const { return done_; }
    CommandFailure with_done(std::string done) const {
        CommandFailure copy = *this;
        copy.done_ = std::move(done);
        return copy;
    }

  private:
    int exit_code_;
    std::string note_;
    std::string done_;
};

// The exit code of a command that a stop request ended (SIGINT's; the program gives 128 + the
// signal that came).
inline constexpr int EXIT_STOPPED = 130;

inline constexpr const char* COMPASS_NOT_RESPONDING = "Compass not responding";

// The first port failure a command went on past: an exchange that failed where the command goes
// on without its value (the presence check, a setting's read, a dump the upload writes past). The
// run then fails with the failure's own text (exit 1), even where the command ended well or was
// refused: what it printed would show fallbacks as if the compass had sent them, and a silence is
// explained by the failure better than by the refusal. A command's functions take it as
// `went_past` (none: not kept) and add each failure as it happens.
using WentPast = std::optional<PortFailure>;
inline void note_failure(WentPast* went_past, const std::optional<PortFailure>& failure) {
    if (went_past) keep_first(*went_past, failure);
}

struct Outcome {
    Outcome(int code = EXIT_OK, std::string stdout_text = {}, std::string stderr_text = {})
        : exit_code(code), out(std::move(stdout_text)), err(std::move(stderr_text)) {}

    int exit_code = EXIT_OK;
    std::string out;  // printed on stdout as it stands (each line ends in a newline)
    std::string err;  // printed on stderr before it (warnings), each line ending in a newline
};

// One present port per line, with what the system knows of it, so that the compass's adapter can
// be told from a modem: "{name}\t{vendor:product}\t{manufacturer}\t{product}\t{serial}\t{by-id}",
// the USB ids as four lowercase hex digits each ("0403:6001"), by-id the /dev/serial/by-id name
// (Linux), and "-" for what the system does not say. With `json` (here and below: --json) the
// document of cli/json_output.h instead, with the same exit code: [{"name": "/dev/ttyUSB0",
// "vendor_id": 1027, "product_id": 24577, "manufacturer": "FTDI", "product": "FT232R USB UART",
// "serial_number": "A10K3Q2B", "interface": "00", "by_id": "/dev/serial/by-id/usb-FTDI_..."}, ...],
// the ids as numbers and null for what the system does not say.
Outcome run_ports(PortFacility& facility, bool json = false);

// Opens the port at the speed and makes it the Link's handle, as Connect does. Fails with the
// facility's text when the port does not open.
void open_link(Link& link, const std::string& port, int baudrate);

// "compass answered" (0) or "no response from compass" (3); JSON {"answered": true|false}.
Outcome run_probe(Link& link, bool json = false, WentPast* went_past = nullptr);
// read, version and settings first make the presence check: a compass that does not answer it
// fails with CommandFailure(EXIT_NEGATIVE, "Compass not responding") before anything is printed,
// so that no fallback text is ever shown as if the compass had sent it.
// The byte in decimal, or "None" (exit 3) when the compass answered the check but not the read;
// JSON {"address": 57, "value": 1}, the value null for None.
Outcome run_read(Link& link, std::uint16_t address, bool json = false,
                 WentPast* went_past = nullptr);
Outcome run_write(Link& link, std::uint16_t address, std::uint8_t value);
// "01.05", or "??.??" (exit 3) when a version byte got no answer; JSON {"version": "01.05",
// "major": 1, "minor": 5}, the version and each number that got no answer null.
Outcome run_version(Link& link, bool json = false, WentPast* went_past = nullptr);
// Every setting as "{key}: {text}", the ten single-byte ones in order, startup_text last. A
// setting whose read got no answer (for startup_text: any of its 20 bytes) shows "(no answer)",
// and the exit code is then 3. JSON: one object, the keys in the same order, each the text
// ("Color 2", "80%") or, for the declination, the number; null for "(no answer)".
Outcome run_settings_show(Link& link, bool json = false, WentPast* went_past = nullptr);
// Reads every setting as run_settings_show does and saves them as a settings file
// (settings/settings_file.h), atomically: "Settings exported to {path}". A setting whose read got
// no answer fails the command with CommandFailure(EXIT_NEGATIVE, "The compass did not answer for
// {keys}: no settings file written") and nothing is saved, so that no fallback reaches another
// compass as if this one held it. A setting whose code has no name in the settings table is saved
// as N/A (which an import leaves alone), with the line "{key}: the compass holds code {code},
// which has no name; the file leaves it unchanged" on stderr; the exit code stays 0.
Outcome run_settings_export(Link& link, const std::string& path, WentPast* went_past = nullptr);
// The settings of a settings file, as assignments for run_settings_set; read before any port is
// opened. A file the settings file refuses fails with CommandFailure(EXIT_USAGE,
// "{path}:{line}: {message}"); one that cannot be read fails with the system's text.
std::vector<Assignment> read_settings_import(const std::string& path);
// Writes the named settings and no other address. The values are validated first
// (CommandFailure(EXIT_ERROR, the reason) when invalid, nothing sent); a compass that does not
// answer the presence check gives "error: Compass not responding" on stderr and exit 3. Each named
// setting is read first: one that already holds the value is "{key}: unchanged" and is not written;
// otherwise it is written with read-back, "{key}: OK" or "{key}: mismatch" (exit 3). A lost reply
// to the first read only costs the "unchanged" test. startup_text is one unit of 20 bytes. Lines
// come in the settings' fixed order; a single-byte setting given as "N/A" (the declination too)
// is left alone, unread, and reported unchanged. A failure that ends the run keeps the lines of
// the settings dealt with: they are printed before the error. A stop request is obeyed before each
// setting (startup_text is one unit): the lines so far, then "stopped: not written: {keys}" on
// stderr, exit EXIT_STOPPED. before_write, when given, runs once after the presence check and
// before the first setting is read or written (the backup); a failure it raises ends the command
// with nothing written.
Outcome run_settings_set(Link& link, const std::vector<Assignment>& assignments,
                         const std::function<void()>& before_write = {},
                         WentPast* went_past = nullptr);

}  // namespace q47::cli
