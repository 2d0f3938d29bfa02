// The demo's port listing and opening.
#include "app/demo_ports.h"

#include <algorithm>

namespace q47 {

DemoPortFacility::DemoPortFacility(std::shared_ptr<sim::CompassModel> model, Clock& clock,
                                   std::vector<std::string> added_ports)
    : sim_(std::move(model), clock, {VIRTUAL_COMPASS_PORT}), added_(std::move(added_ports)) {}

std::vector<std::string> DemoPortFacility::list_ports() {
    std::vector<std::string> names{VIRTUAL_COMPASS_PORT};
    for (const auto& name : added_)
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    try {
        for (const auto& name : os_.list_ports())
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    } catch (const std::exception&) {
        // Without a listing of the computer's ports the others are still offered.
    }
    return names;
}

std::unique_ptr<SerialPort> DemoPortFacility::open(const std::string& name,
                                                   const PortSettings& settings) {
    if (name == VIRTUAL_COMPASS_PORT) return sim_.open(name, settings);
    return os_.open(name, settings);
}

}  // namespace q47
