// Linux port listing: the ttys of /sys/class/tty that belong to a device. Virtual consoles and
// pseudo-terminals have no `device` link and so are not offered as ports. Identities come from
// udev when the program is built with libudev (its database also knows the /dev/serial/by-id/
// links), else straight from sysfs.
#include "link/port_list_linux.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#ifdef Q47_HAVE_LIBUDEV
#include <libudev.h>
#include <sys/stat.h>
#endif

namespace q47 {

namespace fs = std::filesystem;

namespace {

constexpr const char* SYSFS_TTY_DIR = "/sys/class/tty";
constexpr const char* BY_ID_DIR = "/dev/serial/by-id";
constexpr const char* BY_ID_PREFIX = "/dev/serial/by-id/";

// The first line of a sysfs attribute file, or empty.
std::string read_attribute(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

// A four-digit hexadecimal USB id, as sysfs and udev write them.
std::optional<std::uint16_t> parse_usb_id(const std::string& text) {
    if (text.empty() || text.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return static_cast<std::uint16_t>(value);
}

// The device node a name stands for: symbolic links (by-id names) followed; a name that does not
// resolve stays as it is.
fs::path resolved_node(const std::string& device) {
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(fs::path(device), ec);
    return ec ? fs::path(device) : resolved;
}

// The entry of by_id_dir that leads to node, as its full path, or empty.
std::string by_id_link(const std::string& by_id_dir, const fs::path& node) {
    std::error_code ec;
    for (fs::directory_iterator it(by_id_dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code link_ec;
        const fs::path target = fs::canonical(it->path(), link_ec);
        if (!link_ec && target == node) return it->path().string();
    }
    return {};
}

}  // namespace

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

PortInfo port_info_in_sysfs(const std::string& sysfs_tty_dir, const std::string& by_id_dir,
                            const std::string& device) {
    PortInfo info;
    info.name = device;
    const fs::path node = resolved_node(device);
    std::error_code ec;
    fs::path dir = fs::canonical(fs::path(sysfs_tty_dir) / node.filename() / "device", ec);
    if (ec) return info;
    // Up from the tty's device: a USB serial driver's port, then the USB interface (which has
    // bInterfaceNumber), then the USB device (which has idVendor and idProduct).
    for (int level = 0; level < 8 && dir.has_relative_path(); ++level, dir = dir.parent_path()) {
        if (info.interface_number.empty() && fs::exists(dir / "bInterfaceNumber", ec))
            info.interface_number = read_attribute(dir / "bInterfaceNumber");
        if (fs::exists(dir / "idVendor", ec) && fs::exists(dir / "idProduct", ec)) {
            info.vendor_id = parse_usb_id(read_attribute(dir / "idVendor"));
            info.product_id = parse_usb_id(read_attribute(dir / "idProduct"));
            info.serial_number = read_attribute(dir / "serial");
            info.manufacturer = read_attribute(dir / "manufacturer");
            info.product = read_attribute(dir / "product");
            break;
        }
    }
    if (!info.has_usb_identity()) info.interface_number.clear();
    info.by_id = by_id_link(by_id_dir, node);
    return info;
}

#ifdef Q47_HAVE_LIBUDEV
namespace {

std::string udev_attribute(udev_device* device, const char* name) {
    const char* value = device ? udev_device_get_sysattr_value(device, name) : nullptr;
    return value ? std::string(value) : std::string();
}

// udev's view of the node: the same sysfs attributes through its device tree, and the by-id link
// from its database. No value when udev does not know the node.
std::optional<PortInfo> udev_port_info(const std::string& device) {
    struct stat st {};
    const fs::path node = resolved_node(device);
    if (::stat(node.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return std::nullopt;
    udev* context = udev_new();
    if (!context) return std::nullopt;
    udev_device* tty = udev_device_new_from_devnum(context, 'c', st.st_rdev);
    if (!tty) {
        udev_unref(context);
        return std::nullopt;
    }
    PortInfo info;
    info.name = device;
    // Parents belong to the child and are released with it.
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device");
    if (usb) {
        info.vendor_id = parse_usb_id(udev_attribute(usb, "idVendor"));
        info.product_id = parse_usb_id(udev_attribute(usb, "idProduct"));
        info.serial_number = udev_attribute(usb, "serial");
        info.manufacturer = udev_attribute(usb, "manufacturer");
        info.product = udev_attribute(usb, "product");
        udev_device* interface =
            udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_interface");
        info.interface_number = udev_attribute(interface, "bInterfaceNumber");
    }
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_device_get_devlinks_list_entry(tty)) {
        const std::string link = udev_list_entry_get_name(entry);
        if (link.rfind(BY_ID_PREFIX, 0) == 0) {
            info.by_id = link;
            break;
        }
    }
    udev_device_unref(tty);
    udev_unref(context);
    return info;
}

}  // namespace
#endif

std::vector<std::string> list_os_ports() {
    return list_ports_in_sysfs(SYSFS_TTY_DIR);
}

PortInfo os_port_info(const std::string& name) {
    PortInfo from_sysfs = port_info_in_sysfs(SYSFS_TTY_DIR, BY_ID_DIR, name);
#ifdef Q47_HAVE_LIBUDEV
    // Without a running udev (some containers) its database is empty but sysfs still answers.
    if (auto from_udev = udev_port_info(name); from_udev && from_udev->has_usb_identity()) {
        if (from_udev->by_id.empty()) from_udev->by_id = from_sysfs.by_id;
        return *from_udev;
    }
#endif
    return from_sysfs;
}

std::vector<PortInfo> list_os_port_info() {
    std::vector<PortInfo> ports;
    for (const auto& name : list_os_ports()) ports.push_back(os_port_info(name));
    return ports;
}

}  // namespace q47
