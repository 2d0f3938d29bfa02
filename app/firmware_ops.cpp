// The window's side of a firmware update run (the run is started on the firmware page,
// app/firmware_page.h): the endings it shares with the connection (the device lost during the run,
// the restore that reopens the port, the port the run ended on) and the compass version read
// after a run. While the session has the run, every control that would reach the compass is
// disabled (apply_session_state), so no click can leave the UI thread waiting for the port.
#include <optional>
#include <utility>

#include "app/firmware_page.h"
#include "app/q47_app.h"
#include "app/window_texts.h"

namespace q47 {

void Q47App::on_firmware_started() {
    link_lost_during_run_ = false;
    firmware_page_->show_progress(0, 0);
}

void Q47App::on_firmware_compass_version(const std::optional<FirmwareVersion>& version) {
    if (!version) {
        set_compass_version_text();
        return;
    }
    show_compass_version(*version);
    // The compass may still be starting: read once more a moment later.
    post_delayed(SECOND_READOUT_DELAY_MS,
                 [](Q47App& app) { app.start_version_readout(); });
}

void Q47App::on_firmware_failed(const FirmwareRunFailure& failure) {
    firmware_page_->show_failed(failure, std::exchange(link_lost_during_run_, false));
}

void Q47App::on_firmware_restored(bool compass_answered, bool left_in_bootloader) {
    firmware_page_->show_restored(compass_answered, left_in_bootloader);
    if (compass_answered) return;
    // The version read before the run no longer says what the compass runs: it may have no
    // working firmware at all.
    set_compass_version_text();
    set_software_version_text();
    // No compass answered the reopened port: the header does not go on claiming a connection.
    // A compass left in its bootloader keeps the port for the force upload that reaches it.
    if (left_in_bootloader) return;
    session_->close_port();
    header_.connected_info_var->set(QStringLiteral("Not connected"));
    set_connection_indicator(false);
    connection_shown_ = false;
    apply_session_state();
}

void Q47App::on_firmware_ended() {
    // The port the run ended on lost its device (during the backup before the reset, or the
    // comparison after a reconnect that had succeeded): no restore follows to close it, so the
    // window shows the lost connection here. A run that succeeded has not said so yet.
    const bool lost_unreported = std::exchange(link_lost_during_run_, false);
    if (session_->port_is_open() && session_->port_gone()) {
        session_->close_port();
        connection_shown_ = false;
        set_compass_version_text();
        apply_session_state();
        if (lost_unreported)
            dialogs_->show_error(QStringLiteral("Error"), CONNECTION_LOST_TEXT);
    }
    // A restore that found no port has closed the old one: the header and the indicator must not
    // go on claiming the connection Connect made.
    if (!session_->port_is_open()) {
        header_.connected_info_var->set(QStringLiteral("Not connected"));
        set_connection_indicator(false);
    }
}

}  // namespace q47
