// Noticing that the compass's device has gone (a pulled cable or dongle) wherever it shows: every
// port the window opens is wrapped so that a PortGone failure of any of its calls is reported
// once, with the port's name and the system's text, even where the exchange itself turns the
// failure into "no value" (the settings read, the version readout). The report comes on the
// thread of the failing call; the window posts it to the UI thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/failure_watching_port.h"
#include "link/port_errors.h"
#include "link/serial_port.h"

namespace q47 {

using PortLostHandler = std::function<void(const std::string& port, const std::string& why)>;

// A port that passes every call to the port it wraps and reports PortGone failures once.
class LossWatchingPort : public FailureWatchingPort {
  public:
    LossWatchingPort(std::unique_ptr<SerialPort> inner, const PortLostHandler& on_lost)
        : FailureWatchingPort(std::move(inner)), on_lost_(on_lost) {}
    // Its device has gone: a call failed with PortGone (the handle may still report itself open).
    bool gone() const { return reported_; }

  private:
    void failed(const std::exception& e) override {
        // Reported once: every later call of a gone port fails the same way.
        if (dynamic_cast<const PortGone*>(&e) && !reported_.exchange(true) && on_lost_)
            on_lost_(inner().name(), e.what());
    }

    PortLostHandler on_lost_;
    std::atomic<bool> reported_{false};
};

class LossWatchingFacility : public PortFacility {
  public:
    LossWatchingFacility(std::shared_ptr<PortFacility> inner, PortLostHandler on_lost)
        : inner_(std::move(inner)), on_lost_(std::move(on_lost)) {}

    std::vector<std::string> list_ports() override { return inner_->list_ports(); }
    std::vector<PortInfo> list_port_info() override { return inner_->list_port_info(); }
    PortInfo port_info(const std::string& name) override { return inner_->port_info(name); }
    std::unique_ptr<PortWatch> watch(PortsChanged on_change) override {
        return inner_->watch(std::move(on_change));
    }
    std::unique_ptr<SerialPort> open(const std::string& name,
                                     const PortSettings& settings) override;

  private:
    std::shared_ptr<PortFacility> inner_;
    PortLostHandler on_lost_;
};

}  // namespace q47
