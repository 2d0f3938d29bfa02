// Line-rate pacing: bytes leave one by one as their 11 bit times pass.
#include "sim/line_pacer.h"

#include <algorithm>
#include <cmath>

namespace q47::sim {

double byte_time(int baudrate) {
    return static_cast<double>(BITS_PER_BYTE) / std::max(baudrate, 1);
}

void LinePacer::set_baudrate(int baudrate) {
    baudrate_ = std::max(baudrate, 1);
    byte_time_ = byte_time(baudrate_);
}

void LinePacer::start(double now) {
    // An idle line does not bank time: a reply after a pause still takes its full line time.
    line_free_at_ = std::max(line_free_at_, now);
}

std::size_t LinePacer::due(double now, std::size_t queued) const {
    if (now < line_free_at_) return 0;
    // A small tolerance so that a wake-up exactly at next_due() counts the byte as arrived.
    const double crossed = std::floor((now - line_free_at_) / byte_time_ + 1e-9);
    return std::min(queued, static_cast<std::size_t>(crossed));
}

void LinePacer::sent(std::size_t n) {
    line_free_at_ += static_cast<double>(n) * byte_time_;
}

double LinePacer::next_due() const {
    return line_free_at_ + byte_time_;
}

}  // namespace q47::sim
