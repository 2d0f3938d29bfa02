// Entering the bootloader (guarded reset request and countdown, or the force path's sync at the
// force speed) and returning to the application firmware afterwards.
#include "firmware/bootloader_entry.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "firmware/bootloader.h"
#include "firmware/event_calls.h"
#include "link/error.h"
#include "link/protocol.h"

namespace q47 {

namespace {

using detail::notify;

std::string hex_or_none(const Bytes& data) {
    return data.empty() ? "<none>" : hex_bytes(data);
}

// Stale bytes in either direction would only confuse the bootloader's first answer; a port that
// cannot discard them is still worth trying, so a failure is ignored (and skips the second step).
void discard_pending_quietly(SerialPort& port) {
    try {
        port.reset_input_buffer();
        port.reset_output_buffer();
    } catch (const std::exception&) {
    }
}

void send_sync(SerialPort& port) {
    port.write({BOOTLOADER_SYNC});
    port.flush();
}

void force_path(Link& link, int baudrate, const FirmwareUpdateEvents& events) {
    auto port = link.ser();
    if (port->baudrate() != baudrate) {
        const std::string name = link.connected_port_name().value_or(port->name());
        link.close_serial_safely();
        std::shared_ptr<SerialPort> reopened = link.open_serial(name, baudrate);
        link.set_ser(reopened);
        link.set_connected_port_name(name);
        port = reopened;
    }
    notify(events.post_status,
           "Trying force-upload bootloader sync @ " + std::to_string(baudrate) + "...");
    discard_pending_quietly(*port);

    Clock& clock = link.clock();
    const double deadline = clock.now() + FORCE_SYNC_WINDOW;
    int attempt = 0;
    while (clock.now() < deadline) {
        ++attempt;
        send_sync(*port);
        link.log("Force upload sync sent: 7F (attempt " + std::to_string(attempt) + ")");
        if (bootloader_wait_ack(link, FORCE_SYNC_ACK_TIMEOUT)) {
            notify(events.post_status, std::string("Bootloader sync successful"));
            return;
        }
        clock.sleep(SYNC_RETRY_PAUSE);
    }
    throw Error("Force upload bootloader sync failed on " + std::to_string(baudrate) + " baud.");
}

void normal_path(Link& link, const FirmwareUpdateEvents& events) {
    auto port = link.ser();
    Clock& clock = link.clock();

    link.log("Sending reset-for-upload command");
    discard_pending_quietly(*port);
    const Bytes request = frame_bytes(build_reset_upload_packet());
    port->write(request);
    port->flush();
    link.log("Reset-for-upload TX: " + hex_bytes(request));

    const Bytes expected(RESET_UPLOAD_ACK.begin(), RESET_UPLOAD_ACK.end());
    Bytes received;
    const double deadline = clock.now() + RESET_ACK_WINDOW;
    while (clock.now() < deadline && received.size() < expected.size()) {
        const Bytes got = port->read(expected.size() - received.size());
        if (got.empty()) {
            clock.sleep(RESET_ACK_POLL_PAUSE);
            continue;
        }
        received.insert(received.end(), got.begin(), got.end());
    }
    link.log("Reset-for-upload RX: " + hex_or_none(received));
    // A bootloader that was left synchronised by an earlier run refuses every byte of the request
    // with a NACK; the application firmware never sends those.
    if (!received.empty() && std::all_of(received.begin(), received.end(),
                                         [](std::uint8_t b) { return b == BOOTLOADER_NACK; }))
        throw CompassInBootloader();
    if (received != expected)
        throw Error("Reset-for-upload acknowledgement mismatch. Expected " + hex_bytes(expected) +
                    ", got " + hex_or_none(received) + ".");

    // The compass restarts into its bootloader meanwhile; whatever it sends is discarded below.
    for (int seconds = REBOOT_COUNTDOWN_STEPS; seconds >= 1; --seconds) {
        notify(events.post_status, "Compass rebooting for update... " + std::to_string(seconds));
        clock.sleep(REBOOT_COUNTDOWN_STEP);
    }
    port->reset_input_buffer();
    notify(events.post_status, std::string("Trying bootloader sync on current port..."));

    send_sync(*port);
    link.log("Bootloader sync sent: 7F");
    if (bootloader_wait_ack(link, FIRST_SYNC_ACK_TIMEOUT)) {
        notify(events.post_status, std::string("Bootloader sync successful"));
        return;
    }
    const double retry_deadline = clock.now() + SYNC_RETRY_WINDOW;
    while (clock.now() < retry_deadline) {
        send_sync(*port);
        link.log("Bootloader sync retry sent: 7F");
        if (bootloader_wait_ack(link, SYNC_RETRY_ACK_TIMEOUT)) {
            notify(events.post_status, std::string("Bootloader sync successful"));
            return;
        }
        clock.sleep(SYNC_RETRY_PAUSE);
    }
    throw Error(
        "Bootloader sync 0x7F not acknowledged after reset-for-upload command and countdown.");
}

}  // namespace

void enter_bootloader_mode(Link& link, bool force_upload, int force_baudrate,
                           const FirmwareUpdateEvents& events) {
    std::lock_guard lock(link.port_mutex());
    if (!link.port_is_open()) throw Error("Serial port is not open");
    if (force_upload)
        force_path(link, force_baudrate, events);
    else
        normal_path(link, events);
}

bool restore_app_connection_after_bootloader(
    Link& link, bool force_upload, const FirmwareUpdateEvents& events,
    const std::optional<std::vector<std::string>>& present_before) {
    std::lock_guard lock(link.port_mutex());
    std::string preferred = link.connected_port_name().value_or("");
    if (preferred.empty() && link.port_choice) preferred = link.port_choice();

    detail::update_status(link, events, "Reconnecting to application firmware...");
    Clock& clock = link.clock();
    clock.sleep(RESTORE_PAUSE_BEFORE);
    link.reconnect_serial(APP_BAUDRATE, preferred, RESTORE_RECONNECT_WINDOW, present_before);
    clock.sleep(RESTORE_PAUSE_AFTER);

    if (force_upload) {
        // A compass reached by force upload may have no working application to ask for its
        // version; whether anything answers at all is still worth knowing.
        notify(events.compass_version, std::optional<FirmwareVersion>());
        return compass_presence_check(link);
    }
    wake_once(link);
    const FirmwareVersion version = update_compass_firmware_version(link);
    notify(events.compass_version, std::optional<FirmwareVersion>(version));
    return version.complete();
}

}  // namespace q47
