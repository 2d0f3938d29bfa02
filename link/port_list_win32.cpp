// Windows port listing: the COM ports the serial drivers have registered under
// HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM, in the registry's enumeration order. Their
// identities come from SetupAPI: each COM port interface's device instance id
// ("USB\VID_0403&PID_6001\A50285BI", "FTDIBUS\VID_0403+PID_6001+A50285BIA\0000") and, for one
// interface of a composite device ("USB\VID_..&PID_..&MI_01\..."), its parent's id, which holds
// the serial number.
#include <string>
#include <vector>

#include "link/serial_port.h"
#include "link/win32_text.h"

// After windows.h (win32_text.h).
#include <cfgmgr32.h>
#include <setupapi.h>

namespace q47 {
namespace {

// Closes the registry key on every path out.
struct KeyCloser {
    HKEY key = nullptr;
    ~KeyCloser() {
        if (key != nullptr) RegCloseKey(key);
    }
};

// The COM port device interface class (GUID_DEVINTERFACE_COMPORT), spelled out here so that no
// header needs INITGUID.
const GUID COMPORT_INTERFACE = {
    0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};

// Frees the device information set on every path out.
struct DeviceSet {
    HDEVINFO set = INVALID_HANDLE_VALUE;
    ~DeviceSet() {
        if (set != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(set);
    }
};

std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The four hexadecimal digits after `tag` ("VID_", "PID_") in an instance id.
std::optional<std::uint16_t> id_after(const std::string& id, const char* tag) {
    const auto at = id.find(tag);
    if (at == std::string::npos) return std::nullopt;
    const std::string digits = id.substr(at + std::char_traits<char>::length(tag), 4);
    if (digits.size() != 4) return std::nullopt;
    unsigned value = 0;
    for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return std::nullopt;
        value = value * 16 + static_cast<unsigned>(d);
    }
    return static_cast<std::uint16_t>(value);
}

std::string instance_id(DEVINST device) {
    wchar_t buffer[MAX_DEVICE_ID_LEN + 1] = {};
    if (CM_Get_Device_IDW(device, buffer, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) return {};
    return upper(narrow(buffer));
}

// The serial number in the last part of a USB instance id. Windows makes up an id with '&' in it
// for a device that reports no serial number; that is no serial number.
std::string usb_serial(const std::string& id) {
    const auto first = id.find('\\');
    const auto last = id.rfind('\\');
    if (first == std::string::npos || last == first) return {};
    const std::string tail = id.substr(last + 1);
    return tail.find('&') == std::string::npos ? tail : std::string();
}

std::string registry_text(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
    wchar_t buffer[512] = {};
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type,
                                           reinterpret_cast<PBYTE>(buffer), sizeof(buffer) - 2,
                                           nullptr) ||
        type != REG_SZ)
        return {};
    return narrow(buffer);
}

std::string port_name_of(HDEVINFO set, SP_DEVINFO_DATA& device) {
    HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) return {};
    KeyCloser closer;
    closer.key = key;
    wchar_t buffer[256] = {};
    DWORD bytes = sizeof(buffer) - 2;
    DWORD type = 0;
    if (RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<LPBYTE>(buffer),
                         &bytes) != ERROR_SUCCESS ||
        type != REG_SZ)
        return {};
    return narrow(buffer);
}

