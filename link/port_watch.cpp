// The polling watch, the settling notifier, and the port facility's default watch.
#include "link/port_watch.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "link/serial_port.h"

namespace q47 {

namespace {

// Detects port changes by comparing successive listings on its own thread; the mutex guards only
// the stop flag, so listings and callbacks run unlocked.
class PollingWatch : public PortWatch {
  public:
    PollingWatch(std::function<std::vector<std::string>()> list, PortsChanged on_change,
                 std::chrono::milliseconds interval)
        : list_(std::move(list)), on_change_(std::move(on_change)), interval_(interval) {
        // The first listing is taken before the watch is returned: a port that comes right after
        // is a change, not part of what was there.
        thread_ = std::thread([this, first = listing()] { run(first); });
    }

    ~PollingWatch() override {
        {
            // Setting the flag under the lock keeps the thread from missing the wake-up between
            // testing it and going to sleep.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        // Waits out a listing or callback in progress, so on_change must not destroy its own
        // watch.
        thread_.join();
    }

  private:
    void run(std::optional<std::vector<std::string>> last) {
        std::unique_lock lock(mutex_);
        // A timeout yields false and polls again; a stop yields true and ends the loop without
        // waiting out the interval.
        while (!wake_.wait_for(lock, interval_, [this] { return stopping_; })) {
            lock.unlock();
            auto now = listing();
            if (now) {
                // After a failed listing `last` stays put: {A}, failure, {A, B} still reports a
                // change. If the first listing failed, the first success becomes the starting
                // point silently. Order counts too, as the vectors are compared element by
                // element.
                if (last && *now != *last) on_change_();
                last = std::move(now);
            }
            lock.lock();
        }
    }

    std::optional<std::vector<std::string>> listing() {
        try {
            return list_();
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    std::function<std::vector<std::string>()> list_;
    PortsChanged on_change_;
    std::chrono::milliseconds interval_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<PortWatch> poll_ports(std::function<std::vector<std::string>()> list,
                                      PortsChanged on_change, std::chrono::milliseconds interval) {
    return std::make_unique<PollingWatch>(std::move(list), std::move(on_change), interval);
}

SettlingNotifier::SettlingNotifier(PortsChanged on_change, std::chrono::milliseconds settle) {
    thread_ =
        std::thread([this, on_change = std::move(on_change), settle] { run(on_change, settle); });
}

SettlingNotifier::~SettlingNotifier() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void SettlingNotifier::notify() {
    {
        std::lock_guard lock(mutex_);
        notified_ = true;
    }
    wake_.notify_all();
}

// With settle at 500 ms and notices at 0 and 200, on_change runs at about 0, 500, 500 again for
// the second notice, and 1000. Several notices within one wait merge into one round.
void SettlingNotifier::run(const PortsChanged& on_change, std::chrono::milliseconds settle) {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return notified_ || stopping_; });
        if (stopping_) return;
        // Cleared before the callback, so that a notice arriving while it runs is kept for another
        // round.
        notified_ = false;
        lock.unlock();
        on_change();
        lock.lock();
        // A notice that comes during the wait starts the next round after it.
        if (wake_.wait_for(lock, settle, [this] { return stopping_; })) return;
        lock.unlock();
        on_change();
        lock.lock();
    }
}

std::unique_ptr<PortWatch> PortFacility::watch(PortsChanged on_change) {
    // The watch's thread calls back into this facility, which must therefore outlive the watch.
    return poll_ports([this] { return list_ports(); }, std::move(on_change));
}

std::unique_ptr<PortWatch> OsPortFacility::watch(PortsChanged on_change) {
    // Passes a copy, leaving on_change intact for the polling fallback when nullptr comes back.
    if (auto notified = watch_os_ports(on_change)) return notified;
    return PortFacility::watch(std::move(on_change));
}

}  // namespace q47
