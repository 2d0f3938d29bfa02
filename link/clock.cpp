// Monotonic and virtual clocks.
#include "link/clock.h"

#include <chrono>
#include <thread>

namespace q47 {

double SteadyClock::now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void SteadyClock::sleep(double seconds) {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

void VirtualClock::advance(double seconds) {
    // Zero and negative steps are dropped, so they cannot turn virtual time back.
    if (seconds <= 0) return;
    double current = now_.load();
    // A failed exchange reloads current, so the retry adds seconds to the newest time and no
    // concurrent sleeper's step is lost.
    while (!now_.compare_exchange_weak(current, current + seconds)) {
    }
}

Clock& steady_clock() {
    static SteadyClock clock;
    return clock;
}

}  // namespace q47
