// Opening, closing and reopening the application's serial port.
#include "link/link.h"

#include <algorithm>
#include <vector>

#include "link/error.h"
#include "link/port_errors.h"
#include "link/protocol.h"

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

std::shared_ptr<SerialPort> Link::reconnect_serial(
    int baudrate, const std::string& preferred_port, double wait_timeout,
    const std::optional<std::vector<std::string>>& present_before) {
    std::string preferred = preferred_port;
    if (preferred.empty()) preferred = connected_port_name().value_or("");
    if (preferred.empty() && port_choice) preferred = port_choice();

    close_serial_safely();
    auto contains = [](const std::vector<std::string>& names, const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    // Ports that were there already belong to someone else unless the user chose them.
    const std::vector<std::string> foreign =
        present_before ? *present_before : list_ports_quietly();
    std::vector<std::string> refused;  // new ports that opened but had no compass behind them
    std::optional<PortInUse> preferred_in_use;

    const double deadline = clock_.now() + wait_timeout;
    while (clock_.now() < deadline) {
        const std::vector<std::string> listed = list_ports_quietly();
        std::vector<std::string> candidates;
        if (!preferred.empty() && contains(listed, preferred)) candidates.push_back(preferred);
        for (const auto& name : listed)
            if (!contains(candidates, name) && !contains(foreign, name) && !contains(refused, name))
                candidates.push_back(name);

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
            if (chosen) {
                set_ser(opened);
            } else {
                // An adapter that came back under a new name is taken only when the compass
                // answers on it; the probe is the first thing the port is sent.
                const std::shared_ptr<SerialPort> earlier = ser();
                set_ser(opened);
                if (!compass_presence_check(*this)) {
                    try {
                        opened->close();
                    } catch (const std::exception&) {
                    }
                    set_ser(earlier);
                    refused.push_back(name);
                    log("No compass answered on " + name + ", which appeared during the run");
                    continue;
                }
            }
            set_connected_port_name(name);
            if (post_header_status) post_header_status("Connected " + name);
            log("Serial reopened on " + name + " @ " + std::to_string(baudrate));
            return opened;
        }
        clock_.sleep(0.25);
    }
    if (preferred_in_use) throw *preferred_in_use;
    throw Error("Unable to reopen serial port after reset (preferred: " + preferred + ")");
}

}  // namespace q47
