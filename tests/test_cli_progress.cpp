// The CLI's progress line on a terminal, shared by the GPS upload and the firmware update: what it
// shows, and what a terminal shows after it was rewritten in place, with log lines above it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/progress.h"
#include "link/clock.h"

namespace q47::cli {
namespace {

TEST(CliGpsProgress, LineShowsPercentBytesAndTimeLeft) {
    EXPECT_EQ(progress_line(0, 641, 0.0), "[--------------------]   0%  0/641 bytes");
    EXPECT_EQ(progress_line(320, 641, 33.3),
              "[#########-----------]  49%  320/641 bytes  0:33 left");
    EXPECT_EQ(progress_line(641, 641, 67.0), "[####################] 100%  641/641 bytes");
}

TEST(CliProgressLine, ACountPastTheTotalFillsTheBarAndNoMore) {
    EXPECT_EQ(progress_line(700, 641, 1.0), "[####################] 109%  700/641 bytes");
}

// The lines a terminal shows after the bytes: a carriage return goes back to the start of the
// line and later characters overwrite earlier ones. Trailing blanks are dropped; the cursor's
// line is the last one.
std::vector<std::string> screen(const std::string& bytes) {
    std::vector<std::string> lines(1);
    std::size_t column = 0;
    for (char c : bytes) {
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            lines.emplace_back();
            column = 0;
        } else {
            std::string& line = lines.back();
            if (line.size() <= column) line.resize(column + 1, ' ');
            line[column++] = c;
        }
    }
    for (auto& line : lines) line.erase(line.find_last_not_of(' ') + 1);
    return lines;
}

TEST(CliTerminalProgress, OneLineRewrittenInPlaceWithLogLinesAbove) {
    VirtualClock clock;
    std::ostringstream err;
    TerminalProgress progress(clock, err);

    progress.transfer("Programming ", 0, 4000);
    clock.advance(30.0);
    progress.transfer("Programming ", 1000, 4000);
    EXPECT_EQ(screen(err.str()),
              std::vector<std::string>{
                  "Programming [#####---------------]  25%  1000/4000 bytes  1:30 left"});

    // A log line goes above the bar, whole, and the bar is drawn again under it; a shorter text
    // in the bar's place leaves nothing of the longer one.
    progress.log_line("[10:00:00] Block 0x08000400 written");
    EXPECT_EQ(screen(err.str()),
              (std::vector<std::string>{
                  "[10:00:00] Block 0x08000400 written",
                  "Programming [#####---------------]  25%  1000/4000 bytes  1:30 left"}));
    progress.status("Starting new firmware...");
    EXPECT_EQ(screen(err.str()), (std::vector<std::string>{"[10:00:00] Block 0x08000400 written",
                                                           "Starting new firmware..."}));

    // Each phase is timed from its own start: the verify's pace is not the programming's.
    clock.advance(100.0);
    progress.transfer("Verifying   ", 0, 4000);
    clock.advance(5.0);
    progress.transfer("Verifying   ", 2000, 4000);
    EXPECT_EQ(screen(err.str()).back(),
              "Verifying   [##########----------]  50%  2000/4000 bytes  0:05 left");

    // The firmware update blanks the line at its end, the GPS upload leaves it and moves on.
    progress.erase();
    err << "Upload finished.";
    EXPECT_EQ(screen(err.str()).back(), "Upload finished.");

    std::ostringstream upload_err;
    TerminalProgress upload(clock, upload_err);
    upload.transfer("", 0, 641);
    upload.transfer("", 641, 641);
    upload.end_line();
    upload_err << "wrote 641 of 641 bytes, verified\n";
    EXPECT_EQ(screen(upload_err.str()),
              (std::vector<std::string>{"[####################] 100%  641/641 bytes",
                                        "wrote 641 of 641 bytes, verified", ""}));
}

}  // namespace
}  // namespace q47::cli
