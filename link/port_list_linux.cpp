// Linux port listing: the ttys of /sys/class/tty that belong to a device. Virtual consoles and
// pseudo-terminals have no `device` link and so are not offered as ports.
#include "link/port_list_linux.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "link/serial_port.h"

namespace q47 {

namespace fs = std::filesystem;

std::vector<std::string> list_ports_in_sysfs(const std::string& sysfs_tty_dir) {
    std::vector<std::string> ports;
    std::error_code ec;
    for (fs::directory_iterator it(sysfs_tty_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path tty = it->path();
        std::error_code link_ec;
        if (!fs::exists(fs::symlink_status(tty / "device", link_ec))) continue;
        // The 8250 driver registers ttyS0..N whether or not a UART is fitted; the empty ones
        // report type 0 (no UART).
        std::ifstream type_file(tty / "type");
        std::string type;
        if (type_file >> type && type == "0") continue;
        ports.push_back("/dev/" + tty.filename().string());
    }
    std::sort(ports.begin(), ports.end());
    return ports;
}

std::vector<std::string> list_os_ports() {
    return list_ports_in_sysfs("/sys/class/tty");
}

}  // namespace q47
