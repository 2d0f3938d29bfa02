// Port identity: the comparison the reconnect relies on, and the facility's default listing with
// identities (the names alone) for facilities that know nothing more.
#include <algorithm>

#include "link/serial_port.h"

namespace q47 {

bool same_usb_device(const PortInfo& known, const PortInfo& candidate) {
    if (!known.has_usb_identity() || !candidate.has_usb_identity()) return false;
    if (known.vendor_id != candidate.vendor_id || known.product_id != candidate.product_id)
        return false;
    if (!known.serial_number.empty() && known.serial_number != candidate.serial_number)
        return false;
    if (!known.interface_number.empty() && known.interface_number != candidate.interface_number)
        return false;
    return true;
}

std::vector<PortInfo> PortFacility::list_port_info() {
    std::vector<PortInfo> ports;
    for (auto& name : list_ports()) {
        PortInfo info;
        info.name = std::move(name);
        ports.push_back(std::move(info));
    }
    return ports;
}

PortInfo PortFacility::port_info(const std::string& name) {
    try {
        for (auto& info : list_port_info())
            if (info.name == name) return info;
    } catch (const std::exception&) {
        // A listing that fails tells nothing of the port: its name alone.
    }
    PortInfo info;
    info.name = name;
    return info;
}

}  // namespace q47