// Every present COM port interface with what its instance ids tell.
std::vector<PortInfo> setupapi_ports() {
    std::vector<PortInfo> ports;
    DeviceSet devices;
    devices.set = SetupDiGetClassDevsW(&COMPORT_INTERFACE, nullptr, nullptr,
                                       DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (devices.set == INVALID_HANDLE_VALUE) return ports;
    for (DWORD index = 0;; ++index) {
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof(device);
        if (!SetupDiEnumDeviceInfo(devices.set, index, &device)) break;
        PortInfo info;
        info.name = port_name_of(devices.set, device);
        if (info.name.empty()) continue;
        const std::string id = instance_id(device.DevInst);
        info.vendor_id = id_after(id, "VID_");
        info.product_id = id_after(id, "PID_");
        if (id.rfind("USB\\", 0) == 0) {
            if (const auto mi = id.find("&MI_"); mi != std::string::npos) {
                // One interface of a composite device: the serial number is its parent's.
                info.interface_number = id.substr(mi + 4, 2);
                DEVINST parent = 0;
                if (CM_Get_Parent(&parent, device.DevInst, 0) == CR_SUCCESS)
                    info.serial_number = usb_serial(instance_id(parent));
            } else {
                info.serial_number = usb_serial(id);
            }
        } else if (id.rfind("FTDIBUS\\", 0) == 0) {
            // FTDI's own driver: "FTDIBUS\VID_0403+PID_6001+{serial}{port letter}\0000".
            const auto plus = id.rfind('+');
            const auto slash = id.find('\\', plus == std::string::npos ? 0 : plus);
            if (plus != std::string::npos && slash != std::string::npos && slash > plus + 1)
                info.serial_number = id.substr(plus + 1, slash - plus - 1);
        }
        if (!info.has_usb_identity()) {
            info.vendor_id.reset();
            info.product_id.reset();
        }
        info.manufacturer = registry_text(devices.set, device, SPDRP_MFG);
        info.product = registry_text(devices.set, device, SPDRP_DEVICEDESC);
        ports.push_back(std::move(info));
    }
    return ports;
}

bool same_port_name(const std::string& a, const std::string& b) {
    auto bare = [](const std::string& name) {
        return upper(name.rfind("\\\\.\\", 0) == 0 ? name.substr(4) : name);
    };
    return bare(a) == bare(b);
}

}  // namespace

std::vector<PortInfo> list_os_port_info() {
    const std::vector<PortInfo> known = setupapi_ports();
    std::vector<PortInfo> ports;
    for (const auto& name : list_os_ports()) {
        PortInfo info;
        info.name = name;
        for (const auto& k : known)
            if (same_port_name(k.name, name)) {
                info = k;
                info.name = name;
            }
        ports.push_back(std::move(info));
    }
    return ports;
}

PortInfo os_port_info(const std::string& name) {
    for (auto& info : setupapi_ports())
        if (same_port_name(info.name, name)) {
            info.name = name;
            return info;
        }
    PortInfo info;
    info.name = name;
    return info;
}

std::vector<std::string> list_os_ports() {
    std::vector<std::string> ports;
    KeyCloser serialcomm;
    // The key is absent when no serial driver is loaded: that is simply no port.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ,
                      &serialcomm.key) != ERROR_SUCCESS)
        return ports;

    DWORD max_name_chars = 0;
    DWORD max_data_bytes = 0;
    if (RegQueryInfoKeyW(serialcomm.key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, &max_name_chars, &max_data_bytes, nullptr,
                         nullptr) != ERROR_SUCCESS)
        return ports;

    std::wstring value_name(max_name_chars + 1, L'\0');
    // Data in whole wide characters, with room for a terminator the registry may not store.
    std::wstring data(max_data_bytes / sizeof(wchar_t) + 2, L'\0');
    for (DWORD index = 0;; ++index) {
        DWORD name_chars = static_cast<DWORD>(value_name.size());
        DWORD data_bytes = static_cast<DWORD>((data.size() - 1) * sizeof(wchar_t));
        DWORD type = 0;
        const LONG result =
            RegEnumValueW(serialcomm.key, index, value_name.data(), &name_chars, nullptr, &type,
                          reinterpret_cast<LPBYTE>(data.data()), &data_bytes);
        if (result == ERROR_NO_MORE_ITEMS) break;
        // A value added while listing may not fit the buffers; it will be seen on the next listing.
        if (result != ERROR_SUCCESS || type != REG_SZ) continue;
        std::wstring port(data.data(), data_bytes / sizeof(wchar_t));
        while (!port.empty() && port.back() == L'\0') port.pop_back();
        if (!port.empty()) ports.push_back(narrow(port));
    }
    return ports;
}

}  // namespace q47
