// Connecting and disconnecting, the port list, the connection indicator, tab changes, and the log
// and firmware status line that every part writes to.
#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTabWidget>
#include <algorithm>

#include "app/bound_widgets.h"
#include "app/connection_dot.h"
#include "app/firmware_page.h"
#include "app/gps_page.h"
#include "app/q47_app.h"
#include "app/window_texts.h"
#include "app/settings_page.h"
#include "link/protocol.h"

namespace q47 {

void Q47App::log(const QString& msg) {
    session_->log().log(msg.toStdString());
}

void Q47App::update_status(const QString& text) {
    log(text);
    poster().post([app = QPointer<Q47App>(this), text] {
        if (app) app->firmware_page_->show_status(text);
    });
}

void Q47App::set_connection_indicator(bool connected) {
    if (header_.connection_dot) header_.connection_dot->set_connected(connected);
}

std::optional<QStringList> Q47App::list_port_names() {
    try {
        QStringList ports;
        for (const auto& name : session_->facility().list_ports())
            ports << QString::fromStdString(name);
        return ports;
    } catch (const std::exception& e) {
        log(QStringLiteral("Warning listing serial ports: ") + QString::fromStdString(e.what()));
        return std::nullopt;
    }
}

void Q47App::choose_first_port_if_gone(const QStringList& ports) {
    if (!ports.isEmpty() && !ports.contains(header_.port_var->get()))
        header_.port_var->set(ports.front());
}

void Q47App::load_ports() {
    // A listing that fails shows as no port present.
    const QStringList ports = list_port_names().value_or(QStringList{});
    header_.port_combo->set_choices(ports);
    choose_first_port_if_gone(ports);
}

void Q47App::on_tab_changed(int index) {
    if (!tabs_ || index < 0 || index >= tabs_->count()) return;
    const QString title = tabs_->tabText(index);
    if (title == QStringLiteral("Compass Settings") || title == QStringLiteral("Update Firmware"))
        start_version_readout();
}

void Q47App::choose_port(const QString& name) { header_.port_var->set(name); }

void Q47App::connect_port() {
    const QString port = header_.port_var->get();
    if (port.isEmpty()) {
        dialogs_->show_warning(QStringLiteral("Warning"),
                               QStringLiteral("Please select a serial port first"));
        return;
    }
    // Force mode sends nothing to the compass, so no read follows.
    settings_page_->begin_connection(!firmware_page_->force_upload());
    try {
        const bool force = firmware_page_->force_upload();
        const int baud = force ? firmware_page_->get_force_upload_baudrate() : APP_BAUDRATE;
        session_->open_port(port.toStdString(), baud);

        if (force) {
            // The compass may have no working firmware: nothing is sent to it.
            header_.connected_info_var->set(QStringLiteral("Connected to %1").arg(port));
            set_connection_indicator(true);
            connection_shown_ = true;
            apply_session_state();
            firmware_page_->show_status(
                QStringLiteral("Connected in force upload mode @ %1").arg(baud));
            set_compass_version_text();
            log(QStringLiteral("Force upload connection opened on %1 @ %2").arg(port).arg(baud));
            return;
        }

        // The presence check waits up to half a second for a silent compass: on the session's
        // worker, with the controls that reach the compass held meanwhile (the session is
        // Connecting), so the window stays live. The tab's values count as being read from here
        // on: the read follows an answer and would replace whatever were put in the tab
        // meanwhile.
        if (!session_->check_presence(DeviceSession::State::Connecting)) connect_checked(Presence::silent);
    } catch (const std::exception& e) {
        // The header keeps its text; the handle and the port name keep what they held.
        set_connection_indicator(false);
        dialogs_->show_error(QStringLiteral("Error"),
                             QString::fromStdString(e.what()) + OPEN_FAILED_STEP);
    }
}

void Q47App::connect_checked(Presence presence) {
    if (presence != Presence::answered) {
        session_->forget_port();
        header_.connected_info_var->set(QStringLiteral("No response from compass"));
        set_connection_indicator(false);
        connection_shown_ = false;
        apply_session_state();
        firmware_page_->show_status(QStringLiteral("No response from compass"));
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
    const QString port = QString::fromStdString(session_->port_name().value_or(""));
    header_.connected_info_var->set(QStringLiteral("Connected to %1").arg(port));
    set_connection_indicator(true);
    connection_shown_ = true;
    apply_session_state();
    // A silence from before no longer stands once the compass has answered.
    gps_page_->compass_answered();
    read_all_settings();
    // A file chosen before stays chosen: the line says so instead of asking for one.
    firmware_page_->show_status(firmware_page_->firmware_selected()
                                    ? QStringLiteral("Firmware file selected")
                                    : QStringLiteral("Connected – select a firmware file"));
    start_version_readout();
    post_delayed(SECOND_READOUT_DELAY_MS, [](Q47App& app) { app.start_version_readout(); });
}

void Q47App::show_not_connected() {
    header_.connected_info_var->set(QStringLiteral("Not connected"));
    set_connection_indicator(false);
    connection_shown_ = false;
    apply_session_state();
    firmware_page_->show_status(QStringLiteral("Not connected"));
    set_compass_version_text();
}

void Q47App::connection_lost(const QString& port, const QString& why) {
    log(QStringLiteral("Connection lost on %1: %2").arg(port, why));
    // A firmware run restores its own connection (its failure box says the link was lost); a
    // port that is no longer the window's (a reconnect has replaced it) is not the connection
    // shown.
    if (firmware_run_active()) {
        link_lost_during_run_ = true;
        return;
    }
    const auto current = session_->link().ser();
    if (!current || !current->is_open() || QString::fromStdString(current->name()) != port)
        return;
    session_->close_port();
    show_not_connected();
    // An operation that reports its own failure shows the lost link in its box (with what it
    // had written); any other time (idle, a settings read, a version readout) the box is here.
    using State = DeviceSession::State;
    for (const State reporting : {State::Connecting, State::CheckingCompass, State::WritingSettings,
                                  State::GpsDownload, State::GpsUpload, State::GpsSlotWrite})
        if (session_->has_pending(reporting)) return;
    dialogs_->show_error(QStringLiteral("Error"), CONNECTION_LOST_TEXT);
}

void Q47App::disconnect_port() {
    if (!confirm_stop_transfer()) return;
    transfer_stopped_by_disconnect_ = session_->has_pending(DeviceSession::State::GpsUpload) ||
                                      session_->has_pending(DeviceSession::State::GpsSlotWrite);
    // The closed handle and the port name stay; a running operation is not waited for.
    session_->close_port();
    show_not_connected();
    set_software_version_text();
    firmware_page_->show_progress(0, 0);
    gps_page_->show_progress(0);
    header_.settings_progress_var->set(0);
}

bool Q47App::firmware_run_active() const {
    return session_->has_pending(DeviceSession::State::FirmwareUpdate);
}

void Q47App::apply_session_state() {
    using State = DeviceSession::State;
    const DeviceSession& s = *session_;
    // Connect's presence check and a firmware run own the port, or wait for it: nothing else
    // may reach the compass meanwhile, nor may the connection change under them.
    const bool held = s.has_pending(State::Connecting) || s.has_pending(State::FirmwareUpdate);
    const bool run = s.has_pending(State::FirmwareUpdate);
    // The upload holds its own button from its presence check to its end.
    const bool uploading = s.has_pending(State::CheckingCompass) || s.has_pending(State::GpsUpload);
    const std::pair<QWidget*, bool> controls[] = {
        {header_.connect_button, !held},
        {header_.disconnect_button, !held},
        {header_.write_all_button, !held},
    };
    std::vector<std::pair<QWidget*, bool>> all(std::begin(controls), std::end(controls));
    if (firmware_page_) {
        const auto firmware_controls =
            firmware_page_->device_controls(held, run, connection_shown_);
        all.insert(all.end(), firmware_controls.begin(), firmware_controls.end());
    }
    const auto gps_controls = gps_page_ ? gps_page_->device_controls(held, uploading)
                                        : std::vector<std::pair<QWidget*, bool>>{};
    all.insert(all.begin() + 3, gps_controls.begin(), gps_controls.end());
    QWidget* const had_focus = QApplication::focusWidget();
    for (const auto& [control, enabled] : all) {
        if (!control) continue;
        if (control == had_focus && control->isEnabled() && !enabled) focus_before_hold_ = control;
        control->setEnabled(enabled);
    }
    // The toolkit moved the focus on from each control it disabled: remember where it came to
    // rest, and once the held control is back, so is the focus (unless the user has moved it).
    if (focus_before_hold_ == had_focus && had_focus && !had_focus->isEnabled())
        focus_moved_to_ = QApplication::focusWidget();
    if (focus_before_hold_ && focus_before_hold_->isEnabled()) {
        if (QApplication::focusWidget() == focus_moved_to_)
            focus_before_hold_->setFocus(Qt::OtherFocusReason);
        focus_before_hold_ = nullptr;
        focus_moved_to_ = nullptr;
    }

    // Reads and writes of the settings, and a slot write, take seconds with nothing else moving
    // on screen: the page shows the busy cursor. Connect's check counts as the read it leads to.
    const bool settings_busy = s.has_pending(State::Connecting) ||
                               s.has_pending(State::ReadingSettings) ||
                               s.has_pending(State::WritingSettings);
    const std::pair<QWidget*, bool> pages[] = {
        {settings_page_, settings_busy},
        {gps_page_, s.has_pending(State::GpsSlotWrite)},
    };
    for (const auto& [page, busy] : pages) {
        if (!page) continue;
        if (busy)
            page->setCursor(Qt::BusyCursor);
        else
            page->unsetCursor();
    }
}

}  // namespace q47
