// Watching for serial ports that come and go (a USB serial adapter plugged in or pulled out), so a
// port list can follow them without anyone pressing a button. The operating system says when
// serial devices change where it can; elsewhere the ports are listed at a short interval on a
// thread of the watch's own. Either way the receiver is only told that the ports may have changed,
// and lists them again itself.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace q47 {

// Called after the present ports may have changed, from any thread (a watch's own, or the one that
// changed what a facility lists), never from inside the call that starts or stops the watch. It
// may come when nothing changed.
using PortsChanged = std::function<void()>;

// A running watch. Destroying it stops it; once the destructor has returned the callback is not
// running and is never called again.
class PortWatch {
  public:
    virtual ~PortWatch() = default;
};

// How often a watch without the system's notifications lists the ports: a port plugged in shows
// within this time and the listing it takes.
inline constexpr std::chrono::milliseconds PORT_POLL_INTERVAL{500};

// Calls `list` every `interval` and on_change whenever the listing differs from the one before it
// (the first listing is the starting point, not a change). A listing that fails is skipped.
std::unique_ptr<PortWatch> poll_ports(std::function<std::vector<std::string>()> list,
                                      PortsChanged on_change,
                                      std::chrono::milliseconds interval = PORT_POLL_INTERVAL);

// The system's notifications of serial devices: udev's tty subsystem on Linux (when built with
// libudev and udev is running), device interface notifications on Windows, IOKit's serial
// services on macOS. Nothing (nullptr) where they cannot be had; the caller then polls.
std::unique_ptr<PortWatch> watch_os_ports(PortsChanged on_change);

// For the systems that announce a device a moment before its port can be listed: calls on_change
// on a thread of its own at once after each notify(), and once more `settle` later.
class SettlingNotifier {
  public:
    SettlingNotifier(PortsChanged on_change, std::chrono::milliseconds settle);
    ~SettlingNotifier();
    SettlingNotifier(const SettlingNotifier&) = delete;
    SettlingNotifier& operator=(const SettlingNotifier&) = delete;
    // From any thread, the system's callback among them; returns at once.
    void notify();

  private:
    void run(const PortsChanged& on_change, std::chrono::milliseconds settle);

    std::mutex mutex_;
    std::condition_variable wake_;
    bool notified_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace q47
