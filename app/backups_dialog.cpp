// The backups list: one row per backup in the store, newest first, and its Restore button.
#include "app/backups_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "link/error.h"

namespace q47 {

namespace {

// Shows the store's backups as list rows and tells the window when a restore is asked for. refresh
// rebuilds the list and rows_ side by side, so a backup's list index is also its index in rows_,
// and chosen relies on that to find the loaded backup. Restore is enabled from two inputs, the
// window's permission and a readable chosen row, and is worked out again when either changes. The
// button itself only emits restore_requested.
QString or_dash(const std::string& text) {
    return text.empty() ? QStringLiteral("-") : QString::fromStdString(text);
}

}  // namespace

QString backup_row_text(const BackupInfo& info) {
    // One arg call with all five texts fills the places in a single pass, so a percent sign and
    // digit inside a value is not taken for a place.
    return QStringLiteral("%1   %2   %3   %4   %5")
        .arg(QString::fromStdString(info.time), QString::fromStdString(info.operation),
             or_dash(info.port), or_dash(info.firmware_version),
             QString::fromStdString(info.contents_text()));
}

BackupsDialog::BackupsDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("backupsDialog"));
    setWindowTitle(QStringLiteral("Backups"));
    auto* layout = new QVBoxLayout(this);
    folder_label_ = new QLabel(this);
    folder_label_->setObjectName(QStringLiteral("backupsFolderLabel"));
    folder_label_->setWordWrap(true);
    folder_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(folder_label_);
    auto* columns = new QLabel(
        QStringLiteral("Time, operation, port, firmware version, what it holds - newest first"),
        this);
    layout->addWidget(columns);
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("backupsList"));
    list_->setAccessibleName(QStringLiteral("Backups"));
    list_->setMinimumSize(560, 260);
    layout->addWidget(list_, 1);
    auto* buttons = new QHBoxLayout();
    restore_button_ = new QPushButton(QStringLiteral("Restore"), this);
    restore_button_->setObjectName(QStringLiteral("restoreBackupButton"));
    restore_button_->setToolTip(
        QStringLiteral("Put the chosen backup's settings and GPS locations back on the compass."));
    restore_button_->setAccessibleName(QStringLiteral("Restore the chosen backup"));
    auto* close_button = new QPushButton(QStringLiteral("Close"), this);
    close_button->setObjectName(QStringLiteral("closeBackupsButton"));
    buttons->addStretch(1);
    buttons->addWidget(restore_button_);
    buttons->addWidget(close_button);
    layout->addLayout(buttons);

    connect(list_, &QListWidget::currentRowChanged, this, [this] { update_restore_button(); });
    connect(restore_button_, &QPushButton::clicked, this, [this] { emit restore_requested(); });
    connect(close_button, &QPushButton::clicked, this, &QDialog::close);
    update_restore_button();
}

void BackupsDialog::refresh(const std::string& directory) {
    folder_label_->setText(QStringLiteral("Backups are kept in %1")
                               .arg(QString::fromStdString(directory)));
    // Emptied before the list, since clearing the list can signal a row change, which calls
    // chosen: with no rows it finds nothing instead of a stale backup.
    rows_.clear();
    list_->clear();
    const BackupStore store(directory);
    std::vector<BackupInfo> listed;
    try {
        listed = store.list();
    } catch (const std::exception& e) {
        list_->addItem(QStringLiteral("The backups cannot be read: %1")
                           .arg(QString::fromStdString(e.what())));
        // The message has no entry in rows_, so it is made unselectable; chosen would also reject
        // its index.
        list_->item(0)->setFlags(Qt::NoItemFlags);
    }
    for (const BackupInfo& info : listed) {
        Row row{info, std::nullopt, {}};
        try {
            row.loaded = store.load(info);
        } catch (const std::exception& e) {
            // A failed load still gets its row, which keeps the later indexes in step with the
            // list.
            row.problem = e.what();
        }
        list_->addItem(row.loaded ? backup_row_text(info)
                                  : QStringLiteral("%1   unreadable: %2")
                                        .arg(QString::fromStdString(info.id),
                                             QString::fromStdString(row.problem)));
        rows_.push_back(std::move(row));
    }
    // The count tells an empty store from a failed listing, whose message already fills the list.
    if (listed.empty() && list_->count() == 0) {
        list_->addItem(QStringLiteral("No backups yet"));
        list_->item(0)->setFlags(Qt::NoItemFlags);
    }
    update_restore_button();
}

// The pointer leads into rows_, so the next refresh invalidates it; copy what must last longer.
const LoadedBackup* BackupsDialog::chosen() const {
    const int row = list_->currentRow();
    // The current row is -1 when none is chosen, and a message row lies beyond rows_: with an
    // empty store, row 0 is not below size 0.
    if (row < 0 || row >= static_cast<int>(rows_.size()) || !rows_[row].loaded) return nullptr;
    return &*rows_[row].loaded;
}

void BackupsDialog::set_restore_allowed(bool allowed) {
    restore_allowed_ = allowed;
    update_restore_button();
}

void BackupsDialog::update_restore_button() {
    restore_button_->setEnabled(restore_allowed_ && chosen() != nullptr);
}

}  // namespace q47
