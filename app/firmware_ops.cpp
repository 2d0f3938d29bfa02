// The window's side of a firmware update: the checks and the confirmation on the UI thread, the
// run on the session's worker (firmware/firmware_update.h does every step), and each event of the
// run shown on the page. While the session has the run, every control that would reach the compass
// is disabled (apply_session_state), so no click can leave the UI thread waiting for the port.
#include <QCheckBox>
#include <QPushButton>

#include <optional>
#include <utility>

#include "app/connect_first.h"
#include "app/q47_app.h"
#include "firmware/bootloader_entry.h"
#include "firmware/firmware_update.h"

namespace q47 {

void Q47App::start_firmware_update() {
    if (!session_->port_is_open()) {
        dialogs_->show_warning(QStringLiteral("Warning"), CONNECT_FIRST_TEXT);
        return;
    }
    if (firmware.firmware_file_var->get().trimmed().isEmpty() || firmware_decoded.empty()) {
        dialogs_->show_warning(QStringLiteral("Warning"),
                               QStringLiteral("Select a firmware file first"));
        return;
    }
    const bool force = firmware.force_upload_var->get();
    const QString question =
        force ? QStringLiteral(
                    "Force upload is enabled.\n\nUse this only when the compass has no "
                    "valid firmware or normal upload cannot start.\n\nContinue with "
                    "firmware update?")
              : QStringLiteral("Update firmware?");
    if (!dialogs_->ask_ok_cancel(QStringLiteral("Firmware update"), question)) return;

    // The run works on its own copy, and with the mode as it was confirmed. From here until the
    // run has ended the session has it: every control that would reach the compass is held.
    if (!session_->update_firmware(firmware_decoded, force, get_force_upload_baudrate(),
                                   firmware.firmware_file_var->get().toStdString())) {
        // No run: nothing was held for it, and the user is told.
        dialogs_->show_error(QStringLiteral("Error"),
                             QStringLiteral("The firmware update could not be started"));
    }
}

void Q47App::on_firmware_started() {
    link_lost_during_run_ = false;
    firmware.firmware_upload_progress_var->set(0);
    firmware.firmware_verify_progress_var->set(0);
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

void Q47App::on_firmware_succeeded() {
    // After a force update the compass runs its application again: back to the normal
    // connection mode, so the next Connect checks it and reads its settings. (The box cannot
    // change during a run: the mode it shows is the run's.)
    if (firmware.force_upload_var->get()) {
        firmware.force_upload_var->set(false);
        on_force_upload_changed();
    }
    firmware.firmware_status_var->set(QStringLiteral("Upload finished"));
    firmware.firmware_upload_progress_var->set(100);
    firmware.firmware_verify_progress_var->set(100);
    dialogs_->show_info(QStringLiteral("Ready"), QStringLiteral("Upload finished."));
}

void Q47App::on_firmware_failed(const FirmwareRunFailure& failure) {
    QString message = QString::fromStdString(failure.message);
    // The run found the compass waiting in its bootloader: the way out is the check box.
    if (failure.in_bootloader)
        message = QStringLiteral("%1: tick Force upload and start again")
                      .arg(QString::fromLatin1(COMPASS_IN_BOOTLOADER));
    // "Failed to program block ... after retries" does not say that the cable went.
    if (std::exchange(link_lost_during_run_, false))
        message += LINK_LOST_DURING_RUN_NOTE;
    if (failure.firmware_lost) {
        message += QStringLiteral(
            "\n\nThe compass has no working firmware now. Tick Force upload and "
            "follow its instructions to load it again.");
    } else if (failure.left_in_bootloader && !failure.in_bootloader) {
        // Its bootloader answers only at the speed it measured on its sync byte.
        const QString mode = failure.bootloader_baudrate == FORCE_UPLOAD_RF_BAUDRATE
                                 ? QStringLiteral("RF/direct (115200)")
                                 : QStringLiteral("Infrared USB dongle (57600)");
        message += QStringLiteral(
                       "\n\nThe compass is probably waiting in its bootloader: tick "
                       "Force upload with the mode \"%1\" and start the update again.")
                       .arg(mode);
    } else if (failure.firmware_verified) {
        message += QStringLiteral(
            "\n\nThe new firmware was written and verified; only the reconnect to the "
            "compass failed.");
    }
    firmware.firmware_status_var->set(QStringLiteral("Firmware update failed"));
    dialogs_->show_error(QStringLiteral("Error"), message);
}

void Q47App::on_firmware_restored(bool compass_answered, bool left_in_bootloader) {
    // The restore after a failure ends with its outcome on the status line, not with
    // "Reconnecting to application firmware..." left standing.
    firmware.firmware_status_var->set(
        left_in_bootloader ? QStringLiteral("Firmware update failed - use Force upload")
        : compass_answered ? QStringLiteral("Firmware update failed - compass reconnected")
                           : QStringLiteral("Firmware update failed - compass not answering"));
    if (compass_answered) return;
    // The version read before the run no longer says what the compass runs: it may have no
    // working firmware at all.
    set_compass_version_text();
    set_software_version_text();
    // No compass answered the reopened port: the header does not go on claiming a connection.
    // A compass left in its bootloader keeps the port for the force upload that reaches it.
    if (left_in_bootloader) return;
    session_->close_port();
    header.connected_info_var->set(QStringLiteral("Not connected"));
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
        header.connected_info_var->set(QStringLiteral("Not connected"));
        set_connection_indicator(false);
    }
}

}  // namespace q47
