#include "cli/progress.h"

#include <algorithm>
#include <cstdio>

#include "link/utf8.h"

namespace q47::cli {

namespace {

// The columns a text takes on the terminal: one per UTF-8 character, and one per stray byte.
std::size_t columns(const std::string& text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++n) {
        const auto sequence = utf8_sequence_at(text, i);
        i += sequence ? sequence->length : 1;
    }
    return n;
}

}  // namespace

std::string progress_line(std::size_t done, std::size_t total, double elapsed_seconds) {
    constexpr std::size_t WIDTH = 20;
    // A count past the total (which no transfer reports) fills the bar and no more.
    const std::size_t filled = total == 0 ? 0 : std::min(WIDTH, done * WIDTH / total);
    const int percent = total == 0 ? 0 : static_cast<int>(done * 100 / total);
    std::string line = "[";
    line.append(filled, '#').append(WIDTH - filled, '-').append("] ");
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%3d%%  %zu/%zu bytes", percent, done, total);
    line += buffer;
    if (done > 0 && done < total && elapsed_seconds > 0) {
        const auto left = static_cast<long>(
            elapsed_seconds * static_cast<double>(total - done) / static_cast<double>(done) + 0.5);
        std::snprintf(buffer, sizeof buffer, "  %ld:%02ld left", left / 60, left % 60);
        line += buffer;
    }
    return line;
}

void TerminalProgress::transfer(const std::string& label, std::size_t done, std::size_t total) {
    std::lock_guard lock(mutex_);
    if (done == 0) transfer_start_ = clock_.now();
    draw(label + progress_line(done, total, clock_.now() - transfer_start_));
}

void TerminalProgress::status(const std::string& text) {
    std::lock_guard lock(mutex_);
    draw(text);
}

void TerminalProgress::log_line(const std::string& line) {
    std::lock_guard lock(mutex_);
    const std::string shown = text_;
    draw(line);
    err_ << '\n';
    line_used_ = false;
    text_.clear();
    text_width_ = 0;
    if (!shown.empty()) draw(shown);
    err_ << std::flush;
}

void TerminalProgress::end_line() {
    std::lock_guard lock(mutex_);
    if (line_used_) err_ << std::endl;
    line_used_ = false;
    text_.clear();
    text_width_ = 0;
}

void TerminalProgress::erase() {
    std::lock_guard lock(mutex_);
    if (line_used_) err_ << '\r' << std::string(text_width_, ' ') << '\r' << std::flush;
    line_used_ = false;
    text_.clear();
    text_width_ = 0;
}

void TerminalProgress::draw(const std::string& text) {
    err_ << '\r' << text;
    // Past the new text, only the earlier text's characters need covering: beyond them the line
    // is blank already.
    const std::size_t width = columns(text);
    if (width < text_width_) err_ << std::string(text_width_ - width, ' ');
    text_ = text;
    text_width_ = width;
    line_used_ = true;
    err_ << std::flush;
}

}  // namespace q47::cli
