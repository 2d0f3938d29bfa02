// Opening, closing and reopening the application's serial port.
#include "link/link.h"

#include <algorithm>
#include <vector>

#include "link/error.h"
#include "link/port_errors.h"

namespace q47 {

Link::Link(PortFacility& facility, Clock& clock, Log& log)
    : facility_(facility), clock_(clock), log_(log) {}

std::shared_ptr<SerialPort> Link::ser() const {
    std::lock_guard lock(state_mutex_);
    return ser_;
}

void Link::set_ser(std::shared_ptr<SerialPort> port) {
    std::lock_guard exchange(port_mutex_);
    std::lock_guard lock(state_mutex_);
    ser_ = std::move(port);
    line_ = LineState{};
}

std::optional<std::string> Link::connected_port_name() const {
    std::lock_guard lock(state_mutex_);
    return connected_port_name_;
}

void Link::set_connected_port_name(std::optional<std::string> name) {
    std::lock_guard lock(state_mutex_);
    connected_port_name_ = std::move(name);
}

bool Link::port_is_open() const {
    auto port = ser();
    return port && port->is_open();
}

std::unique_ptr<SerialPort> Link::open_serial(const std::string& port, int baudrate) {
    PortSettings settings;
    settings.baudrate = baudrate;
    return facility_.open(port, settings);
}

void Link::close_serial_safely() {
    std::lock_guard exchange(port_mutex_);
    auto port = ser();
    if (!port || !port->is_open()) return;
    try {
        port->close();
    } catch (const std::exception& e) {
        log("Warning while closing serial: " + std::string(e.what()));
    }
}

std::vector<std::string> Link::list_ports_quietly() {
    try {
        return facility_.list_ports();
    } catch (const std::exception&) {
        return {};
    }
}

PortInfo Link::port_info_quietly(const std::string& name) {
    try {
        return facility_.port_info(name);
    } catch (const std::exception&) {
        PortInfo info;
        info.name = name;
        return info;
    }
}

std::shared_ptr<SerialPort> Link::reconnect_serial(
    int baudrate, const std::string& preferred_port, double wait_timeout,
    const std::optional<SameAdapter>& same_adapter,
    const std::function<void(const PortFailure&)>& gone) {
    std::lock_guard exchange(port_mutex_);
    std::string preferred = preferred_port;
    if (preferred.empty()) preferred = connected_port_name().value_or("");
    auto contains = [](const std::vector<std::string>& names, const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    auto taken = [&](const std::shared_ptr<SerialPort>& port, const std::string& name) {
        set_ser(port);
        set_connected_port_name(name);
        log("Serial reopened on " + name + " @ " + std::to_string(baudrate));
        return port;
    };

    // The port is still ours: a close and reopen would leave a moment in which another program
    // could open and lock it. A device that went away (a USB adapter that re-enumerated) fails
    // the speed change, and is looked for again below.
    if (const auto current = ser(); current && current->is_open() && !preferred.empty() &&
                                    current->name() == preferred &&
                                    contains(list_ports_quietly(), preferred)) {
        try {
            current->set_baudrate(baudrate);
            return taken(current, preferred);
        } catch (const std::exception& e) {
            if (gone && dynamic_cast<const PortGone*>(&e)) gone(PortFailure::of(e));
        }
    }
    close_serial_safely();

    const bool by_identity = same_adapter && same_adapter->identity.has_usb_identity();
    std::optional<PortInUse> preferred_in_use;
    const double deadline = clock_.now() + wait_timeout;
    while (clock_.now() < deadline) {
        const std::vector<std::string> listed = list_ports_quietly();
        std::vector<std::string> candidates;
        if (!preferred.empty() && contains(listed, preferred)) candidates.push_back(preferred);
        if (by_identity) {
            // The adapter back under a new name: a port that came during the run and that the
            // system reports as the same USB device. Any other port may be a modem, a GPS or
            // another compass and is left alone.
            for (const auto& name : listed)
                if (!contains(candidates, name) &&
                    !contains(same_adapter->present_before, name) &&
                    same_usb_device(same_adapter->identity, port_info_quietly(name)))
                    candidates.push_back(name);
        }

        for (const auto& name : candidates) {
            const bool chosen = name == preferred;
            std::shared_ptr<SerialPort> opened;
            try {
                opened = open_serial(name, baudrate);
            } catch (const PortInUse& e) {
                if (chosen) preferred_in_use = e;
                continue;
            } catch (const std::exception&) {
                if (chosen) preferred_in_use.reset();
                continue;  // a candidate that does not open is skipped silently
            }
            return taken(opened, name);
        }
        clock_.sleep(0.25);
    }
    if (preferred_in_use) throw *preferred_in_use;
    throw Error("Unable to reopen serial port after reset (preferred: " + preferred + ")");
}

}  // namespace q47
