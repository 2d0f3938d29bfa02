// Connecting and disconnecting, the port list, the connection indicator, tab changes, and the log
// and firmware status line that every part writes to.
#include <QCheckBox>
#include <QPushButton>
#include <QTabWidget>
#include <algorithm>

#include "app/bound_widgets.h"
#include "app/connection_dot.h"
#include "app/q47_app.h"
#include "link/protocol.h"

namespace q47 {

void Q47App::log(const QString& msg) {
    core_->log.log(msg.toStdString());
}

void Q47App::update_status(const QString& text) {
    log(text);
    ui_ref().post([text](Q47App& app) { app.firmware.firmware_status_var->set(text); });
}

void Q47App::set_connection_indicator(bool connected) {
    if (header.connection_dot) header.connection_dot->set_connected(connected);
}

std::optional<QStringList> Q47App::list_port_names() {
    try {
        QStringList ports;
        for (const auto& name : core_->facility->list_ports())
            ports << QString::fromStdString(name);
        return ports;
    } catch (const std::exception& e) {
        log(QStringLiteral("Warning listing serial ports: ") + QString::fromStdString(e.what()));
        return std::nullopt;
    }
}

void Q47App::choose_first_port_if_gone(const QStringList& ports) {
    if (!ports.isEmpty() && !ports.contains(header.port_var->get()))
        header.port_var->set(ports.front());
}

void Q47App::load_ports() {
    // A listing that fails shows as no port present.
    const QStringList ports = list_port_names().value_or(QStringList{});
    header.port_combo->set_choices(ports);
    choose_first_port_if_gone(ports);
}

void Q47App::on_tab_changed(int index) {
    if (!notebook || index < 0 || index >= notebook->count()) return;
    const QString title = notebook->tabText(index);
    if (title == QStringLiteral("Compass Settings") || title == QStringLiteral("Update Firmware"))
        update_compass_firmware_version();
}

int Q47App::get_force_upload_baudrate() const {
    return firmware.force_upload_mode_var->get() == FORCE_UPLOAD_MODE_RF ? FORCE_UPLOAD_RF_BAUDRATE
                                                                         : APP_BAUDRATE;
}

void Q47App::connect_port() {
    const QString port = header.port_var->get();
    if (port.isEmpty()) {
        dialogs_->show_warning(QStringLiteral("Warning"),
                               QStringLiteral("Please select a serial port first"));
        return;
    }
    // Values opened from a file and not yet written: the read would replace them unasked.
    keep_file_values_at_read.reset();
    if (settings_file_unwritten && !firmware.force_upload_var->get()) {
        keep_file_values_at_read = dialogs_->ask_yes_no(QStringLiteral("Settings file"),
                                                        KEEP_FILE_VALUES_QUESTION);
        if (!*keep_file_values_at_read) settings_file_unwritten = false;
    }
    Link& link = core_->link;
    // A settings file is made only from a read of the compass connected now.
    ++connects_made;
    settings_read_since_connect.reset();
    // A Connect is the user's own step: what follows it may talk to the compass again.
    compass_left_in_bootloader_ = false;
    try {
        link.close_serial_safely();
        const bool force = firmware.force_upload_var->get();
        const int baud = force ? get_force_upload_baudrate() : APP_BAUDRATE;
        std::shared_ptr<SerialPort> handle = link.open_serial(port.toStdString(), baud);
        link.set_ser(handle);
        link.set_connected_port_name(port.toStdString());

        if (force) {
            // The compass may have no working firmware: nothing is sent to it.
            header.connected_info_var->set(QStringLiteral("Connected to %1").arg(port));
            set_connection_indicator(true);
            if (firmware.select_firmware_button) firmware.select_firmware_button->setEnabled(true);
            firmware.firmware_status_var->set(
                QStringLiteral("Connected in force upload mode @ %1").arg(baud));
            set_compass_version_text();
            log(QStringLiteral("Force upload connection opened on %1 @ %2").arg(port).arg(baud));
            return;
        }

        // The presence check waits up to half a second for a silent compass: on a worker, with
        // the controls that reach the compass held meanwhile, so the window stays live. The tab's
        // values count as being read from here on: the read follows an answer and would replace
        // whatever were put in the tab meanwhile.
        hold_port_controls();
        ++settings_reads_running;
        update_settings_busy_cursor();
        DeviceTask check;
        check.work = [](AppCore& core, const UiRef&) -> UiTask {
            const Presence presence = compass_presence_probe(core.link);
            return [presence](Q47App& app) { app.connect_checked(presence); };
        };
        const UiTask check_ended = [](Q47App& app) {
            app.release_port_controls();
            --app.settings_reads_running;
            app.update_settings_busy_cursor();
        };
        check.last = check_ended;
        check.not_started = [check_ended](Q47App& app) {
            check_ended(app);
            app.connect_checked(Presence::silent);
        };
        run_device_task(std::move(check));
    } catch (const std::exception& e) {
        // The header keeps its text; the handle and the port name keep what they held.
        set_connection_indicator(false);
        dialogs_->show_error(QStringLiteral("Error"), QString::fromStdString(e.what()));
    }
}

void Q47App::connect_checked(Presence presence) {
    Link& link = core_->link;
    if (presence != Presence::answered) {
        link.close_serial_safely();
        link.set_ser(nullptr);
        link.set_connected_port_name(std::nullopt);
        header.connected_info_var->set(QStringLiteral("No response from compass"));
        set_connection_indicator(false);
        if (firmware.select_firmware_button) firmware.select_firmware_button->setEnabled(false);
        firmware.firmware_status_var->set(QStringLiteral("No response from compass"));
        set_compass_version_text();
        // A compass that a failed update left in its bootloader answers no application frame:
        // the box says how to reach it instead of only that it is silent.
        dialogs_->show_warning(
            QStringLiteral("Connection failed"),
            presence == Presence::in_bootloader
                ? QStringLiteral("The compass is waiting in its bootloader: tick Force upload and "
                                 "start the update")
                : QStringLiteral("Connection failed – no response from compass\n"
                                 "If a firmware update failed, switch the compass off and follow "
                                 "the Force upload steps."));
        return;
    }
    const QString port = QString::fromStdString(link.connected_port_name().value_or(""));
    header.connected_info_var->set(QStringLiteral("Connected to %1").arg(port));
    set_connection_indicator(true);
    if (firmware.select_firmware_button) firmware.select_firmware_button->setEnabled(true);
    // A silence from before no longer stands once the compass has answered.
    if (gps.gps_status_var->get() == QStringLiteral("Compass not responding"))
        gps.gps_status_var->set(QString());
    read_all_settings();
    // A file chosen before stays chosen: the line says so instead of asking for one.
    firmware.firmware_status_var->set(firmware_decoded.empty()
                                          ? QStringLiteral("Connected – select a firmware file")
                                          : QStringLiteral("Firmware file selected"));
    update_compass_firmware_version();
    ui_ref().poster->post_delayed(SECOND_READOUT_DELAY_MS, [app = QPointer<Q47App>(this)] {
        if (app) app->update_compass_firmware_version();
    });
}

void Q47App::show_not_connected() {
    header.connected_info_var->set(QStringLiteral("Not connected"));
    set_connection_indicator(false);
    if (firmware.select_firmware_button) firmware.select_firmware_button->setEnabled(false);
    firmware.firmware_status_var->set(QStringLiteral("Not connected"));
    set_compass_version_text();
}

void Q47App::connection_lost(const QString& port, const QString& why) {
    log(QStringLiteral("Connection lost on %1: %2").arg(port, why));
    // A firmware run restores its own connection; a port that is no longer the window's (a
    // reconnect has replaced it) is not the connection shown.
    if (firmware_run_active()) return;
    const auto current = core_->link.ser();
    if (!current || QString::fromStdString(current->name()) != port) return;
    core_->link.close_serial_safely();
    show_not_connected();
}

void Q47App::disconnect_port() {
    if (!confirm_stop_transfer()) return;
    // The closed handle and the port name stay; running workers are not waited for.
    core_->link.close_serial_safely();
    show_not_connected();
    set_software_version_text();
    firmware.firmware_upload_progress_var->set(0);
    firmware.firmware_verify_progress_var->set(0);
    gps.gps_upload_progress_var->set(0);
}

void Q47App::hold_port_controls() {
    if (port_holds_++ > 0) return;  // already held for an earlier step
    held_controls_.clear();
    QWidget* const controls[] = {header.connect_button,      header.disconnect_button,
                                 header.write_all_button,    gps.gps_download_button,
                                 gps.gps_upload_file_button, gps.gps_write_button,
                                 firmware.force_upload_check};
    for (QWidget* control : controls) {
        if (!control) continue;
        held_controls_.emplace_back(control, control->isEnabled());
        control->setEnabled(false);
    }
}

void Q47App::release_port_controls() {
    if (port_holds_ > 0) --port_holds_;
    if (port_holds_ > 0) return;
    for (const auto& [widget, was_enabled] : held_controls_)
        if (widget) widget->setEnabled(was_enabled);
    held_controls_.clear();
}

void Q47App::set_port_control_enabled(QWidget* control, bool enabled) {
    if (!control) return;
    for (auto& [widget, was_enabled] : held_controls_) {
        if (widget == control) {
            was_enabled = enabled;  // applied when the hold ends
            return;
        }
    }
    control->setEnabled(enabled);
}

}  // namespace q47
