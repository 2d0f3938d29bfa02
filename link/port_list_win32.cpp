// Windows port listing: the COM ports the serial drivers have registered under
// HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM, in the registry's enumeration order.
#include <string>
#include <vector>

#include "link/serial_port.h"
#include "link/win32_text.h"

namespace q47 {
namespace {

// Closes the registry key on every path out.
struct KeyCloser {
    HKEY key = nullptr;
    ~KeyCloser() {
        if (key != nullptr) RegCloseKey(key);
    }
};

}  // namespace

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
