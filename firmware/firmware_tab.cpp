// The "Update Firmware" tab of the desktop app: four cards (file choice, upload, verify,
// force-upload options), the choice of a firmware file and the force-upload check box. The update
// run itself is started in app/firmware_ops.cpp; the firmware file is read by firmware_file.h.
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/bound_widgets.h"
#include "app/card_controls.h"
#include "app/connect_first.h"
#include "app/q47_app.h"
#include "app/styles.h"
#include "firmware/firmware_file.h"

namespace q47 {

// Has to run before build_firmware_tab, which hands these pointers to the widgets and reads
// force_upload_var's value; until then they are null. The size and version texts carry their
// caption inside the value, so whoever sets one later must write the whole text again, caption
// included, as firmware_select_file does.
void FirmwareTabUi::create_values(QObject* owner) {
    firmware_file_var = new StringVar({}, owner);
    firmware_status_var = new StringVar(QStringLiteral("Not connected"), owner);
    firmware_file_size_var = new StringVar(QStringLiteral("File size   --"), owner);
    firmware_file_version_var = new StringVar(
        QStringLiteral("Firmware version   ") + QString::fromLatin1(VERSION_NOT_READ), owner);
    compass_firmware_version_var = new StringVar(
        QStringLiteral("Current compass version ") + QString::fromLatin1(VERSION_NOT_READ), owner);
    firmware_upload_progress_var = new IntVar(0, owner);
    firmware_verify_progress_var = new IntVar(0, owner);
    force_upload_var = new BoolVar(false, owner);
    // One of the two entries build_firmware_tab gives the mode box, so the box has a matching
    // choice from the start.
    force_upload_mode_var = new StringVar(Q47App::FORCE_UPLOAD_MODE_IR, owner);
}

namespace {

// A row of controls on a Card frame that spans the card; space_below separates it from the next.
QHBoxLayout* card_row(QGroupBox* card, int space_below) {
    // The row goes into the card first and the gap is appended after it, so rows have to be
    // requested in top-to-bottom order. The cast is unchecked: the card's layout must be a
    // QVBoxLayout. With space_below 0 no gap is added.
    QHBoxLayout* row = card_row_layout(add_card_content(card));
    if (space_below > 0) static_cast<QVBoxLayout*>(card->layout())->addSpacing(space_below);
    return row;
}

// Ties a new label to var, so later code changes the shown text by setting var and leaves the
// label alone. The label is not placed in a layout here; the caller adds it to its row.
QLabel* value_label(StringVar* var, QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    set_style_name(label, "Status");
    bind_label(label, var);
    return label;
}

// Unlike value_label, this also appends the bar to the card's layout, so the call itself decides
// its position. No range is set here; Qt's default of 0 to 100 fits the percentages an update run
// reports, so 50 fills half the bar.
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

// Builds the cards from top to bottom, since each place() appends to the page, and connects the
// signals last, when every control they use exists. Needs the values from create_values and a
// firmware_tab whose layout is a QVBoxLayout, as the cast below is unchecked.
void Q47App::build_firmware_tab() {
    auto* page = static_cast<QVBoxLayout*>(firmware_tab->layout());
    // With the layout's own spacing at 0, the explicit gaps are the only ones: exactly 8 pixels
    // after each card.
    page->setSpacing(0);
    auto place = [page](QGroupBox* card) {
        page->addWidget(card);
        page->addSpacing(8);
    };

    // 1. The file choice and the three version/size texts.
    QGroupBox* select_card = add_card(firmware_tab, QStringLiteral("Select firmware file"));
    select_card->setObjectName(QStringLiteral("firmwareFileCard"));
    QHBoxLayout* file_row = card_row(select_card, 8);
    firmware.select_firmware_button = new QPushButton(QStringLiteral("Select firmware file"));
    firmware.select_firmware_button->setObjectName(QStringLiteral("selectFirmwareButton"));
    firmware.select_firmware_button->setEnabled(false);  // enabled by Connect
    file_row->addWidget(firmware.select_firmware_button);
    file_row->addSpacing(10);
    auto* file_label = value_label(firmware.firmware_file_var, select_card, "firmwareFileLabel");
    // A long path is cut at the card's edge instead of widening the window.
    file_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The stretch of 1 hands the label all the width the button leaves; with its size hint
    // ignored, this is what gives it room at all.
    file_row->addWidget(file_label, 1);
    QHBoxLayout* info_row = card_row(select_card, 0);
    info_row->addWidget(
        value_label(firmware.firmware_file_size_var, select_card, "firmwareFileSizeLabel"));
    info_row->addSpacing(20);
    info_row->addWidget(
        value_label(firmware.firmware_file_version_var, select_card, "firmwareFileVersionLabel"));
    info_row->addSpacing(20);
    info_row->addWidget(
        value_label(firmware.compass_firmware_version_var, select_card, "compassVersionLabel"));
    // Takes up the spare width, so the three texts stay together at the left.
    info_row->addStretch(1);
    place(select_card);

    // 2. Start, the status line and the upload bar.
    QGroupBox* upload_card = add_card(firmware_tab, QStringLiteral("Upload firmware file"));
    upload_card->setObjectName(QStringLiteral("firmwareUploadCard"));
    QHBoxLayout* start_row = card_row(upload_card, 8);
    firmware.start_update_button = new QPushButton(QStringLiteral("Start firmware update"));
    firmware.start_update_button->setObjectName(QStringLiteral("startUpdateButton"));
    start_row->addWidget(firmware.start_update_button);
    start_row->addSpacing(10);
    start_row->addWidget(
        value_label(firmware.firmware_status_var, upload_card, "firmwareStatusLabel"), 1);
    firmware.upload_progress =
        green_bar(firmware.firmware_upload_progress_var, upload_card, "firmwareUploadProgress");
    place(upload_card);

    // 3. The verify bar.
    QGroupBox* verify_card = add_card(firmware_tab, QStringLiteral("Verify firmware"));
    verify_card->setObjectName(QStringLiteral("firmwareVerifyCard"));
    firmware.verify_progress =
        green_bar(firmware.firmware_verify_progress_var, verify_card, "firmwareVerifyProgress");
    place(verify_card);

    // 4. Force upload: the check box, the mode box and the note.
    QGroupBox* misc_card = add_card(firmware_tab, QStringLiteral("Miscellaneous"));
    misc_card->setObjectName(QStringLiteral("firmwareMiscellaneousCard"));
    QHBoxLayout* force_row = card_row(misc_card, 8);
    firmware.force_upload_check = new QCheckBox(QStringLiteral("Force upload"));
    firmware.force_upload_check->setObjectName(QStringLiteral("forceUploadCheck"));
    style_choice_button(firmware.force_upload_check);
    // Copies the flag's starting value into the box. setChecked does not emit clicked, so this can
    // neither log nor open the warning.
    firmware.force_upload_check->setChecked(firmware.force_upload_var->get());
    force_row->addWidget(firmware.force_upload_check);
    force_row->addStretch(1);
    QHBoxLayout* mode_row = card_row(misc_card, 8);
    auto* mode_label = new QLabel(QStringLiteral("Force upload mode:"));
    mode_label->setObjectName(QStringLiteral("forceModeLabel"));
    set_style_name(mode_label, "Status");
    mode_row->addWidget(mode_label);
    mode_row->addSpacing(8);
    firmware.force_mode_combo = new VarComboBox(firmware.force_upload_mode_var);
    firmware.force_mode_combo->setObjectName(QStringLiteral("forceModeCombo"));
    firmware.force_mode_combo->set_choices({FORCE_UPLOAD_MODE_IR, FORCE_UPLOAD_MODE_RF});
    firmware.force_mode_combo->set_width_chars(28);
    firmware.force_mode_combo->setEnabled(false);  // selectable only while force upload is ticked
    mode_row->addWidget(firmware.force_mode_combo);
    mode_row->addStretch(1);
    firmware.force_upload_warning_label = add_warning_note(
        misc_card, QStringLiteral("TIP: Use Force upload only when the compass has no valid "
                                  "firmware or normal upload cannot start."));
    firmware.force_upload_warning_label->setObjectName(QStringLiteral("forceUploadNoteLabel"));
    // The layout sizes a wrapped label's height for the card's whole width, while the note is held
    // to its wrap width: give it that width and the height of its wrapped lines outright.
    firmware.force_upload_warning_label->setFixedWidth(
        firmware.force_upload_warning_label->maximumWidth());
    // Must follow setFixedWidth, which resizes the label at once: width() then returns the wrap
    // width, and heightForWidth counts the lines for it. In the reverse order the height would be
    // worked out for whatever width the label had before.
    firmware.force_upload_warning_label->setMinimumHeight(
        firmware.force_upload_warning_label->heightForWidth(
            firmware.force_upload_warning_label->width()));
    misc_card->layout()->addWidget(firmware.force_upload_warning_label);
    place(misc_card);
    // Absorbs the spare height below the last card, so the cards stay at the top when the window
    // grows.
    page->addStretch(1);

    connect(firmware.select_firmware_button, &QPushButton::clicked, this,
            [this] { firmware_select_file(); });
    connect(firmware.start_update_button, &QPushButton::clicked, this,
            [this] { start_firmware_update(); });
    // The flag follows the user's click first, then the handler runs.
    connect(firmware.force_upload_check, &QCheckBox::clicked, this, [this](bool checked) {
        // on_force_upload_changed reads the flag and not checked. Called before this line, a tick
        // would still find false: it would log "Force upload disabled", leave the mode box
        // disabled and show no warning.
        firmware.force_upload_var->set(checked);
        on_force_upload_changed();
    });
    // The opposite direction: a value set in code reaches the check box. This callback moves the
    // tick only; the log line and the warning belong to the click path above.
    firmware.force_upload_var->on_change(firmware.force_upload_check, [this](bool value) {
        // setChecked emits toggled when the state changes; the blocker holds that back until the
        // end of this scope, so mirroring the value is not taken for a new change.
        QSignalBlocker block(firmware.force_upload_check);
        firmware.force_upload_check->setChecked(value);
    });
}

void Q47App::on_force_upload_changed() {
    const bool force = firmware.force_upload_var->get();
    // The test lets the handler run before the tab is built, while the pointer is still null.
    if (firmware.force_mode_combo) firmware.force_mode_combo->setEnabled(force);
    log(force ? QStringLiteral("Force upload enabled") : QStringLiteral("Force upload disabled"));
    // Shown only when the flag turns on, and last, so the mode box and the log already match the
    // new state when the dialog appears.
    if (force) dialogs_->show_warning(QStringLiteral("Warning"), FORCE_UPLOAD_INSTRUCTIONS);
}

// Everything that can stop the selection (no open port, a cancelled dialog, a rejected file) comes
// before the first assignment. The stored image and the displayed texts therefore change together
// or not at all.
void Q47App::firmware_select_file() {
    if (!session().port_is_open()) {
        dialogs_->show_warning(QStringLiteral("Warning"), CONNECT_FIRST_TEXT);
        return;
    }
    const std::optional<QString> path = dialogs_->ask_open_file(
        QStringLiteral("Open update file"),
        {{QStringLiteral("Q47 DPV firmware"), "*.vff"}, {QStringLiteral("All files"), "*.*"}});
    if (!path) return;
    FirmwareFileInfo info;
    try {
        // toStdString yields UTF-8, the encoding the parser expects for its path. The call also
        // checks the vector table, so an image that gets past this line has a plausible stack
        // pointer and reset address.
        info = parse_firmware_file_info(path->toStdString());
    } catch (const std::exception& e) {
        // A file that fails leaves the earlier selection in place.
        dialogs_->show_error(QStringLiteral("Error"), QString::fromStdString(e.what()));
        return;
    }
    const QString version = QString::fromStdString(info.version);
    // Moves the image out, so info.image must not be used below; version and file_size are
    // unaffected. The image is much smaller than the file: 1,026 bytes less the 26 before the
    // groups leave 1,000, which is 250 groups of 4 and so 250 image bytes, while the size text
    // still shows 1026.
    firmware_decoded = std::move(info.image);
    firmware.firmware_file_var->set(*path);
    firmware.firmware_file_size_var->set(QStringLiteral("File size   %1").arg(info.file_size));
    firmware.firmware_file_version_var->set(QStringLiteral("Firmware version   ") + version);
    set_software_version_text(version, VersionSource::file);
    firmware.firmware_status_var->set(QStringLiteral("Firmware file selected"));
    // Clears both bars, so progress left by an earlier run is not read as belonging to the new
    // file.
    firmware.firmware_upload_progress_var->set(0);
    firmware.firmware_verify_progress_var->set(0);
    // Reached only after a file has been accepted; each of the early returns above skips it.
    start_version_readout();
}

}  // namespace q47
