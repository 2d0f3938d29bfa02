// The update run: the steps of a firmware update in order, and the failure path with its restore.
#include "firmware/firmware_update.h"

#include <exception>
#include <mutex>

#include "firmware/bootloader.h"
#include "firmware/bootloader_entry.h"
#include "firmware/event_calls.h"
#include "firmware/firmware_file.h"
#include "link/error.h"
#include "link/port_errors.h"

namespace q47 {

std::optional<FirmwareRunFailure> run_firmware_update(Link& link, const Bytes& image,
                                                      bool force_upload, int force_baudrate,
                                                      const FirmwareUpdateEvents& caller_events,
                                                      const FirmwareRunHooks& hooks) {
    using detail::notify;
    // Held to the end, the post-failure restore included: no other exchange may reach the
    // compass while it is in its bootloader or restarting, and nothing else may swap the handle.
    std::lock_guard lock(link.port_mutex());
    FirmwareRunFailure failure;
    // The run's steps report a device that went to the caller and into the run's failure.
    FirmwareUpdateEvents events = caller_events;
    events.device_gone = [&failure, &caller_events](const PortFailure& gone) {
        keep_first(failure.device_gone, gone);
        notify(caller_events.device_gone, gone);
    };
    auto gone_with = [&failure](const std::exception& e) {
        if (dynamic_cast<const PortGone*>(&e)) keep_first(failure.device_gone, PortFailure::of(e));
    };
    auto refuse = [&](const std::string& message) {
        failure.message = message;
        notify(events.failed, failure);
        link.log("Firmware update error: " + message);
        return failure;
    };
    // Refused before the compass is touched, so there is nothing to restore either: an empty
    // image would erase the flash and start nothing, and so would one without a vector table.
    if (image.empty()) return refuse("Select a firmware file first");
    try {
        check_firmware_startable(image);
    } catch (const std::exception& e) {
        return refuse(e.what());
    }

    // The user's port as the system describes it now, and the ports present now: a reconnect
    // takes another port only when it came during the run and is the same USB adapter.
    RestoreOptions restore;
    {
        const auto port = link.ser();
        restore.preferred_port =
            link.connected_port_name().value_or(port ? port->name() : std::string());
        SameAdapter same;
        same.present_before = link.list_ports_quietly();
        if (!restore.preferred_port.empty())
            same.identity = link.port_info_quietly(restore.preferred_port);
        restore.same_adapter = std::move(same);
    }
    // Between the reset request (or the force path's first sync) and an acknowledged Go the
    // compass is, or may be, in its bootloader: no application frame may reach it then.
    bool in_bootloader = false;
    try {
        notify(events.started);
        detail::update_status(link, events, "Preparing firmware update...");
        if (hooks.before_entry) {
            // The compass is still running its application here, untouched: a failure ends the
            // run as a refusal does, with nothing to restore.
            try {
                hooks.before_entry();
            } catch (const std::exception& e) {
                failure.ended_before_entry = true;
                // A compass found waiting in its bootloader is left to the force path, as the
                // reset request's NACKs would have left it.
                failure.in_bootloader = dynamic_cast<const CompassInBootloader*>(&e) != nullptr;
                gone_with(e);
                return refuse(e.what());
            }
        }
        const Bytes copy = image;
        enter_bootloader_mode(link, force_upload, force_baudrate, events, &in_bootloader);
        // From the erase until the read-back has passed, a failure leaves the flash without a
        // working program.
        failure.firmware_lost = true;
        const Bytes filled = firmware_upload_chunks(link, copy, events);
        detail::update_status(link, events, "Verifying firmware...");
        firmware_verify_chunks(link, filled, events);
        // The flash now holds the whole new program, verified; it starts from there at the next
        // power-up even when Go or the reconnect below fails.
        failure.firmware_lost = false;
        failure.firmware_verified = true;
        detail::update_status(link, events, "Starting new firmware...");
        bootloader_go(link, BOOTLOADER_BASE);
        in_bootloader = false;
        if (!restore_app_connection_after_bootloader(link, force_upload, events, restore))
            throw Error(NO_ANSWER_AFTER_UPDATE);
        if (hooks.after_update) {
            // The update is done: what follows it cannot undo that.
            try {
                hooks.after_update();
            } catch (const std::exception& e) {
                detail::note_if_gone(events, e);
                link.log("After the update: " + std::string(e.what()));
            }
        }
        notify(events.succeeded);
        return std::nullopt;
    } catch (const std::exception& e) {
        failure.message = e.what();
        gone_with(e);
        failure.in_bootloader = dynamic_cast<const CompassInBootloader*>(&e) != nullptr;
        failure.left_in_bootloader = in_bootloader;
        if (in_bootloader) {
            // The speed its bootloader measured, or will measure on the next sync: the force
            // speed, or the speed the normal path synchronises at.
            const auto port = link.ser();
            failure.bootloader_baudrate =
                force_upload ? force_baudrate : (port ? port->baudrate() : APP_BAUDRATE);
        }
        if (const auto* stopped = dynamic_cast<const FirmwareStopped*>(&e)) {
            failure.stopped_at = stopped->address();
            if (!stopped->erased()) failure.firmware_lost = false;  // the old firmware is whole
        }
        notify(events.failed, failure);
        link.log("Firmware update error: " + failure.message);
        bool answered = false;
        restore.send_nothing = in_bootloader;
        try {
            answered = restore_app_connection_after_bootloader(link, force_upload, events, restore);
        } catch (const std::exception& again) {
            detail::note_if_gone(events, again);
            link.log("Post-failure reconnect error: " + std::string(again.what()));
        }
        notify(events.restored_after_failure, answered);
        return failure;
    }
}

}  // namespace q47
