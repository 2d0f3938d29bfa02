// The firmware commands of the CLI.
#include "cli/firmware_commands.h"

#include <algorithm>
#include <iostream>
#include <optional>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "cli/json_output.h"
#include "cli/progress.h"
#include "firmware/bootloader_entry.h"
#include "firmware/firmware_update.h"

namespace q47::cli {

namespace {

// The phase of a firmware run on the progress line: the erase as a status, the program and verify
// phases as transfers.
void show_phase(TerminalProgress& progress, FirmwarePhase phase, std::size_t done,
                std::size_t total) {
    // The erase shows text alone, without done and total. Both transfer labels are padded to 12
    // characters, so the figures after them stay in place when programming gives way to verifying.
    if (phase == FirmwarePhase::erase)
        progress.status("Erasing flash...");
    else
        progress.transfer(phase == FirmwarePhase::program ? "Programming " : "Verifying   ", done,
                          total);
}

}  // namespace

// Only the exact text "rf" selects the RF speed. Any other text, an empty one included, gets the
// IR speed without an error, so a mode must be checked before it comes here.
int force_mode_baudrate(const std::string& mode) {
    return mode == "rf" ? FORCE_UPLOAD_RF_BAUDRATE : FORCE_UPLOAD_IR_BAUDRATE;
}

Outcome run_firmware_info(const std::string& path, bool json) {
    const FirmwareFileInfo info = parse_firmware_file_info(path);
    // JSON replaces the unknown-version marker by null, while the text form below prints the
    // marker as it stands. Both arms are wrapped in Json because a conditional expression needs
    // one common type.
    if (json)
        return json_outcome(EXIT_OK, Json{{"file_size", info.file_size},
                                          {"version", info.version == FIRMWARE_UNKNOWN_VERSION
                                                          ? Json(nullptr)
                                                          : Json(info.version)},
                                          {"image_size", info.image.size()}});
    return {EXIT_OK, "file size: " + std::to_string(info.file_size) + "\nversion: " + info.version +
                         "\nimage: " + std::to_string(info.image.size()) + " bytes\n"};
}

// Sets up the display, runs the update, takes the display down, hands out the result, and only
// then turns a failure into a CommandFailure. A run reports its failure in run.failure, so the
// display is gone before any error text is printed.
Outcome run_firmware_update_command(Link& link, Log& log, const FirmwareFileInfo& file,
                                    bool force_upload, int force_baudrate,
                                    const UpdateDisplay& display,
                                    const FirmwareBackupOptions& backup,
                                    FirmwareUpdateWithBackup* result) {
    std::ostream& err = display.err ? *display.err : std::cerr;
    // One line on stderr, rewritten in place: the run's status, or the phase with its percentage,
    // bytes and the time left at the pace so far. Log lines (-v) are written above it.
    std::optional<TerminalProgress> bar;
    // Without a bar these callbacks stay empty, and the run shows no progress.
    FirmwareUpdateEvents events;
    if (display.progress_bar) {
        bar.emplace(link.clock(), err);
        events.post_status = [&bar](const std::string& text) { bar->status(text); };
        // rfind with position 0 is a prefix test: only texts that begin with those words and the
        // space after them are dropped.
        events.update_status = [&bar](const std::string& text) {
            // The per-block verify texts would only flicker over the bar.
            if (text.rfind("Verifying firmware... ", 0) != 0) bar->status(text);
        };
        events.transfer_progress = [&bar](FirmwarePhase phase, std::size_t done,
                                          std::size_t total) {
            show_phase(*bar, phase, done, total);
        };
        if (display.verbose)
            log.set_listener([&bar](const std::string& line) { bar->log_line(line); });
    } else if (display.verbose) {
        // std::endl flushes after each line, so the log appears as it comes even when the stream
        // is buffered.
        log.set_listener([&err](const std::string& line) { err << line << std::endl; });
    }

    FirmwareUpdateWithBackup run = run_firmware_update_with_backup(link, file.image, force_upload,
                                                                   force_baudrate, events, backup);
    if (bar) bar->erase();
    // The listeners hold references to bar and err, which end with this function, while the log
    // belongs to the caller.
    log.set_listener(nullptr);
    // Both values are copied out first, because run is moved into *result below and must not be
    // read afterwards.
    const std::optional<FirmwareRunFailure> failure = run.failure;
    const bool backup_failed = run.backup_failed;
    if (result) *result = std::move(run);
    if (!failure) return {EXIT_OK, "Upload finished.\n"};
    // A backup failure exits with EXIT_ERROR, a failed run with EXIT_NEGATIVE. The reason stands
    // at the end of the message, hence the suffix test for the --force hint.
    if (backup_failed)
        throw CommandFailure(EXIT_ERROR, failure->message,
                             failure->message.ends_with(FIRMWARE_BACKUP_NO_ANSWER)
                                 ? "If the compass is waiting in its bootloader, run the update "
                                   "again with --force."
                                 : "");
    // The window's advice names its check box; here the same step is an option.
    throw CommandFailure(EXIT_NEGATIVE,
                         failure->in_bootloader
                             ? std::string(COMPASS_IN_BOOTLOADER) +
                                   ": run the update again with --force"
                             : failure->message,
                         firmware_failure_note(*failure));
}

std::string firmware_failure_note(const FirmwareRunFailure& failure) {
    // A bootloader synchronised at 115200 baud understands nothing at the default force speed.
    const std::string force = failure.bootloader_baudrate == FORCE_UPLOAD_RF_BAUDRATE
                                  ? "--force --force-mode rf"
                                  : "--force";
    // The order of the tests matters: lost firmware outranks the other states, as the compass
    // cannot work until it is loaded again.
    if (failure.firmware_lost)
        return "The compass has no working firmware now: run the update again with " + force +
               " to load it.";
    // With in_bootloader set, run_firmware_update_command already puts the --force advice into the
    // message, so the note does not repeat it.
    if (failure.left_in_bootloader && !failure.in_bootloader)
        return "The compass is probably waiting in its bootloader: run the update again with " +
               force + ".";
    if (failure.firmware_verified)
        return "The new firmware was written and verified; only the reconnect to the compass "
               "failed.";
    return "";
}

bool stderr_is_terminal() {
#ifdef _WIN32
    // _isatty promises only a nonzero value for a terminal, not 1, so it is compared with 0.
    return _isatty(_fileno(stderr)) != 0;
#else
    return ::isatty(STDERR_FILENO) == 1;
#endif
}

std::vector<std::string> NamedPortFacility::list_ports() {
    std::vector<std::string> listed = inner_.list_ports();
    // An empty name means that no port was named. Names are compared as text, so a symbolic link
    // to a listed adapter is added as an entry of its own.
    if (!named_.empty() && std::find(listed.begin(), listed.end(), named_) == listed.end())
        listed.push_back(named_);
    return listed;
}

std::vector<PortInfo> NamedPortFacility::list_port_info() {
    std::vector<PortInfo> listed = inner_.list_port_info();
    // Follows the same rule as list_ports, so that both listings agree on whether the named port
    // is present.
    if (!named_.empty() && std::none_of(listed.begin(), listed.end(), [this](const PortInfo& p) {
            return p.name == named_;
        }))
        listed.push_back(inner_.port_info(named_));
    return listed;
}

}  // namespace q47::cli
