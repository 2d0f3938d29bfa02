// Serial port listing from the kernel's tty class directory; the directory is a parameter so the
// listing can be checked against a made-up tree.
#pragma once

#include <string>
#include <vector>

namespace q47 {

// "/dev/{name}" for every tty under sysfs_tty_dir that is backed by a device, except legacy UART
// placeholders with no chip behind them; sorted by name.
std::vector<std::string> list_ports_in_sysfs(const std::string& sysfs_tty_dir);

}  // namespace q47
