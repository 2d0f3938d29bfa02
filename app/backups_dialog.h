// The list of backups the "Backups..." button opens: the backups in the store, newest first (time,
// operation, port, firmware version, what each holds), a backup that cannot be read shown as
// unreadable, and "Restore" for the chosen one. What Restore does is the window's (window_backups).
#pragma once

#include <QDialog>
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "backup/backup_store.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace q47 {

class BackupsDialog : public QDialog {
    Q_OBJECT
  public:
    explicit BackupsDialog(QWidget* parent);

    // Reads the store's folder again and shows its backups.
    void refresh(const std::string& directory);
    // The chosen backup, read whole, or no value (none chosen, or it could not be read).
    const LoadedBackup* chosen() const;
    // Whether the window lets a restore start now (a compass connected, nothing else running).
    void set_restore_allowed(bool allowed);

  signals:
    void restore_requested();

  private:
    void update_restore_button();

    struct Row {
        BackupInfo info;
        std::optional<LoadedBackup> loaded;
        std::string problem;  // why it could not be read
    };
    std::vector<Row> rows_;
    bool restore_allowed_ = false;
    QLabel* folder_label_ = nullptr;
    QListWidget* list_ = nullptr;
    QPushButton* restore_button_ = nullptr;
};

// A row of the list: "2026-12-16 14:03:22   gps-upload   /dev/ttyUSB0   01.05   gps".
QString backup_row_text(const BackupInfo& info);

}  // namespace q47
