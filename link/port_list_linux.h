// Serial port listing and identities from the kernel's tty class directory; the directories are
// parameters so that both can be checked against a made-up tree.
#pragma once

#include <string>
#include <vector>

#include "link/serial_port.h"

namespace q47 {

// "/dev/{name}" for every tty under sysfs_tty_dir that is backed by a device, except legacy UART
// placeholders with no chip behind them; sorted by name.
std::vector<std::string> list_ports_in_sysfs(const std::string& sysfs_tty_dir);

// What sysfs tells of the port `device` (a /dev path, or a symbolic link to one such as a
// /dev/serial/by-id/ name): the USB device above the tty (idVendor, idProduct, serial,
// manufacturer, product), the USB interface on the way up, and the link in by_id_dir that leads to
// the same node. A port with no USB device above it (a pseudo-terminal, a built-in UART) gets its
// name alone. Never fails.
PortInfo port_info_in_sysfs(const std::string& sysfs_tty_dir, const std::string& by_id_dir,
                            const std::string& device);

}  // namespace q47
