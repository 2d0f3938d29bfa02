// The window's side of a firmware update: the checks and the confirmation on the UI thread, the
// run on a worker (firmware/firmware_update.h does every step), and each event of the run posted
// back to the tab. While the run owns the port the window keeps every control that would reach
// the compass disabled, so no click can leave the UI thread waiting for the port.
#include <QCheckBox>
#include <QPushButton>

#include <memory>

#include "app/q47_app.h"
#include "firmware/bootloader_entry.h"
#include "firmware/firmware_update.h"

namespace q47 {

void Q47App::start_firmware_update() {
    if (!core_->link.port_is_open()) {
        dialogs_->show_warning(QStringLiteral("Warning"),
                               QStringLiteral("Connect to the compass first"));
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

    // The run works on its own copy, and with the mode as it was confirmed.
    Bytes image = firmware_decoded;
    const int force_baud = get_force_upload_baudrate();
    lock_port_controls_for_run();
    // The run's first event disables these too; doing it now also keeps a second click that is
    // already queued from starting another run.
    if (firmware.start_update_button) firmware.start_update_button->setEnabled(false);
    if (firmware.select_firmware_button) firmware.select_firmware_button->setEnabled(false);

    DeviceTask task;
    task.work = [image = std::move(image), force, force_baud](AppCore& core,
                                                              const UiRef& ui) -> UiTask {
        FirmwareUpdateEvents events;
        events.started = [ui] {
            ui.post([](Q47App& app) {
                if (app.firmware.start_update_button)
                    app.firmware.start_update_button->setEnabled(false);
                if (app.firmware.select_firmware_button)
                    app.firmware.select_firmware_button->setEnabled(false);
                app.firmware.firmware_upload_progress_var->set(0);
                app.firmware.firmware_verify_progress_var->set(0);
            });
        };
        // Status texts: the run has logged those that are logged; the window only shows them.
        auto show_status = [ui](const std::string& text) {
            ui.post([text = QString::fromStdString(text)](Q47App& app) {
                app.firmware.firmware_status_var->set(text);
            });
        };
        events.post_status = show_status;
        events.update_status = show_status;
        events.upload_progress = [ui](int percent) {
            ui.post([percent](Q47App& app) {
                app.firmware.firmware_upload_progress_var->set(percent);
            });
        };
        // From the erase until the read-back the compass has no whole program: the status says
        // so for as long as the blocks are written.
        events.transfer_progress = [ui](FirmwarePhase phase, std::size_t done, std::size_t) {
            if (phase != FirmwarePhase::program || done != 0) return;
            ui.post([](Q47App& app) {
                app.firmware.firmware_status_var->set(
                    QStringLiteral("Writing firmware... do not disconnect the compass"));
            });
        };
        events.verify_progress = [ui](int percent) {
            ui.post([percent](Q47App& app) {
                app.firmware.firmware_verify_progress_var->set(percent);
            });
        };
        events.compass_version = [ui](const std::optional<FirmwareVersion>& version) {
            ui.post([version](Q47App& app) {
                if (!version) {
                    app.set_compass_version_text();
                    return;
                }
                app.show_compass_version(*version);
                // The compass may still be starting: read once more a moment later.
                app.poster().post_delayed(SECOND_READOUT_DELAY_MS,
                                          [app_ptr = QPointer<Q47App>(&app)] {
                                              if (app_ptr)
                                                  app_ptr->update_compass_firmware_version();
                                          });
            });
        };
        events.succeeded = [ui, force] {
            ui.post([force](Q47App& app) {
                app.compass_left_in_bootloader_ = false;
                // The compass runs its application again: back to the normal connection mode,
                // so the next Connect checks it and reads its settings.
                if (force && app.firmware.force_upload_var->get()) {
                    app.firmware.force_upload_var->set(false);
                    app.on_force_upload_changed();
                }
                app.firmware.firmware_status_var->set(QStringLiteral("Upload finished"));
                app.firmware.firmware_upload_progress_var->set(100);
                app.firmware.firmware_verify_progress_var->set(100);
                if (app.firmware.start_update_button)
                    app.firmware.start_update_button->setEnabled(true);
                if (app.firmware.select_firmware_button)
                    app.firmware.select_firmware_button->setEnabled(true);
                app.dialogs().show_info(QStringLiteral("Ready"),
                                        QStringLiteral("Upload finished."));
            });
        };
        // Whether the failed run left the compass to a force upload: its restore asks nothing.
        auto left_in_bootloader = std::make_shared<bool>(false);
        events.failed = [ui, left_in_bootloader](const FirmwareRunFailure& failure) {
            *left_in_bootloader = failure.left_in_bootloader;
            QString message = QString::fromStdString(failure.message);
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
            ui.post([message, left = failure.left_in_bootloader](Q47App& app) {
                app.compass_left_in_bootloader_ = left;
                app.firmware.firmware_status_var->set(QStringLiteral("Firmware update failed"));
                if (app.firmware.start_update_button)
                    app.firmware.start_update_button->setEnabled(true);
                if (app.firmware.select_firmware_button)
                    app.firmware.select_firmware_button->setEnabled(true);
                app.dialogs().show_error(QStringLiteral("Error"), message);
            });
        };
        // The restore after a failure ends with its outcome on the status line, not with
        // "Reconnecting to application firmware..." left standing.
        events.restored_after_failure = [ui, left_in_bootloader](bool answered) {
            const QString status =
                *left_in_bootloader ? QStringLiteral("Firmware update failed - use Force upload")
                : answered          ? QStringLiteral("Firmware update failed - compass reconnected")
                          : QStringLiteral("Firmware update failed - compass not answering");
            ui.post([status](Q47App& app) { app.firmware.firmware_status_var->set(status); });
        };

        // The run reports its own ending, success or failure, through the events.
        run_firmware_update(core.link, image, force, force_baud, events);
        // The run, its post-failure restore included, has let go of the port.
        return [](Q47App& app) {
            // A restore that found no port has closed the old one: the header and the
            // indicator must not go on claiming the connection Connect made.
            if (!app.link().port_is_open()) {
                app.header.connected_info_var->set(QStringLiteral("Not connected"));
                app.set_connection_indicator(false);
            }
            app.unlock_port_controls_after_run();
        };
    };
    task.not_started = [](Q47App& app) {
        // No thread, no run: everything held off for it comes back, and the user is told.
        if (app.firmware.start_update_button) app.firmware.start_update_button->setEnabled(true);
        if (app.firmware.select_firmware_button)
            app.firmware.select_firmware_button->setEnabled(true);
        app.unlock_port_controls_after_run();
        app.dialogs().show_error(QStringLiteral("Error"),
                                 QStringLiteral("The firmware update could not be started"));
    };
    run_device_task(std::move(task));
}

void Q47App::lock_port_controls_for_run() {
    ++firmware_runs_;
    firmware_run_active_ = true;
    hold_port_controls();
}

void Q47App::unlock_port_controls_after_run() {
    if (firmware_runs_ > 0) --firmware_runs_;
    if (firmware_runs_ == 0) firmware_run_active_ = false;
    release_port_controls();
}

}  // namespace q47
