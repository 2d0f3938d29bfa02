// The whole firmware update run, shared by the desktop app's worker and the CLI: enter the
// bootloader, erase and program, read back and compare, Go, and return to the application; on a
// failure, report it and restore the application connection all the same.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "firmware/update_events.h"
#include "link/bytes.h"
#include "link/link.h"

namespace q47 {

inline constexpr const char* NO_ANSWER_AFTER_UPDATE = "The compass did not answer after the update";

// What a caller does around the run, on the run's thread with the port lock held (see below).
struct FirmwareRunHooks {
    std::function<void()> before_entry;
    std::function<void()> after_update;
};

// Runs the update of image (the unscrambled firmware image; the run works on its own copy) on
// the Link's open port. Holds link.port_mutex() from its start until it returns, the post-failure
// restore included, so no other exchange and no handle replacement comes in between. Never
// throws: returns no value on success, or the failure (also passed to events.failed and logged as
// "Firmware update error: {message}"). A failing post-failure restore is only logged
// ("Post-failure reconnect error: {message}"). An empty image ("Select a firmware file first")
// and an image the compass could not start (check_firmware_startable) are refused before anything
// is sent (no restore follows: the compass was not touched). The run succeeds only when the
// compass answers after the restore (NO_ANSWER_AFTER_UPDATE otherwise). The run's port is kept
// from start to end where its device stays (speed changes in place); a reconnect opens only the
// run's own port or one that appears during the run as the same USB adapter
// (Link::reconnect_serial). A failure between the reset request and an acknowledged Go leaves the
// compass to the force path and sends it nothing more (FirmwareRunFailure::left_in_bootloader). A
// stop request (Link::request_stop) ends the erase, programming or read-back at a block boundary
// (FirmwareRunFailure::stopped_at).
//
// hooks.before_entry, when given, runs once the image has passed its checks, after events.started
// and "Preparing firmware update...", with the port lock held and before the reset request (or
// the force path's first sync): the backup of what the compass holds (backup/firmware_backup.h).
// An exception it raises ends the run there with its message (FirmwareRunFailure::
// ended_before_entry): the compass was not asked to enter its bootloader, so no restore follows.
// hooks.after_update runs once the compass has answered after the restore, with the port lock
// still held and before events.succeeded (the comparison with the backup); what it raises is
// logged and does not fail the run.
std::optional<FirmwareRunFailure> run_firmware_update(Link& link, const Bytes& image,
                                                      bool force_upload, int force_baudrate,
                                                      const FirmwareUpdateEvents& events = {},
                                                      const FirmwareRunHooks& hooks = {});

}  // namespace q47
