// Windows: the configuration manager's notifications of device interfaces arriving and leaving.
// Every interface class is watched: the COM port interface is the one most serial drivers
// register, but not all do, and a spurious notice only costs a listing. A serial driver writes its
// port into HARDWARE\DEVICEMAP\SERIALCOMM (what list_os_ports reads) while its device starts, which
// can be a moment after the device's first interfaces arrive, so each notice is passed on at once
// and once more a little later (SettlingNotifier).
//
// CM_Register_Notification (Windows 8 and later) is looked up in cfgmgr32.dll from the system
// folder when the first watch starts; without it there is no notification and the caller polls.
#include "link/port_watch.h"

#include "link/win32_text.h"
// After windows.h.
#include <cfgmgr32.h>

#include <stdexcept>
#include <utility>

namespace q47 {

namespace {

using RegisterNotification = CONFIGRET(WINAPI*)(PCM_NOTIFY_FILTER, PVOID, PCM_NOTIFY_CALLBACK,
                                                PHCMNOTIFICATION);
using UnregisterNotification = CONFIGRET(WINAPI*)(HCMNOTIFICATION);

struct NotificationApi {
    RegisterNotification register_notification = nullptr;
    UnregisterNotification unregister_notification = nullptr;
};

// Looked up once; the library stays loaded for the program's life.
const NotificationApi& notification_api() {
    static const NotificationApi api = [] {
        NotificationApi found;
        // Only from the system folder: a cfgmgr32.dll beside a document must never be loaded.
        HMODULE library = LoadLibraryExW(L"cfgmgr32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!library) return found;
        // Through void(*)() so the compiler takes the cast between function types as meant.
        found.register_notification = reinterpret_cast<RegisterNotification>(
            reinterpret_cast<void (*)()>(GetProcAddress(library, "CM_Register_Notification")));
        found.unregister_notification = reinterpret_cast<UnregisterNotification>(
            reinterpret_cast<void (*)()>(GetProcAddress(library, "CM_Unregister_Notification")));
        return found;
    }();
    return api;
}

class DeviceInterfaceWatch : public PortWatch {
  public:
    DeviceInterfaceWatch(PortsChanged on_change, const NotificationApi& api)
        : notifier_(std::move(on_change), PORT_POLL_INTERVAL), api_(api) {
        CM_NOTIFY_FILTER filter{};
        filter.cbSize = static_cast<DWORD>(sizeof filter);
        filter.Flags = CM_NOTIFY_FILTER_FLAG_ALL_INTERFACE_CLASSES;
        filter.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE;
        if (api_.register_notification(&filter, this, &DeviceInterfaceWatch::on_notice, &handle_) !=
            CR_SUCCESS)
            throw std::runtime_error("CM_Register_Notification failed");
    }

    // Unregistering waits for a callback under way; the notifier stops after it.
    ~DeviceInterfaceWatch() override { api_.unregister_notification(handle_); }

  private:
    // On a thread of the system's pool: only hands the notice on.
    static DWORD CALLBACK on_notice(HCMNOTIFICATION, PVOID context, CM_NOTIFY_ACTION action,
                                    PCM_NOTIFY_EVENT_DATA, DWORD) {
        if (action == CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL ||
            action == CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL)
            static_cast<DeviceInterfaceWatch*>(context)->notifier_.notify();
        return ERROR_SUCCESS;
    }

    SettlingNotifier notifier_;
    const NotificationApi& api_;
    HCMNOTIFICATION handle_ = nullptr;
};

}  // namespace

std::unique_ptr<PortWatch> watch_os_ports(PortsChanged on_change) {
    const NotificationApi& api = notification_api();
    if (!api.register_notification || !api.unregister_notification) return nullptr;
    try {
        return std::make_unique<DeviceInterfaceWatch>(std::move(on_change), api);
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace q47
