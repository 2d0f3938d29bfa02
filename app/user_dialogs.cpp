// Qt implementation of the user dialogs.
#include "app/user_dialogs.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStringList>
#include <QUrl>

namespace q47 {

QString filter_string(const FileFilters& filters) {
    QStringList parts;
    for (const auto& [description, patterns] : filters)
        parts << description + " (" + patterns + ")";
    return parts.join(";;");
}

void QtUserDialogs::show_info(const QString& title, const QString& text) {
    QMessageBox::information(parent_, title, text);
}

void QtUserDialogs::show_warning(const QString& title, const QString& text) {
    QMessageBox::warning(parent_, title, text);
}

void QtUserDialogs::show_error(const QString& title, const QString& text) {
    QMessageBox::critical(parent_, title, text);
}

bool QtUserDialogs::ask_ok_cancel(const QString& title, const QString& text) {
    return QMessageBox::question(parent_, title, text, QMessageBox::Ok | QMessageBox::Cancel,
                                 QMessageBox::Ok) == QMessageBox::Ok;
}

std::optional<QString> QtUserDialogs::ask_open_file(const QString& title,
                                                    const FileFilters& filters) {
    const QString path = QFileDialog::getOpenFileName(parent_, title, {}, filter_string(filters));
    if (path.isEmpty()) return std::nullopt;
    return path;
}

std::optional<QString> QtUserDialogs::ask_save_file(const QString& title,
                                                    const FileFilters& filters,
                                                    const QString& default_extension) {
    QString path = QFileDialog::getSaveFileName(parent_, title, {}, filter_string(filters));
    if (path.isEmpty()) return std::nullopt;
    if (QFileInfo(path).suffix().isEmpty()) path += default_extension;
    return path;
}

void QtUserDialogs::open_url(const QString& url) {
    QDesktopServices::openUrl(QUrl(url));
}

}  // namespace q47
