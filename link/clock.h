// Injected time source. Every deadline, time-out and pause of the protocol goes through a Clock, so
// tests can run in virtual time. Deadlines use a monotonic clock: a change of the wall clock must
// neither stretch nor cut a deadline.
#pragma once

#include <atomic>

namespace q47 {

class Clock {
  public:
    virtual ~Clock() = default;
    // Seconds on a monotonic scale; only differences mean anything.
    virtual double now() = 0;
    virtual void sleep(double seconds) = 0;
};

// The real monotonic clock (std::chrono::steady_clock).
class SteadyClock : public Clock {
  public:
    double now() override;
    void sleep(double seconds) override;
};

// Time that moves only when someone sleeps (or advance() is called). Thread-safe: every sleeper
// moves the one shared time forward, so concurrent tests stay fast and deterministic in total.
class VirtualClock : public Clock {
  public:
    explicit VirtualClock(double start = 1000.0) : now_(start) {}
    double now() override { return now_.load(); }
    void sleep(double seconds) override { advance(seconds); }
    void advance(double seconds);

  private:
    std::atomic<double> now_;
};

// The process-wide real clock.
Clock& steady_clock();

}  // namespace q47
