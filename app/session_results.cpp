// Where the device session's results meet the window: each signal of the session connected to
// what shows it (the GPS and firmware pages take their own transfers' events), the presence
// checks' endings, and the boxes and log lines of failed operations.
#include <QPushButton>
#include <utility>

#include "app/gps_page.h"
#include "app/q47_app.h"
#include "app/window_texts.h"

namespace q47 {

void Q47App::connect_session() {
    DeviceSession* s = session_;
    connect(s, &DeviceSession::operations_changed, this, &Q47App::apply_session_state);
    connect(s, &DeviceSession::presence_checked, this, &Q47App::on_presence_checked);
    connect(s, &DeviceSession::settings_read, this, &Q47App::on_settings_read);
    connect(s, &DeviceSession::settings_written, this, &Q47App::on_settings_written);
    connect(s, &DeviceSession::version_read, this, &Q47App::show_compass_version);
    connect(s, &DeviceSession::progress, this, &Q47App::on_progress);
    connect(s, &DeviceSession::firmware_started, this, &Q47App::on_firmware_started);
    connect(s, &DeviceSession::firmware_compass_version, this,
            &Q47App::on_firmware_compass_version);
    connect(s, &DeviceSession::firmware_failed, this, &Q47App::on_firmware_failed);
    connect(s, &DeviceSession::firmware_restored, this, &Q47App::on_firmware_restored);
    connect(s, &DeviceSession::firmware_ended, this, &Q47App::on_firmware_ended);
    connect(s, &DeviceSession::failed, this, &Q47App::on_failed);
    connect(s, &DeviceSession::connection_lost, this, &Q47App::connection_lost);
    connect(s, &DeviceSession::header_status, this,
            [this](const QString& text) { header_.connected_info_var->set(text); });
}

void Q47App::on_presence_checked(DeviceSession::State purpose, Presence presence) {
    if (purpose == DeviceSession::State::Connecting) {
        connect_checked(presence);
    } else {
        gps_page_->upload_presence_checked(presence);
    }
}

void Q47App::on_progress(DeviceSession::State operation, std::size_t done, std::size_t total) {
    const int percent = total == 0 ? 0 : static_cast<int>(done * 100 / total);
    if (operation == DeviceSession::State::GpsSlotWrite)
        gps_page_->show_progress(percent);
    else
        header_.settings_progress_var->set(percent);
}

QString Q47App::failure_box_text(const DeviceFailure& failure) {
    // The system's text ("read failed on /dev/ttyUSB0: Input/output error") says what broke, not
    // what to do; it stays in the log line.
    if (failure.kind == DeviceFailure::Kind::device_gone) return CONNECTION_LOST_TEXT;
    return failure.message;
}

void Q47App::on_failed(DeviceSession::State operation, const DeviceFailure& failure) {
    using State = DeviceSession::State;
    // The box first, then the log line under the operation's prefix, then what the operation's
    // page shows of its ending.
    QString box = failure_box_text(failure);
    // Failed only because the user closed the port under it: "Serial port is not open" would say
    // nothing the user does not know.
    const bool stopped_by_user = std::exchange(transfer_stopped_by_disconnect_, false) &&
                                 !session_->port_is_open() &&
                                 failure.kind != DeviceFailure::Kind::device_gone;
    QString prefix;
    switch (operation) {
        case State::WritingSettings:
            prefix = QStringLiteral("WRITE ALL error: ");
            break;
        case State::GpsDownload:
            prefix = QStringLiteral("GPS download error: ");
            break;
        case State::GpsUpload:
            // A missing acknowledgement mostly means the compass is gone from the port; the log
            // keeps the failure's own text. Once bytes were written, the box says the compass
            // holds a mix and how to finish.
            if (stopped_by_user)
                box = GpsPage::STOPPED_BY_DISCONNECT_TEXT;
            else if (failure.kind == DeviceFailure::Kind::not_acknowledged)
                box =
                    QStringLiteral("No active serial port selected") + GpsPage::COMPASS_SILENT_STEP;
            if (failure.partly_written)
                box += GpsPage::PARTLY_WRITTEN_NOTE + GpsPage::UPLOAD_AGAIN_STEP;
            prefix = QStringLiteral("GPS upload error: ");
            break;
        case State::GpsSlotWrite:
            if (stopped_by_user) box = GpsPage::STOPPED_BY_DISCONNECT_TEXT;
            if (failure.partly_written)
                box += GpsPage::PARTLY_WRITTEN_NOTE + GpsPage::SLOT_AGAIN_STEP;
            prefix = QStringLiteral("GPS slot write error: ");
            break;
        default:
            break;
    }
    dialogs_->show_error(QStringLiteral("Error"), box);
    if (!prefix.isEmpty()) log(prefix + failure.message);
    if (operation == State::ReadingSettings || operation == State::WritingSettings)
        header_.settings_progress_var->set(0);
    if (operation == State::GpsUpload || operation == State::GpsSlotWrite)
        gps_page_->show_failed(operation, failure);
}

}  // namespace q47
