// The demo's port listing, opening and watching.
#include "app/demo_ports.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace q47 {

DemoPortFacility::DemoPortFacility(std::shared_ptr<sim::CompassModel> model, Clock& clock,
                                   std::vector<std::string> added_ports)
    : sim_(std::move(model), clock, {VIRTUAL_COMPASS_PORT}), added_(std::move(added_ports)) {}

// Reads the file system anew on each call, so two calls can differ as paths come and go.
std::vector<std::string> DemoPortFacility::present_added() const {
    std::vector<std::string> present;
    for (const auto& name : added_) {
        // With an error code, exists() returns false on failure rather than throwing, so a path
        // that cannot be examined counts as absent.
        std::error_code ec;
        if (std::filesystem::exists(name, ec) &&
            std::find(present.begin(), present.end(), name) == present.end())
            present.push_back(name);
    }
    return present;
}

std::vector<std::string> DemoPortFacility::list_ports() {
    std::vector<std::string> names{VIRTUAL_COMPASS_PORT};
    // A name keeps its first place: with a present added path B and system ports A and B, the
    // result is the virtual compass, B, A.
    for (const auto& name : present_added())
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    try {
        for (const auto& name : os_.list_ports())
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    } catch (const std::exception&) {
        // Without a listing of the computer's ports the others are still offered.
    }
    return names;
}

std::vector<PortInfo> DemoPortFacility::list_port_info() {
    std::vector<PortInfo> ports;
    for (const auto& name : list_ports()) ports.push_back(port_info(name));
    return ports;
}

PortInfo DemoPortFacility::port_info(const std::string& name) {
    // The exact name alone picks the backend, here and in open(), so both must test it alike.
    if (name == VIRTUAL_COMPASS_PORT) return sim_.port_info(name);
    return os_.port_info(name);
}

std::unique_ptr<SerialPort> DemoPortFacility::open(const std::string& name,
                                                   const PortSettings& settings) {
    if (name == VIRTUAL_COMPASS_PORT) return sim_.open(name, settings);
    return os_.open(name, settings);
}

namespace {

// Two watches as one: both stop when it goes.
class BothWatches : public PortWatch {
  public:
    // Either watch may be null; second is when no ports were added.
    BothWatches(std::unique_ptr<PortWatch> first, std::unique_ptr<PortWatch> second)
        : first_(std::move(first)), second_(std::move(second)) {}

  private:
    // Members are destroyed in reverse order, so second_ stops before first_.
    std::unique_ptr<PortWatch> first_;
    std::unique_ptr<PortWatch> second_;
};

}  // namespace

std::unique_ptr<PortWatch> DemoPortFacility::watch(PortsChanged on_change) {
    std::unique_ptr<PortWatch> added;
    // The polling captures this, so the returned watch must not outlive the facility. on_change is
    // passed unmoved here because the next line still needs it and gives it away.
    if (!added_.empty()) added = poll_ports([this] { return present_added(); }, on_change);
    return std::make_unique<BothWatches>(os_.watch(std::move(on_change)), std::move(added));
}

}  // namespace q47
