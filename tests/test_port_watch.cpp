// Watching the ports: the polling watch tells of a changed listing and of nothing else, a notice
// is passed on at once and once more after the settling time, and every watch stops at once when
// it goes. Threads are waited for by what they report, never by a time.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "link/port_watch.h"
#include "link/serial_port.h"

namespace q47 {
namespace {

using namespace std::chrono_literals;

// What a watch's thread reports, and a wait for it that fails the test rather than hang.
class Reports {
  public:
    void add(int& counter) {
        {
            std::lock_guard lock(mutex_);
            ++counter;
        }
        changed_.notify_all();
    }
    // Waits until the counter reaches n; false after a minute without it.
    bool wait_for(const int& counter, int n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 60s, [&] { return counter >= n; });
    }
    int read(const int& counter) {
        std::lock_guard lock(mutex_);
        return counter;
    }
    std::mutex mutex_;

  private:
    std::condition_variable changed_;
};

TEST(PortWatch, PollingTellsOfAChangedListingOnly) {
    Reports reports;
    int listings = 0, changes = 0;
    std::vector<std::string> ports = {"/dev/ttyS0"};
    bool failing = false;
    auto watch = poll_ports(
        [&] {
            std::vector<std::string> now;
            bool fail = false;
            {
                std::lock_guard lock(reports.mutex_);
                now = ports;
                fail = failing;
            }
            reports.add(listings);
            if (fail) throw std::runtime_error("listing failed");
            return now;
        },
        [&] { reports.add(changes); }, 1ms);

    // Listings that give the same ports are no change.
    ASSERT_TRUE(reports.wait_for(listings, 5));
    EXPECT_EQ(reports.read(changes), 0);

    {
        std::lock_guard lock(reports.mutex_);
        ports.push_back("/dev/ttyUSB0");
    }
    ASSERT_TRUE(reports.wait_for(changes, 1));
    const int after_plug = reports.read(listings);
    ASSERT_TRUE(reports.wait_for(listings, after_plug + 5));
    EXPECT_EQ(reports.read(changes), 1);

    // A listing that fails is skipped: the same ports after it are no change either.
    {
        std::lock_guard lock(reports.mutex_);
        failing = true;
    }
    const int before_failures = reports.read(listings);
    ASSERT_TRUE(reports.wait_for(listings, before_failures + 3));
    {
        std::lock_guard lock(reports.mutex_);
        failing = false;
        ports.pop_back();
    }
    ASSERT_TRUE(reports.wait_for(changes, 2));
    const int after_pull = reports.read(listings);
    ASSERT_TRUE(reports.wait_for(listings, after_pull + 5));
    EXPECT_EQ(reports.read(changes), 2);

    watch.reset();  // returns once the thread has stopped
}

TEST(PortWatch, ANoticeIsPassedOnAtOnceAndOnceMoreAfterSettling) {
    Reports reports;
    int changes = 0;
    {
        SettlingNotifier notifier([&] { reports.add(changes); }, 1ms);
        notifier.notify();
        ASSERT_TRUE(reports.wait_for(changes, 2));
        notifier.notify();
        ASSERT_TRUE(reports.wait_for(changes, 4));
    }
    // A long settling time does not hold up the stop.
    int slow_changes = 0;
    {
        SettlingNotifier notifier([&] { reports.add(slow_changes); }, 24h);
        notifier.notify();
        ASSERT_TRUE(reports.wait_for(slow_changes, 1));
    }
    EXPECT_EQ(reports.read(slow_changes), 1);
}

// The system's notifications where there are any (a machine without udev running polls): either
// way the watch starts and stops cleanly.
TEST(PortWatch, TheComputersPortsAreWatchedAndTheWatchStops) {
    OsPortFacility facility;
    auto watch = facility.watch([] {});
    EXPECT_NE(watch, nullptr);
    watch.reset();
}

}  // namespace
}  // namespace q47
