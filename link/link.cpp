// Opening, closing and reopening the application's serial port.
#include "link/link.h"

#include <algorithm>
#include <vector>

#include "link/error.h"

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

std::shared_ptr<SerialPort> Link::reconnect_serial(int baudrate, const std::string& preferred_port,
                                                   double wait_timeout) {
    std::string preferred = preferred_port;
    if (preferred.empty()) preferred = connected_port_name().value_or("");
    if (preferred.empty() && port_choice) preferred = port_choice();

    close_serial_safely();
    const double deadline = clock_.now() + wait_timeout;
    while (clock_.now() < deadline) {
        std::vector<std::string> listed;
        try {
            listed = facility_.list_ports();
        } catch (const std::exception&) {
            // A listing that fails this pass is treated as no port present.
        }
        std::vector<std::string> candidates;
        if (!preferred.empty() &&
            std::find(listed.begin(), listed.end(), preferred) != listed.end())
            candidates.push_back(preferred);
        for (const auto& name : listed)
            if (std::find(candidates.begin(), candidates.end(), name) == candidates.end())
                candidates.push_back(name);

        for (const auto& name : candidates) {
            std::shared_ptr<SerialPort> opened;
            try {
                opened = open_serial(name, baudrate);
            } catch (const std::exception&) {
                continue;  // a candidate that does not open is skipped silently
            }
            set_ser(opened);
            set_connected_port_name(name);
            if (post_header_status) post_header_status("Connected " + name);
            log("Serial reopened on " + name + " @ " + std::to_string(baudrate));
            return opened;
        }
        clock_.sleep(0.25);
    }
    throw Error("Unable to reopen serial port after reset (preferred: " + preferred + ")");
}

}  // namespace q47
