// The window's backups list and restores, through the device session.
#include "app/window_backups.h"

#include <QPushButton>

#include "app/backups_dialog.h"
#include "app/connect_first.h"
#include "app/firmware_page.h"
#include "app/gps_page.h"
#include "app/q47_app.h"
#include "backup/backup_location.h"

namespace q47 {

namespace {

// Runs the restore of a backup as a chain of session calls and their signals: a choice in the list
// starts a compare, the compare's result raises a question, a yes starts the write, and the
// write's result refreshes what the window shows. A firmware run that changed the compass's data
// joins the chain at the question. Nothing about a running restore is stored here; the backup, the
// difference and the settings read travel from step to step as signal arguments.
const QString RESTORE_TITLE = QStringLiteral("Restore backup");

QString time_of(const LoadedBackup& backup) {
    return QString::fromStdString(backup.info.time);
}

}  // namespace

// The app is the QObject parent, so it deletes this object, and Qt then drops the connections made
// here.
WindowBackups::WindowBackups(Q47App& app) : QObject(&app), app_(app) {
    DeviceSession& s = app.session();
    connect(&s, &DeviceSession::operations_changed, this, &WindowBackups::update_allowed);
    connect(&s, &DeviceSession::backup_compared, this, &WindowBackups::on_compared);
    connect(&s, &DeviceSession::backup_restored, this, &WindowBackups::on_restored);
    connect(&s, &DeviceSession::firmware_data_changed, this,
            &WindowBackups::on_firmware_data_changed);
    connect(&s, &DeviceSession::failed, this, &WindowBackups::on_failed);
}

QPushButton* WindowBackups::make_button(QWidget* parent) {
    auto* button = new QPushButton(QStringLiteral("Backups..."), parent);
    button->setObjectName(QStringLiteral("backupsButton"));
    button->setToolTip(BACKUPS_BUTTON_TOOLTIP);
    button->setAccessibleName(QStringLiteral("Backups"));
    button->setAccessibleDescription(BACKUPS_BUTTON_TOOLTIP);
    connect(button, &QPushButton::clicked, this, &WindowBackups::show_list);
    return button;
}

void WindowBackups::show_list() {
    // Built at the first opening and reused after that. The QPointer turns null if the dialog is
    // destroyed, for instance with its parent, and the next call then builds and connects a new
    // one.
    if (!dialog_) {
        dialog_ = new BackupsDialog(app_.root());
        connect(dialog_, &BackupsDialog::restore_requested, this, &WindowBackups::restore_chosen);
    }
    std::string directory;
    try {
        // A failure to find the directory ends here with an error box, before the list is
        // refreshed or raised.
        directory = default_backup_directory();
    } catch (const std::exception& e) {
        app_.dialogs().show_error(QStringLiteral("Error"), QString::fromStdString(e.what()));
        return;
    }
    dialog_->refresh(directory);
    // While there was no dialog, update_allowed returned without doing anything, so a new dialog
    // must get its state now, before it is shown.
    update_allowed();
    dialog_->show();
    dialog_->raise();
}

void WindowBackups::update_allowed() {
    if (!dialog_) return;
    using State = DeviceSession::State;
    const DeviceSession& s = app_.session();
    // A compass connected in the normal mode, and no restore, firmware run or Connect on the way:
    // a compass in its bootloader must get no application frame.
    const bool allowed =
        s.port_is_open() && !app_.firmware_page().force_upload() &&
        !s.has_pending(State::Connecting) && !s.has_pending(State::FirmwareUpdate) &&
        !s.has_pending(State::ComparingBackup) && !s.has_pending(State::RestoringBackup);
    dialog_->set_restore_allowed(allowed);
}

void WindowBackups::restore_chosen() {
    const LoadedBackup* backup = dialog_ ? dialog_->chosen() : nullptr;
    if (!backup) return;
    // Without an open port nothing can be compared, so the chain stops at a warning. Otherwise it
    // goes on in on_compared or, if the read fails, in on_failed.
    if (!app_.session().port_is_open()) {
        app_.dialogs().show_warning(QStringLiteral("Warning"), CONNECT_FIRST_TEXT);
        return;
    }
    // What the compass holds now, so that the question names what will change.
    app_.session().compare_backup(*backup);
}

void WindowBackups::on_compared(const LoadedBackup& backup, const BackupDifference& difference,
                                const SettingsReadResult& settings) {
    if (!difference.settings && !difference.gps) {
        app_.dialogs().show_info(RESTORE_TITLE, difference.text);
        return;
    }
    // The text comes without a full stop, which the pattern adds: "1 setting differs from the
    // compass" gives "1 setting differs from the compass. Put back the backup from ...?". Passing
    // both values in one arg call keeps a percent sign in the first from being taken for a place
    // marker.
    const QString question =
        QStringLiteral("%1. Put back the backup from %2?").arg(difference.text, time_of(backup));
    if (!app_.dialogs().ask_yes_no(RESTORE_TITLE, question)) return;
    app_.log(QStringLiteral("Restoring backup ") + QString::fromStdString(backup.info.id));
    // The two flags limit the restore to the parts that differ, and the settings handed over are
    // the ones that came with this comparison.
    app_.session().restore_backup(backup, difference.settings, difference.gps, settings);
}

void WindowBackups::on_firmware_data_changed(const LoadedBackup& backup,
                                             const BackupDifference& difference,
                                             const SettingsReadResult& settings_after) {
    if (!app_.dialogs().ask_yes_no(QStringLiteral("Firmware update"),
                                   FIRMWARE_CHANGED_DATA_QUESTION)) {
        // A no writes nothing to the compass; the path goes to the log so that the backup can
        // still be found.
        app_.log(QStringLiteral("Left as the update made them; the backup is ") +
                 QString::fromStdString(backup.info.path));
        return;
    }
    app_.log(QStringLiteral("Restoring backup ") + QString::fromStdString(backup.info.id));
    app_.session().restore_backup(backup, difference.settings, difference.gps, settings_after);
}

void WindowBackups::on_restored(const LoadedBackup& backup,
                                const std::optional<WriteSummary>& summary,
                                const std::optional<GpsImage>& image) {
    // Each optional tells whether its part was put back: a restore of GPS locations alone brings
    // an image and no summary, so the settings are not read again.
    if (image) {
        app_.gps_page().show_gps_image(*image);
        app_.gps_page().show_progress(100);
        app_.gps_page().show_status(QStringLiteral("GPS locations put back from the backup"));
    }
    // The tab shows the compass's settings again.
    if (summary) app_.read_all_settings();
    QString text = QStringLiteral("The backup from %1 is back on the compass.").arg(time_of(backup));
    if (summary) text += QStringLiteral("\n\n") + QString::fromStdString(summary->text());
    app_.log(QStringLiteral("Backup restored: ") + QString::fromStdString(backup.info.id));
    // No summary counts as success; only a summary with all_ok false turns the box into a warning.
    if (summary && !summary->all_ok)
        app_.dialogs().show_warning(QStringLiteral("Check"), text);
    else
        app_.dialogs().show_info(QStringLiteral("OK"), text);
    // The session keeps a backup before each write, so the restore itself may have added one to
    // the list. A hidden list can wait, as show_list reads it anew.
    if (dialog_ && dialog_->isVisible()) dialog_->refresh(default_backup_directory());
}

void WindowBackups::on_failed(DeviceSession::State operation, const DeviceFailure& failure) {
    // The box is the window's, as for every failed operation; the log line is the restore's.
    if (operation == DeviceSession::State::RestoringBackup) {
        app_.log(QStringLiteral("Backup restore error: ") + failure.message);
        // Takes the GPS bar back to zero, so that it does not stand partway after a restore that
        // stopped.
        app_.gps_page().show_progress(0);
    } else if (operation == DeviceSession::State::ComparingBackup) {
        app_.log(QStringLiteral("Backup compare error: ") + failure.message);
    }
}

QPushButton* add_backups_button(Q47App& app, QWidget* parent) {
    // The pointer may be dropped because the app owns the object. Call this once per app: a second
    // object would answer the same signals and ask each question twice.
    return (new WindowBackups(app))->make_button(parent);
}

}  // namespace q47
