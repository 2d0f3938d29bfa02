// The update run: the steps of a firmware update in order, and the failure path with its restore.
#include "firmware/firmware_update.h"

#include <exception>
#include <mutex>

#include "firmware/bootloader.h"
#include "firmware/bootloader_entry.h"
#include "firmware/event_calls.h"

namespace q47 {

std::optional<std::string> run_firmware_update(Link& link, const Bytes& image, bool force_upload,
                                               int force_baudrate,
                                               const FirmwareUpdateEvents& events) {
    using detail::notify;
    // Held to the end, the post-failure restore included: no other exchange may reach the
    // compass while it is in its bootloader or restarting, and nothing else may swap the handle.
    std::lock_guard lock(link.port_mutex());
    if (image.empty()) {
        // An empty image would erase the flash and start nothing: refuse before the compass is
        // touched, so there is nothing to restore either.
        const std::string message = "Select a firmware file first";
        notify(events.failed, message);
        link.log("Firmware update error: " + message);
        return message;
    }
    try {
        notify(events.started);
        detail::update_status(link, events, "Preparing firmware update...");
        const Bytes copy = image;
        enter_bootloader_mode(link, force_upload, force_baudrate, events);
        const Bytes filled = firmware_upload_chunks(link, copy, events);
        detail::update_status(link, events, "Verifying firmware...");
        firmware_verify_chunks(link, filled, events);
        detail::update_status(link, events, "Starting new firmware...");
        bootloader_go(link, BOOTLOADER_BASE);
        restore_app_connection_after_bootloader(link, force_upload, events);
        notify(events.succeeded);
        return std::nullopt;
    } catch (const std::exception& e) {
        const std::string message = e.what();
        notify(events.failed, message);
        link.log("Firmware update error: " + message);
        try {
            restore_app_connection_after_bootloader(link, force_upload, events);
        } catch (const std::exception& again) {
            link.log("Post-failure reconnect error: " + std::string(again.what()));
        }
        return message;
    }
}

}  // namespace q47
