// What a firmware run reports while it works. The run calls these from its own (worker) thread;
// the desktop app posts each to the UI thread, the CLI draws its progress bar. Any of them may be
// left empty. None of them may touch the port: the run holds it throughout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "link/port_errors.h"
#include "settings/settings_io.h"

namespace q47 {

enum class FirmwarePhase { erase, program, verify };

// Why a run failed, with what the user must know beyond the message.
struct FirmwareRunFailure {
    std::string message;
    // The erase had begun: the compass has no working firmware until a run completes, which
    // from its bootloader only the force path can do.
    bool firmware_lost = false;
    // A normal run found the compass already in its bootloader.
    bool in_bootloader = false;
    // The run ended between the reset-for-upload request (or the force path's first sync) and an
    // acknowledged Go: the compass is in its bootloader, synchronised or still waiting for its
    // sync byte, and only the force path reaches it from there, at bootloader_baudrate (the
    // speed the run synchronised at, or would have). Nothing but sync bytes was sent to it after
    // the reset request: the restore reopened the port and made no readout.
    bool left_in_bootloader = false;
    int bootloader_baudrate = 0;
    // A stop request ended the run at a block boundary: the flash address of the first block
    // not done (see FirmwareStopped).
    std::optional<std::uint32_t> stopped_at;
    // The read-back had passed: the flash holds the whole new firmware, verified. With
    // left_in_bootloader false, only the return to the application (the reconnect, or the
    // compass's answer) failed.
    bool firmware_verified = false;
    // The run ended before the reset request or the force path's first sync, in what it does
    // first (the backup of what the compass holds): nothing was sent to enter the bootloader and
    // the compass still runs its application.
    bool ended_before_entry = false;
    // The port's device went during the run (PortGone, its kind gone, with the port's own text):
    // the first time it did, whether that ended the run or the run went on past it (a block
    // retried, the force speed set on a port opened afresh, the post-failure restore).
    std::optional<PortFailure> device_gone;
};

struct FirmwareUpdateEvents {
    // First thing of a run, before any byte is sent: the window disables "Start firmware update"
    // and "Select firmware file" and sets both progress values to 0.
    std::function<void()> started;

    // A status-line text that is shown only, not logged: "Trying force-upload bootloader sync @
    // {baud}...", "Compass rebooting for update... {s}" (4, 3, 2, 1, one second apart), "Trying
    // bootloader sync on current port...", "Bootloader sync successful".
    std::function<void(const std::string& text)> post_status;

    // A status-line text that is also a log line: "Preparing firmware update...", "Verifying
    // firmware...", "Verifying firmware... {done}/{total} bytes" (after each block read back),
    // "Starting new firmware...", "Reconnecting to application firmware...". The run has already
    // written it to the log when this is called: show it, do not log it again.
    std::function<void(const std::string& text)> update_status;

    // Upload progress 0-100: 10 once the erase is acknowledged, then after each programmed block.
    std::function<void(int percent)> upload_progress;
    // Verify progress 0-100, after each block read back.
    std::function<void(int percent)> verify_progress;

    // Byte-level progress for displays that show bytes and time left (the CLI): called when a
    // phase begins (done 0) and after each block of it. The erase reports total 0.
    std::function<void(FirmwarePhase phase, std::size_t done, std::size_t total)> transfer_progress;

    // A restore of the application connection (after the run, or after a failure) has reopened the
    // port of that name, before it asks the compass anything: the window shows the connection.
    std::function<void(const std::string& port)> reconnected;

    // End of each restore of the application connection (after the run, and after a failure):
    // the result of the version readout made on the reopened port, or no value when force upload
    // is on and no readout is made (the window shows "Current compass version --.--"). The window
    // shows a result as any readout and schedules its second readout 500 ms later.
    std::function<void(const std::optional<FirmwareVersion>& version)> compass_version;

    // The run succeeded (steps up to the restore all done): status "Upload finished", both
    // progress values 100, buttons enabled, the "Ready" box.
    std::function<void()> succeeded;

    // The run failed: status "Firmware update failed", buttons enabled, the "Error" box. Called
    // before the run logs "Firmware update error: {message}" and before its post-failure restore,
    // whose status texts and version result follow.
    std::function<void(const FirmwareRunFailure& failure)> failed;

    // End of the post-failure restore: whether the compass answered on the reopened port (false
    // too when no port could be reopened).
    std::function<void(bool compass_answered)> restored_after_failure;

    // The port's device went (a call failed with PortGone) where the run goes on past it or turns
    // it into a failure of its own: called at once, from the failing call's place in the run. A
    // PortGone that ends the run as it is comes in FirmwareRunFailure::device_gone only.
    std::function<void(const PortFailure& failure)> device_gone;
};

}  // namespace q47
