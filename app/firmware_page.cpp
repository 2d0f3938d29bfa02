// The "Update Firmware" page: its four cards and controls, the choice of a firmware file (read by
// firmware/firmware_file.h), the force-upload check box, and the update run, which the page asks
// of the device session: the checks and the confirmation on the UI thread, the run on the
// session's worker (firmware/firmware_update.h does every step), and each event of the run shown
// on the page. While the session has the run, every control that would reach the compass is
// disabled (the window's apply_session_state), so no click can leave the UI thread waiting for
// the port.
#include "app/firmware_page.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <exception>
#include <optional>
#include <utility>

#include "app/bound_widgets.h"
#include "app/card_controls.h"
#include "app/connect_first.h"
#include "app/device_session.h"
#include "app/observable.h"
#include "app/styles.h"
#include "app/user_dialogs.h"
#include "firmware/bootloader_entry.h"
#include "firmware/firmware_file.h"
#include "link/serial_port.h"
#include "settings/settings_io.h"

namespace q47 {

namespace {

// A row of controls on a Card frame that spans the card; space_below separates it from the next.
QHBoxLayout* card_row(QGroupBox* card, int space_below) {
    QHBoxLayout* row = card_layout<QHBoxLayout>(add_card_content(card));
    if (space_below > 0) static_cast<QVBoxLayout*>(card->layout())->addSpacing(space_below);
    return row;
}

QLabel* value_label(StringVar* var, QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    set_style_name(label, "Status");
    bind_label(label, var);
    return label;
}

QProgressBar* green_bar(IntVar* var, QGroupBox* card, const char* name) {
    auto* bar = new QProgressBar(card);
    bar->setObjectName(QLatin1String(name));
    set_style_name(bar, "Green");
    bar->setOrientation(Qt::Horizontal);
    bar->setTextVisible(false);
    bar->setFixedHeight(18);
    bind_progress(bar, var);
    card->layout()->addWidget(bar);
    return bar;
}

}  // namespace

FirmwarePage::FirmwarePage(DeviceSession& session, UserDialogs& dialogs, QWidget* parent)
    : QFrame(parent), session_(session), dialogs_(dialogs) {
    set_style_name(this, "App");
    setObjectName(QStringLiteral("firmwarePage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);

    firmware_file_var_ = new StringVar({}, this);
    firmware_status_var_ = new StringVar(QStringLiteral("Not connected"), this);
    firmware_file_size_var_ = new StringVar(QStringLiteral("File size   --"), this);
    firmware_file_version_var_ = new StringVar(
        QStringLiteral("Firmware version   ") + QString::fromLatin1(VERSION_NOT_READ), this);
    compass_firmware_version_var_ = new StringVar(
        QStringLiteral("Current compass version ") + QString::fromLatin1(VERSION_NOT_READ), this);
    firmware_upload_progress_var_ = new IntVar(0, this);
    firmware_verify_progress_var_ = new IntVar(0, this);
    force_upload_var_ = new BoolVar(false, this);
    force_upload_mode_var_ = new StringVar(FORCE_UPLOAD_MODE_IR, this);
    firmware_status_var_->on_change(this,
                                    [this](const QString& text) { emit status_changed(text); });

    build();

    // The session's events of a run.
    connect(&session_, &DeviceSession::firmware_status, this, &FirmwarePage::show_status);
    connect(&session_, &DeviceSession::firmware_upload_progress, this,
            &FirmwarePage::show_upload_progress);
    connect(&session_, &DeviceSession::firmware_verify_progress, this,
            [this](int percent) { firmware_verify_progress_var_->set(percent); });
    // From the erase until the read-back the compass has no whole program: the status says so for
    // as long as the blocks are written.
    connect(&session_, &DeviceSession::firmware_writing, this, [this] {
        show_status(QStringLiteral("Writing firmware... do not disconnect the compass"));
    });
    connect(&session_, &DeviceSession::firmware_succeeded, this,
            &FirmwarePage::on_firmware_succeeded);
}

void FirmwarePage::log(const QString& message) {
    session_.log().log(message.toStdString());
}

std::vector<std::pair<QWidget*, bool>> FirmwarePage::device_controls(bool held, bool run,
                                                                     bool connection_shown) const {
    return {
        {force_upload_check_, !held},
        {start_update_button_, !run},
        {select_firmware_button_, connection_shown && !run},
    };
}

std::vector<std::pair<QWidget*, const char*>> FirmwarePage::tooltip_texts() const {
    return {
        {select_firmware_button_, "Select a .vff firmware file before starting an update."},
        {start_update_button_, "Start firmware upload to the compass."},
        {force_upload_check_,
         "Use when the compass has no valid firmware or normal upload cannot start."},
        {force_mode_combo_, "Choose the force-upload baudrate that matches the connection type."},
    };
}

std::vector<std::pair<QWidget*, QString>> FirmwarePage::controls_in_reading_order() const {
    return {
        {select_firmware_button_, {}},
        {start_update_button_, {}},
        {upload_progress_, QStringLiteral("Firmware upload progress")},
        {verify_progress_, QStringLiteral("Firmware verify progress")},
        {force_upload_check_, {}},
        {force_mode_combo_, QStringLiteral("Force upload mode")},
    };
}

void FirmwarePage::build() {
    auto* page = static_cast<QVBoxLayout*>(this->layout());
    page->setSpacing(0);
    auto place = [page](QGroupBox* card) {
        page->addWidget(card);
        page->addSpacing(8);
    };

    // 1. The file choice and the three version/size texts.
    QGroupBox* select_card = add_card(this, QStringLiteral("Select firmware file"));
    select_card->setObjectName(QStringLiteral("firmwareFileCard"));
    QHBoxLayout* file_row = card_row(select_card, 8);
    select_firmware_button_ = new QPushButton(QStringLiteral("Select firmware file"));
    select_firmware_button_->setObjectName(QStringLiteral("selectFirmwareButton"));
    select_firmware_button_->setEnabled(false);  // enabled by Connect
    file_row->addWidget(select_firmware_button_);
    file_row->addSpacing(10);
    auto* file_label = value_label(firmware_file_var_, select_card, "firmwareFileLabel");
    // A long path is cut at the card's edge instead of widening the window.
    file_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    file_row->addWidget(file_label, 1);
    QHBoxLayout* info_row = card_row(select_card, 0);
    info_row->addWidget(value_label(firmware_file_size_var_, select_card, "firmwareFileSizeLabel"));
    info_row->addSpacing(20);
    info_row->addWidget(
        value_label(firmware_file_version_var_, select_card, "firmwareFileVersionLabel"));
    info_row->addSpacing(20);
    info_row->addWidget(
        value_label(compass_firmware_version_var_, select_card, "compassVersionLabel"));
    info_row->addStretch(1);
    place(select_card);

    // 2. Start, the status line and the upload bar.
    QGroupBox* upload_card = add_card(this, QStringLiteral("Upload firmware file"));
    upload_card->setObjectName(QStringLiteral("firmwareUploadCard"));
    QHBoxLayout* start_row = card_row(upload_card, 8);
    start_update_button_ = new QPushButton(QStringLiteral("Start firmware update"));
    start_update_button_->setObjectName(QStringLiteral("startUpdateButton"));
    start_row->addWidget(start_update_button_);
    start_row->addSpacing(10);
    start_row->addWidget(value_label(firmware_status_var_, upload_card, "firmwareStatusLabel"), 1);
    upload_progress_ =
        green_bar(firmware_upload_progress_var_, upload_card, "firmwareUploadProgress");
    place(upload_card);

    // 3. The verify bar.
    QGroupBox* verify_card = add_card(this, QStringLiteral("Verify firmware"));
    verify_card->setObjectName(QStringLiteral("firmwareVerifyCard"));
    verify_progress_ =
        green_bar(firmware_verify_progress_var_, verify_card, "firmwareVerifyProgress");
    place(verify_card);

    // 4. Force upload: the check box, the mode box and the note.
    QGroupBox* misc_card = add_card(this, QStringLiteral("Miscellaneous"));
    misc_card->setObjectName(QStringLiteral("firmwareMiscellaneousCard"));
    QHBoxLayout* force_row = card_row(misc_card, 8);
    force_upload_check_ = new QCheckBox(QStringLiteral("Force upload"));
    force_upload_check_->setObjectName(QStringLiteral("forceUploadCheck"));
    style_choice_button(force_upload_check_);
    force_upload_check_->setChecked(force_upload_var_->get());
    force_row->addWidget(force_upload_check_);
    force_row->addStretch(1);
    QHBoxLayout* mode_row = card_row(misc_card, 8);
    auto* mode_label = new QLabel(QStringLiteral("Force upload mode:"));
    mode_label->setObjectName(QStringLiteral("forceModeLabel"));
    set_style_name(mode_label, "Status");
    mode_row->addWidget(mode_label);
    mode_row->addSpacing(8);
    force_mode_combo_ = new VarComboBox(force_upload_mode_var_);
    force_mode_combo_->setObjectName(QStringLiteral("forceModeCombo"));
    force_mode_combo_->set_choices({FORCE_UPLOAD_MODE_IR, FORCE_UPLOAD_MODE_RF});
    force_mode_combo_->set_width_chars(28);
    force_mode_combo_->setEnabled(false);  // selectable only while force upload is ticked
    mode_row->addWidget(force_mode_combo_);
    mode_row->addStretch(1);
    force_upload_warning_label_ = add_warning_note(
        misc_card, QStringLiteral("TIP: Use Force upload only when the compass has no valid "
                                  "firmware or normal upload cannot start."));
    force_upload_warning_label_->setObjectName(QStringLiteral("forceUploadNoteLabel"));
    // The layout sizes a wrapped label's height for the card's whole width, while the note is held
    // to its wrap width: give it that width and the height of its wrapped lines outright.
    force_upload_warning_label_->setFixedWidth(force_upload_warning_label_->maximumWidth());
    force_upload_warning_label_->setMinimumHeight(
        force_upload_warning_label_->heightForWidth(force_upload_warning_label_->width()));
    misc_card->layout()->addWidget(force_upload_warning_label_);
    place(misc_card);
    page->addStretch(1);

    connect(select_firmware_button_, &QPushButton::clicked, this,
            [this] { firmware_select_file(); });
    connect(start_update_button_, &QPushButton::clicked, this, [this] { start_firmware_update(); });
    // The flag follows the user's click first, then the handler runs.
    connect(force_upload_check_, &QCheckBox::clicked, this, [this](bool checked) {
        force_upload_var_->set(checked);
        on_force_upload_changed();
    });
    force_upload_var_->on_change(force_upload_check_, [this](bool value) {
        QSignalBlocker block(force_upload_check_);
        force_upload_check_->setChecked(value);
    });
}

bool FirmwarePage::force_upload() const {
    return force_upload_var_->get();
}

int FirmwarePage::force_upload_baudrate(const QString& mode) {
    return mode == FORCE_UPLOAD_MODE_RF ? FORCE_UPLOAD_RF_BAUDRATE : APP_BAUDRATE;
}

int FirmwarePage::get_force_upload_baudrate() const {
    return force_upload_baudrate(force_upload_mode_var_->get());
}

void FirmwarePage::show_file_line(const QString& text) {
    firmware_file_var_->set(text);
}

QString FirmwarePage::status() const {
    return firmware_status_var_->get();
}

void FirmwarePage::show_status(const QString& text) {
    firmware_status_var_->set(text);
}

void FirmwarePage::show_progress(int upload_percent, int verify_percent) {
    firmware_upload_progress_var_->set(upload_percent);
    firmware_verify_progress_var_->set(verify_percent);
}

void FirmwarePage::show_upload_progress(int percent) {
    firmware_upload_progress_var_->set(percent);
}

void FirmwarePage::show_compass_version_line(const QString& text) {
    compass_firmware_version_var_->set(text);
}

void FirmwarePage::on_force_upload_changed() {
    const bool force = force_upload_var_->get();
    if (force_mode_combo_) force_mode_combo_->setEnabled(force);
    log(force ? QStringLiteral("Force upload enabled") : QStringLiteral("Force upload disabled"));
    if (force) dialogs_.show_warning(QStringLiteral("Warning"), FORCE_UPLOAD_INSTRUCTIONS);
}

void FirmwarePage::firmware_select_file() {
    if (!session_.port_is_open()) {
        dialogs_.show_warning(QStringLiteral("Warning"), CONNECT_FIRST_TEXT);
        return;
    }
    const std::optional<QString> path = dialogs_.ask_open_file(
        QStringLiteral("Open update file"),
        {{QStringLiteral("Q47 DPV firmware"), "*.vff"}, {QStringLiteral("All files"), "*.*"}});
    if (!path) return;
    FirmwareFileInfo info;
    try {
        info = parse_firmware_file_info(path->toStdString());
    } catch (const std::exception& e) {
        // A file that fails leaves the earlier selection in place.
        dialogs_.show_error(QStringLiteral("Error"), QString::fromStdString(e.what()));
        return;
    }
    const QString version = QString::fromStdString(info.version);
    firmware_decoded = std::move(info.image);
    firmware_file_var_->set(*path);
    firmware_file_size_var_->set(QStringLiteral("File size   %1").arg(info.file_size));
    firmware_file_version_var_->set(QStringLiteral("Firmware version   ") + version);
    firmware_status_var_->set(QStringLiteral("Firmware file selected"));
    firmware_upload_progress_var_->set(0);
    firmware_verify_progress_var_->set(0);
    // The window shows the file's version in its Status card and reads the compass's again.
    emit file_selected(version);
}

void FirmwarePage::start_firmware_update() {
    if (!session_.port_is_open()) {
        dialogs_.show_warning(QStringLiteral("Warning"), CONNECT_FIRST_TEXT);
        return;
    }
    if (firmware_file_var_->get().trimmed().isEmpty() || firmware_decoded.empty()) {
        dialogs_.show_warning(QStringLiteral("Warning"),
                              QStringLiteral("Select a firmware file first"));
        return;
    }
    const bool force = force_upload_var_->get();
    const QString question =
        force ? QStringLiteral(
                    "Force upload is enabled.\n\nUse this only when the compass has no "
                    "valid firmware or normal upload cannot start.\n\nContinue with "
                    "firmware update?")
              : QStringLiteral("Update firmware?");
    if (!dialogs_.ask_ok_cancel(QStringLiteral("Firmware update"), question)) return;

    // The run works on its own copy, and with the mode as it was confirmed. From here until the
    // run has ended the session has it: every control that would reach the compass is held.
    if (!session_.update_firmware(firmware_decoded, force, get_force_upload_baudrate(),
                                  firmware_file_var_->get().toStdString())) {
        // No run: nothing was held for it, and the user is told.
        dialogs_.show_error(QStringLiteral("Error"),
                            QStringLiteral("The firmware update could not be started"));
    }
}

void FirmwarePage::on_firmware_succeeded() {
    // After a force update the compass runs its application again: back to the normal
    // connection mode, so the next Connect checks it and reads its settings. (The box cannot
    // change during a run: the mode it shows is the run's.)
    if (force_upload_var_->get()) {
        force_upload_var_->set(false);
        on_force_upload_changed();
    }
    firmware_status_var_->set(QStringLiteral("Upload finished"));
    firmware_upload_progress_var_->set(100);
    firmware_verify_progress_var_->set(100);
    dialogs_.show_info(QStringLiteral("Ready"), QStringLiteral("Upload finished."));
}

void FirmwarePage::show_failed(const FirmwareRunFailure& failure, bool link_lost) {
    QString message = QString::fromStdString(failure.message);
    // The run found the compass waiting in its bootloader: the way out is the check box.
    if (failure.in_bootloader)
        message = QStringLiteral("%1: tick Force upload and start again")
                      .arg(QString::fromLatin1(COMPASS_IN_BOOTLOADER));
    // "Failed to program block ... after retries" does not say that the cable went.
    if (link_lost) message += LINK_LOST_DURING_RUN_NOTE;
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
    firmware_status_var_->set(QStringLiteral("Firmware update failed"));
    dialogs_.show_error(QStringLiteral("Error"), message);
}

void FirmwarePage::show_restored(bool compass_answered, bool left_in_bootloader) {
    // The restore after a failure ends with its outcome on the status line, not with
    // "Reconnecting to application firmware..." left standing.
    firmware_status_var_->set(
        left_in_bootloader ? QStringLiteral("Firmware update failed - use Force upload")
        : compass_answered ? QStringLiteral("Firmware update failed - compass reconnected")
                           : QStringLiteral("Firmware update failed - compass not answering"));
}

}  // namespace q47
