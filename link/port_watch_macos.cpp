// macOS: IOKit's notifications of serial services (IOSerialBSDClient) appearing and going away,
// received on a run loop of a thread of the watch's own. The /dev/cu.* node of a new service may
// follow its announcement by a moment, so each notice is passed on at once and once more a
// little later (SettlingNotifier).
#include "link/port_watch.h"

#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/IOKitLib.h>
#include <IOKit/serial/IOSerialKeys.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>
#include <utility>

namespace q47 {

namespace {

class SerialServiceWatch : public PortWatch {
  public:
    explicit SerialServiceWatch(PortsChanged on_change)
        : notifier_(std::move(on_change), PORT_POLL_INTERVAL) {
        // The thread owns the promise, so its shared state outlives the constructor's wait.
        std::promise<bool> started;
        std::future<bool> ready = started.get_future();
        thread_ = std::thread(
            [this, started = std::move(started)]() mutable { run(std::move(started)); });
        if (!ready.get()) {
            thread_.join();
            throw std::runtime_error("no IOKit notification port");
        }
    }

    ~SerialServiceWatch() override {
        stopping_ = true;
        CFRunLoopRef loop = loop_.load();
        if (loop) CFRunLoopStop(loop);
        thread_.join();
    }

  private:
    // Empties the iterator, which arms its notification again; the services themselves do not
    // matter, the listing is taken afresh.
    static void drain(io_iterator_t services) {
        while (io_object_t service = IOIteratorNext(services)) IOObjectRelease(service);
    }

    static void on_services(void* context, io_iterator_t services) {
        drain(services);
        static_cast<SerialServiceWatch*>(context)->notifier_.notify();
    }

    void run(std::promise<bool> started) {
        IONotificationPortRef port = IONotificationPortCreate(MACH_PORT_NULL);
        io_iterator_t added = 0;
        io_iterator_t removed = 0;
        // Each call takes over one reference to its matching dictionary.
        const bool ok =
            port &&
            IOServiceAddMatchingNotification(
                port, kIOFirstMatchNotification, IOServiceMatching(kIOSerialBSDServiceValue),
                &SerialServiceWatch::on_services, this, &added) == KERN_SUCCESS &&
            IOServiceAddMatchingNotification(
                port, kIOTerminatedNotification, IOServiceMatching(kIOSerialBSDServiceValue),
                &SerialServiceWatch::on_services, this, &removed) == KERN_SUCCESS;
        if (ok) {
            // The services present now are the starting point, not a change.
            drain(added);
            drain(removed);
            CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(port),
                               kCFRunLoopDefaultMode);
            loop_ = CFRunLoopGetCurrent();
        }
        started.set_value(ok);
        // In short turns, so a stop that comes before the loop runs is still seen.
        while (ok && !stopping_) CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.25, false);
        if (added) IOObjectRelease(added);
        if (removed) IOObjectRelease(removed);
        if (port) IONotificationPortDestroy(port);
    }

    SettlingNotifier notifier_;
    std::atomic<bool> stopping_{false};
    std::atomic<CFRunLoopRef> loop_{nullptr};
    std::thread thread_;
};

}  // namespace

std::unique_ptr<PortWatch> watch_os_ports(PortsChanged on_change) {
    try {
        return std::make_unique<SerialServiceWatch>(std::move(on_change));
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace q47
