// The progress of a transfer on the terminal, for the GPS upload and the firmware update alike: one
// line on stderr, rewritten in place, that shows a bar, the percentage, the bytes and the time
// left. Drawn only when stderr is a terminal, so scripts never see it.
#pragma once

#include <cstddef>
#include <mutex>
#include <ostream>
#include <string>

#include "link/clock.h"

namespace q47::cli {

// "[########------------]  40%  256/641 bytes  0:40 left": a bar of 20 characters, the percentage
// (both rounded down), the bytes, and the time left at the pace so far once it can be estimated
// (some bytes done, some left, some time passed), in minutes and seconds.
std::string progress_line(std::size_t done, std::size_t total, double elapsed_seconds);

// One line on a terminal, rewritten in place. Each text is written over the one before from the
// start of the line, with spaces over the rest of a longer earlier text: no escape sequences, so a
// Windows console shows it as any terminal does. Log lines can be written above it. Safe to use
// from several threads.
class TerminalProgress {
  public:
    TerminalProgress(Clock& clock, std::ostream& err) : clock_(clock), err_(err) {}

    // A transfer's line: `label` (such as "Programming "), then its progress_line. The time left
    // counts from the call with `done` 0, so each phase of a run is timed on its own.
    void transfer(const std::string& label, std::size_t done, std::size_t total);
    // Any other text in the line's place, such as the status of the run.
    void status(const std::string& text);
    // A whole line above the progress line, which is drawn again under it.
    void log_line(const std::string& line);
    // Leaves the line as it shows and moves on to a fresh one, for what follows.
    void end_line();
    // Blanks the line and leaves the cursor at its start, for what follows.
    void erase();

  private:
    // Writes `text` from the start of the line, over what was drawn; the lock is held.
    void draw(const std::string& text);

    Clock& clock_;
    std::ostream& err_;
    std::mutex mutex_;
    double transfer_start_ = 0;
    std::string text_;            // what the line shows
    std::size_t text_width_ = 0;  // its characters; the rest of the line is blank
    bool line_used_ = false;  // something was written on the line: the cursor is not at its start
};

}  // namespace q47::cli
