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
void discard_pending_quietly(SerialPort& port, const FirmwareUpdateEvents& events) {
    try {
        port.reset_input_buffer();
        port.reset_output_buffer();
    } catch (const std::exception& e) {
        detail::note_if_gone(events, e);
    }
}

void send_sync(SerialPort& port) {
    port.write({BOOTLOADER_SYNC});
    port.flush();
}

// Whether the bootloader answered a sync byte. A NACK means it is synchronised already (an earlier
// run left it so, or an earlier 0x7F of this run was taken): its speed is set and it waits for a
// command, which is all a sync is for.
bool sync_answered(Link& link, double timeout) {
    switch (bootloader_wait_answer(link, timeout)) {
        case BootloaderAnswer::ack:
            return true;
        case BootloaderAnswer::nack:
            link.log("Bootloader already synchronised (NACK to 7F)");
            return true;
        case BootloaderAnswer::none:
            break;
    }
    return false;
}

// The longest tail of `received` that is a beginning of `expected`.
std::size_t partial_match(const Bytes& received, const Bytes& expected) {
    for (std::size_t n = std::min(received.size(), expected.size() - 1); n > 0; --n)
        if (std::equal(received.end() - static_cast<std::ptrdiff_t>(n), received.end(),
                       expected.begin()))
            return n;
    return 0;
}

bool ends_with(const Bytes& received, const Bytes& expected) {
    return received.size() >= expected.size() &&
           std::equal(expected.begin(), expected.end(),
                      received.end() - static_cast<std::ptrdiff_t>(expected.size()));
}

void force_path(Link& link, int baudrate, const FirmwareUpdateEvents& events) {
    auto port = link.ser();
    if (port->baudrate() != baudrate) {
        const std::string name = link.connected_port_name().value_or(port->name());
        try {
            // In place: the port is never let go, so no other program can take it meanwhile.
            port->set_baudrate(baudrate);
        } catch (const std::exception& e) {
            // The device went away (a USB adapter that re-enumerated): open it afresh.
            detail::note_if_gone(events, e);
            link.close_serial_safely();
            std::shared_ptr<SerialPort> reopened = link.open_serial(name, baudrate);
            link.set_ser(reopened);
            port = reopened;
        }
        link.set_connected_port_name(name);
    }
    notify(events.post_status,
           "Trying force-upload bootloader sync @ " + std::to_string(baudrate) + "...");
    discard_pending_quietly(*port, events);

    Clock& clock = link.clock();
    const double deadline = clock.now() + FORCE_SYNC_WINDOW;
    int attempt = 0;
    while (clock.now() < deadline) {
        ++attempt;
        send_sync(*port);
        link.log("Force upload sync sent: 7F (attempt " + std::to_string(attempt) + ")");
        if (sync_answered(link, FORCE_SYNC_ACK_TIMEOUT)) {
            notify(events.post_status, std::string("Bootloader sync successful"));
            return;
        }
        clock.sleep(SYNC_RETRY_PAUSE);
    }
    throw Error("Force upload bootloader sync failed on " + std::to_string(baudrate) + " baud.");
}

void normal_path(Link& link, const FirmwareUpdateEvents& events, bool* in_bootloader) {
    auto port = link.ser();
    Clock& clock = link.clock();

    link.log("Sending reset-for-upload command");
    discard_pending_quietly(*port, events);
    const Bytes request = frame_bytes(build_reset_upload_packet());
    port->write(request);
    // Handed to the port whole: the compass may restart into its bootloader from now on.
    if (in_bootloader) *in_bootloader = true;
    port->flush();
    link.log("Reset-for-upload TX: " + hex_bytes(request));

    // The acknowledgement is looked for in what arrives, as the application's replies are: bytes
    // before it (line noise, a late reply) are skipped. Each read asks only for what the
    // acknowledgement still lacks, so nothing after it is taken from the line.
    const Bytes expected(RESET_UPLOAD_ACK.begin(), RESET_UPLOAD_ACK.end());
    Bytes received;
    const double deadline = clock.now() + RESET_ACK_WINDOW;
    while (clock.now() < deadline && !ends_with(received, expected) &&
           received.size() < RESET_ACK_MAX_COLLECTED) {
        const Bytes got = port->read(expected.size() - partial_match(received, expected));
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
    if (!ends_with(received, expected))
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
    if (sync_answered(link, FIRST_SYNC_ACK_TIMEOUT)) {
        notify(events.post_status, std::string("Bootloader sync successful"));
        return;
    }
    const double retry_deadline = clock.now() + SYNC_RETRY_WINDOW;
    while (clock.now() < retry_deadline) {
        send_sync(*port);
        link.log("Bootloader sync retry sent: 7F");
        if (sync_answered(link, SYNC_RETRY_ACK_TIMEOUT)) {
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
                           const FirmwareUpdateEvents& events, bool* in_bootloader) {
    std::lock_guard lock(link.port_mutex());
    if (!link.port_is_open()) throw Error("Serial port is not open");
    if (force_upload) {
        // Force upload is for a compass in its bootloader already.
        if (in_bootloader) *in_bootloader = true;
        force_path(link, force_baudrate, events);
    } else {
        normal_path(link, events, in_bootloader);
    }
}

bool restore_app_connection_after_bootloader(Link& link, bool force_upload,
                                             const FirmwareUpdateEvents& events,
                                             const RestoreOptions& options) {
    std::lock_guard lock(link.port_mutex());
    std::string preferred = options.preferred_port;
    if (preferred.empty()) preferred = link.connected_port_name().value_or("");

    detail::update_status(link, events, "Reconnecting to application firmware...");
    Clock& clock = link.clock();
    clock.sleep(RESTORE_PAUSE_BEFORE);
    link.reconnect_serial(APP_BAUDRATE, preferred, RESTORE_RECONNECT_WINDOW, options.same_adapter,
                          [&events](const PortFailure& gone) { notify(events.device_gone, gone); });
    notify(events.reconnected, link.connected_port_name().value_or(""));
    clock.sleep(RESTORE_PAUSE_AFTER);

    if (options.send_nothing) {
        // A bootloader still waiting for its sync takes any other byte as its speed measure and
        // is deaf from then on: no wake, no probe, no readout reaches it.
        notify(events.compass_version, std::optional<FirmwareVersion>());
        return false;
    }
    if (force_upload) {
        // A compass reached by force upload may have no working application to ask for its
        // version; whether anything answers at all is still worth knowing.
        notify(events.compass_version, std::optional<FirmwareVersion>());
        const PresenceResult probe = probe_presence(link);
        detail::note_if_gone(events, probe.failure);
        return probe.presence == Presence::answered;
    }
    detail::note_if_gone(events, wake_once(link));
    const FirmwareVersion version = read_compass_firmware_version(link);
    detail::note_if_gone(events, version.failure);
    notify(events.compass_version, std::optional<FirmwareVersion>(version));
    return version.complete();
}

}  // namespace q47
