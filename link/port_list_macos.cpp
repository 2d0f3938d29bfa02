// macOS port listing: the call-out devices /dev/cu.*, which open without waiting for carrier.
// Identities come from the IORegistry: each serial service (IOSerialBSDClient) names its call-out
// device, and the USB device above it carries idVendor, idProduct and its strings, found by
// searching the service's parents.
#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/IOKitLib.h>
#include <IOKit/serial/IOSerialKeys.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <system_error>

#include "link/serial_port.h"

namespace q47 {

namespace {

// Releases a Core Foundation object on every path out.
struct CfReleaser {
    CFTypeRef object = nullptr;
    ~CfReleaser() {
        if (object) CFRelease(object);
    }
};

std::string cf_text(CFTypeRef value) {
    if (!value || CFGetTypeID(value) != CFStringGetTypeID()) return {};
    const auto text = static_cast<CFStringRef>(value);
    const CFIndex length = CFStringGetLength(text);
    const CFIndex size = CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8) + 1;
    std::string out(static_cast<std::size_t>(size), '\0');
    if (!CFStringGetCString(text, out.data(), size, kCFStringEncodingUTF8)) return {};
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

std::optional<long long> cf_number(CFTypeRef value) {
    if (!value || CFGetTypeID(value) != CFNumberGetTypeID()) return std::nullopt;
    long long number = 0;
    if (!CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberLongLongType, &number))
        return std::nullopt;
    return number;
}

// A property of the service or, failing that, of the nearest parent that has it (the USB
// interface, then the USB device). The caller owns the result.
CFTypeRef search_up(io_object_t service, const char* key) {
    CFStringRef name = CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingUTF8);
    if (!name) return nullptr;
    CfReleaser release_name{name};
    return IORegistryEntrySearchCFProperty(service, kIOServicePlane, name, kCFAllocatorDefault,
                                           kIORegistryIterateRecursively |
                                               kIORegistryIterateParents);
}

std::string search_text(io_object_t service, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        CfReleaser value{search_up(service, key)};
        std::string text = cf_text(value.object);
        if (!text.empty()) return text;
    }
    return {};
}

std::optional<long long> search_number(io_object_t service, const char* key) {
    CfReleaser value{search_up(service, key)};
    return cf_number(value.object);
}

std::vector<PortInfo> iokit_ports() {
    std::vector<PortInfo> ports;
    CFMutableDictionaryRef matching = IOServiceMatching(kIOSerialBSDServiceValue);
    if (!matching) return ports;
    CFDictionarySetValue(matching, CFSTR(kIOSerialBSDTypeKey), CFSTR(kIOSerialBSDAllTypes));
    io_iterator_t services = 0;
    // The call takes over the reference to the matching dictionary. MACH_PORT_NULL is the default
    // main port on every macOS version.
    if (IOServiceGetMatchingServices(MACH_PORT_NULL, matching, &services) != KERN_SUCCESS)
        return ports;
    while (io_object_t service = IOIteratorNext(services)) {
        PortInfo info;
        {
            CfReleaser path{IORegistryEntryCreateCFProperty(service, CFSTR(kIOCalloutDeviceKey),
                                                            kCFAllocatorDefault, 0)};
            info.name = cf_text(path.object);
        }
        const auto vendor = search_number(service, "idVendor");
        const auto product = search_number(service, "idProduct");
        if (vendor && product && *vendor >= 0 && *vendor <= 0xFFFF && *product >= 0 &&
            *product <= 0xFFFF) {
            info.vendor_id = static_cast<std::uint16_t>(*vendor);
            info.product_id = static_cast<std::uint16_t>(*product);
            info.serial_number =
                search_text(service, {"USB Serial Number", "kUSBSerialNumberString"});
            info.manufacturer = search_text(service, {"USB Vendor Name", "kUSBVendorString"});
            info.product = search_text(service, {"USB Product Name", "kUSBProductString"});
            if (const auto interface = search_number(service, "bInterfaceNumber")) {
                char text[8];
                std::snprintf(text, sizeof(text), "%02lld", *interface);
                info.interface_number = text;
            }
        }
        IOObjectRelease(service);
        if (!info.name.empty()) ports.push_back(std::move(info));
    }
    IOObjectRelease(services);
    return ports;
}

}  // namespace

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

std::vector<PortInfo> list_os_port_info() {
    const std::vector<PortInfo> known = iokit_ports();
    std::vector<PortInfo> ports;
    for (const auto& name : list_os_ports()) {
        PortInfo info;
        info.name = name;
        for (const auto& k : known)
            if (k.name == name) info = k;
        ports.push_back(std::move(info));
    }
    return ports;
}

PortInfo os_port_info(const std::string& name) {
    // The tty.* device of a port is the same service as its cu.* device.
    std::string callout = name;
    if (callout.rfind("/dev/tty.", 0) == 0) callout = "/dev/cu." + callout.substr(9);
    for (auto& info : iokit_ports())
        if (info.name == callout) {
            info.name = name;
            return info;
        }
    PortInfo info;
    info.name = name;
    return info;
}

}  // namespace q47
