// The window's backups: the "Backups..." button of the settings-file card and the list it opens,
// the restore of a chosen backup (the compass read first, a question that names what will change,
// then the write through the device session), and the question after a firmware update that
// changed what the compass held. The backups themselves are kept by the session before each
// write (backup_keeping.h).
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include "app/device_session.h"

class QPushButton;
class QWidget;

namespace q47 {

class BackupsDialog;
class Q47App;

inline const QString BACKUPS_BUTTON_TOOLTIP = QStringLiteral(
    "List the backups kept before each write to the compass and put one back.");
inline const QString FIRMWARE_CHANGED_DATA_QUESTION = QStringLiteral(
    "The update changed the compass's settings or GPS locations. Put back the ones it held "
    "before the update?");

class WindowBackups : public QObject {
    Q_OBJECT
  public:
    explicit WindowBackups(Q47App& app);
    // The "Backups..." button (objectName backupsButton), for the settings-file card.
    QPushButton* make_button(QWidget* parent);
    // Opens the list (or brings it up again, read anew).
    void show_list();

  private:
    void restore_chosen();
    void update_allowed();
    void on_compared(const LoadedBackup& backup, const BackupDifference& difference,
                     const SettingsReadResult& settings);
    void on_firmware_data_changed(const LoadedBackup& backup, const BackupDifference& difference,
                                  const SettingsReadResult& settings_after);
    void on_restored(const LoadedBackup& backup, const std::optional<WriteSummary>& summary,
                     const std::optional<GpsImage>& image);
    void on_failed(DeviceSession::State operation, const DeviceFailure& failure);

    Q47App& app_;
    QPointer<BackupsDialog> dialog_;
};

// Adds the window's backups to the app and gives the button for the settings-file card.
QPushButton* add_backups_button(Q47App& app, QWidget* parent);

}  // namespace q47
