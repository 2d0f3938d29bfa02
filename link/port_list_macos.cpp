// macOS port listing: the call-out devices /dev/cu.*, which open without waiting for carrier.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "link/serial_port.h"

namespace q47 {

std::vector<std::string> list_os_ports() {
    namespace fs = std::filesystem;
    std::vector<std::string> ports;
    std::error_code ec;
    for (fs::directory_iterator it("/dev", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("cu.", 0) == 0) ports.push_back("/dev/" + name);
    }
    std::sort(ports.begin(), ports.end());
    return ports;
}

}  // namespace q47
