// The firmware commands of the CLI and the update's progress bar.
#include "cli/firmware_commands.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "firmware/bootloader_entry.h"
#include "firmware/firmware_update.h"

namespace q47::cli {

namespace {

// One line on stderr, rewritten in place: the run's status, or the phase with its percentage,
// bytes and the time left at the pace so far. Log lines (-v) are written above it.
class ProgressBar {
  public:
    explicit ProgressBar(std::ostream& err) : err_(err) {}

    void status(const std::string& text) {
        std::lock_guard lock(mutex_);
        line_ = text;
        draw();
    }

    void transfer(FirmwarePhase phase, std::size_t done, std::size_t total) {
        std::lock_guard lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        if (done == 0) phase_start_ = now;
        if (phase == FirmwarePhase::erase) {
            line_ = "Erasing flash...";
            draw();
            return;
        }
        const int percent = total ? static_cast<int>(done * 100 / total) : 100;
        const int width = 30;
        const int filled = percent * width / 100;
        std::ostringstream text;
        text << (phase == FirmwarePhase::program ? "Programming " : "Verifying   ") << '['
             << std::string(static_cast<std::size_t>(filled), '#')
             << std::string(static_cast<std::size_t>(width - filled), '.') << "] ";
        char pct[8];
        std::snprintf(pct, sizeof pct, "%3d%%", percent);
        text << pct << "  " << done << '/' << total << " bytes";
        const double elapsed = std::chrono::duration<double>(now - phase_start_).count();
        if (done > 0 && done < total) {
            const double left =
                elapsed * static_cast<double>(total - done) / static_cast<double>(done);
            const int secs = static_cast<int>(left + 0.5);
            char eta[32];
            std::snprintf(eta, sizeof eta, "  %d:%02d left", secs / 60, secs % 60);
            text << eta;
        }
        line_ = text.str();
        draw();
    }

    // Writes a log line above the bar.
    void log_line(const std::string& line) {
        std::lock_guard lock(mutex_);
        err_ << "\r\033[K" << line << '\n';
        draw();
    }

    void finish() {
        std::lock_guard lock(mutex_);
        if (!line_.empty()) err_ << "\r\033[K" << std::flush;
        line_.clear();
    }

  private:
    void draw() {
        if (!line_.empty()) err_ << "\r\033[K" << line_ << std::flush;
    }

    std::ostream& err_;
    std::mutex mutex_;
    std::string line_;
    std::chrono::steady_clock::time_point phase_start_ = std::chrono::steady_clock::now();
};

}  // namespace

int force_mode_baudrate(const std::string& mode) {
    return mode == "rf" ? FORCE_UPLOAD_RF_BAUDRATE : FORCE_UPLOAD_IR_BAUDRATE;
}

Outcome run_firmware_info(const std::string& path) {
    const FirmwareFileInfo info = parse_firmware_file_info(path);
    return {EXIT_OK, "file size: " + std::to_string(info.file_size) + "\nversion: " + info.version +
                         "\nimage: " + std::to_string(info.image.size()) + " bytes\n"};
}

Outcome run_firmware_update_command(Link& link, Log& log, const FirmwareFileInfo& file,
                                    bool force_upload, int force_baudrate,
                                    const UpdateDisplay& display) {
    std::ostream& err = display.err ? *display.err : std::cerr;
    std::optional<ProgressBar> bar;
    FirmwareUpdateEvents events;
    if (display.progress_bar) {
        bar.emplace(err);
        events.post_status = [&bar](const std::string& text) { bar->status(text); };
        events.update_status = [&bar](const std::string& text) {
            // The per-block verify texts would only flicker over the bar.
            if (text.rfind("Verifying firmware... ", 0) != 0) bar->status(text);
        };
        events.transfer_progress = [&bar](FirmwarePhase phase, std::size_t done,
                                          std::size_t total) { bar->transfer(phase, done, total); };
        if (display.verbose)
            log.set_listener([&bar](const std::string& line) { bar->log_line(line); });
    } else if (display.verbose) {
        log.set_listener([&err](const std::string& line) { err << line << std::endl; });
    }

    const std::optional<FirmwareRunFailure> failure =
        run_firmware_update(link, file.image, force_upload, force_baudrate, events);
    if (bar) bar->finish();
    log.set_listener(nullptr);
    if (!failure) return {EXIT_OK, "Upload finished.\n"};
    // The window's advice names its check box; here the same step is an option.
    std::string text = failure->in_bootloader
                           ? "error: The compass is in its bootloader: run the update again with "
                             "--force\n"
                           : "error: " + failure->message + "\n";
    if (failure->firmware_lost)
        text +=
            "The compass has no working firmware now: run the update again with --force to "
            "load it.\n";
    return {EXIT_NEGATIVE, "", text};
}

bool stderr_is_terminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return ::isatty(STDERR_FILENO) == 1;
#endif
}

std::vector<std::string> NamedPortFacility::list_ports() {
    std::vector<std::string> listed = inner_.list_ports();
    if (!named_.empty() && std::find(listed.begin(), listed.end(), named_) == listed.end())
        listed.push_back(named_);
    return listed;
}

}  // namespace q47::cli
