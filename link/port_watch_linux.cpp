// Linux: udev's notifications of tty devices added and removed. udev announces a device once its
// rules have run, when /sys/class/tty lists it and its /dev node exists, so the port can be listed
// at once. Without libudev in the build, or without a running udev (some containers), there is no
// notification and the caller polls.
#include "link/port_watch.h"

#ifdef Q47_HAVE_LIBUDEV
#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>
#include <utility>
#endif

namespace q47 {

#ifdef Q47_HAVE_LIBUDEV
namespace {

class UdevPortWatch : public PortWatch {
  public:
    explicit UdevPortWatch(PortsChanged on_change) : on_change_(std::move(on_change)) {
        udev_ = udev_new();
        if (udev_) monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
        if (!monitor_ ||
            udev_monitor_filter_add_match_subsystem_devtype(monitor_, "tty", nullptr) < 0 ||
            udev_monitor_enable_receiving(monitor_) < 0) {
            release();
            throw std::runtime_error("no udev monitor");
        }
        stop_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (stop_ < 0) {
            release();
            throw std::runtime_error("no eventfd");
        }
        thread_ = std::thread([this] { run(); });
    }

    ~UdevPortWatch() override {
        const std::uint64_t one = 1;
        // An eventfd write of 8 bytes cannot be short; it only fails on a counter overflow.
        (void)!write(stop_, &one, sizeof one);
        thread_.join();
        release();
    }

  private:
    void run() {
        pollfd fds[2] = {{udev_monitor_get_fd(monitor_), POLLIN, 0}, {stop_, POLLIN, 0}};
        while (true) {
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            if (!(fds[0].revents & POLLIN)) continue;
            udev_device* device = udev_monitor_receive_device(monitor_);
            if (!device) continue;
            const char* action = udev_device_get_action(device);
            // "change" and "bind" events leave the device where it was.
            const bool moved =
                action && (std::strcmp(action, "add") == 0 || std::strcmp(action, "remove") == 0 ||
                           std::strcmp(action, "move") == 0);
            udev_device_unref(device);
            if (moved) on_change_();
        }
    }

    void release() {
        if (monitor_) udev_monitor_unref(monitor_);
        if (udev_) udev_unref(udev_);
        if (stop_ >= 0) close(stop_);
        monitor_ = nullptr;
        udev_ = nullptr;
        stop_ = -1;
    }

    PortsChanged on_change_;
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    int stop_ = -1;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<PortWatch> watch_os_ports(PortsChanged on_change) {
    // udev's daemon makes this socket; without it the monitor would stay silent.
    if (access("/run/udev/control", F_OK) != 0) return nullptr;
    try {
        return std::make_unique<UdevPortWatch>(std::move(on_change));
    } catch (const std::exception&) {
        return nullptr;
    }
}
#else
std::unique_ptr<PortWatch> watch_os_ports(PortsChanged) {
    return nullptr;
}
#endif

}  // namespace q47
