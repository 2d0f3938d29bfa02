// Paces bytes at the speed of a real serial line: a byte of 8 data bits with start, parity and stop
// bits takes 11 bit times, so at 57600 baud a 256-byte block takes about 49 ms. The pacer keeps the
// time at which the line becomes free and tells how many queued bytes have had time to cross it;
// times are seconds on any clock, so tests drive it in virtual time.
#pragma once

#include <cstddef>

namespace q47::sim {

inline constexpr int BITS_PER_BYTE = 11;  // start, 8 data, parity, stop

// Seconds one byte takes on the line at the given speed.
double byte_time(int baudrate);

class LinePacer {
  public:
    explicit LinePacer(int baudrate) { set_baudrate(baudrate); }

    // Bytes already on the line keep their timing; later ones take the new speed.
    void set_baudrate(int baudrate);
    int baudrate() const { return baudrate_; }

    // Bytes became ready to send at `now`: an idle line starts carrying them from then.
    void start(double now);
    // How many of `queued` bytes have fully crossed the line by `now` and may be delivered.
    std::size_t due(double now, std::size_t queued) const;
    // `n` bytes were delivered: the line is busy for their time.
    void sent(std::size_t n);
    // When the next queued byte will have crossed the line.
    double next_due() const;

  private:
    int baudrate_ = 0;
    double byte_time_ = 0.0;
    double line_free_at_ = 0.0;  // when the last delivered byte has fully crossed the line
};

}  // namespace q47::sim
