// Getting the compass into its bootloader and back to its application firmware. The normal path
// asks the running application to restart into its bootloader (the guarded reset request) and
// syncs at the application speed; the force path finds a compass already in its bootloader and
// syncs at the force-upload speed. The restore reopens the port at 57600 and reads the version.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "firmware/update_events.h"
#include "link/error.h"
#include "link/link.h"

namespace q47 {

inline constexpr int FORCE_UPLOAD_IR_BAUDRATE = 57600;
inline constexpr int FORCE_UPLOAD_RF_BAUDRATE = 115200;

// Seconds.
inline constexpr double FORCE_SYNC_WINDOW = 4.0;
inline constexpr double FORCE_SYNC_ACK_TIMEOUT = 0.3;
inline constexpr double SYNC_RETRY_PAUSE = 0.1;
inline constexpr double RESET_ACK_WINDOW = 1.5;
inline constexpr double RESET_ACK_POLL_PAUSE = 0.01;
// Bytes collected at most while looking for the reset acknowledgement among stray ones.
inline constexpr std::size_t RESET_ACK_MAX_COLLECTED = 64;
inline constexpr int REBOOT_COUNTDOWN_STEPS = 4;
inline constexpr double REBOOT_COUNTDOWN_STEP = 1.0;
inline constexpr double FIRST_SYNC_ACK_TIMEOUT = 0.8;
inline constexpr double SYNC_RETRY_WINDOW = 2.0;
inline constexpr double SYNC_RETRY_ACK_TIMEOUT = 0.3;
inline constexpr double RESTORE_PAUSE_BEFORE = 1.0;
inline constexpr double RESTORE_RECONNECT_WINDOW = 10.0;
inline constexpr double RESTORE_PAUSE_AFTER = 0.3;

// A normal update found the compass already in its bootloader: the reset request was answered only
// by the bootloader's NACK bytes. Only the force path reaches it from there. The run's failure
// carries in_bootloader; the window and the command line each add the way out in their own terms
// (the check box, the option).
inline constexpr const char* COMPASS_IN_BOOTLOADER = "The compass is in its bootloader";
class CompassInBootloader : public Error {
  public:
    CompassInBootloader() : Error(COMPASS_IN_BOOTLOADER) {}
};

// Returns once the bootloader has answered a sync byte (posting "Bootloader sync successful"): an
// ACK, or a NACK from a bootloader that is synchronised already. Otherwise fails with the
// user-visible message. force_upload chooses the path; force_baudrate is the speed of the force
// path (the open port's speed is changed to it in place when it differs; the port is opened
// afresh only when its device has gone). The normal path finds the reset acknowledgement among
// stray bytes before it; after the reset request it sends nothing but sync bytes.
// in_bootloader, when given, is set once the compass is, or may be, in its bootloader from here
// on: the force path from its start, the normal path once the whole reset request was sent.
void enter_bootloader_mode(Link& link, bool force_upload, int force_baudrate,
                           const FirmwareUpdateEvents& events = {},
                           bool* in_bootloader = nullptr);

struct RestoreOptions {
    // The run's port; empty: the connected port name, then the window's port choice.
    std::string preferred_port;
    // The user's adapter, which the reconnect may also find under a new name.
    std::optional<SameAdapter> same_adapter;
    // The compass may be in its bootloader (the run failed between the reset request and Go):
    // the port is reopened but nothing is sent, and the result is false.
    bool send_nothing = false;
};

// update_status "Reconnecting to application firmware...", 1.0 s, reconnect_serial at 57600 on
// the preferred port within 10.0 s (kept in place when it is still there), 0.3 s; then, without
// force upload, wake_once and the version readout, reported through events.compass_version; with
// force upload no readout (events.compass_version gets no value) but a presence check. Returns
// whether the compass answered: both version bytes came, or the presence check was answered.
// Fails with the reconnect's message.
bool restore_app_connection_after_bootloader(Link& link, bool force_upload,
                                             const FirmwareUpdateEvents& events = {},
                                             const RestoreOptions& options = {});

}  // namespace q47
