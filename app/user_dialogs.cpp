// Qt implementation of the user dialogs.
#include "app/user_dialogs.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStringList>
#include <QUrl>

#include "link/error.h"
#include "link/utf8.h"

namespace q47 {

QString filter_string(const FileFilters& filters) {
    QStringList parts;
    for (const auto& [description, patterns] : filters)
        parts << description + " (" + patterns + ")";
    return parts.join(";;");
}

namespace {
// A modal box whose text is shown exactly as given: a file name or a compass reply that looks like
// markup must not be rendered as rich text.
int run_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
            QMessageBox::StandardButtons buttons, QMessageBox::StandardButton default_button) {
    // The text may quote a file or the compass: no control character reaches the screen.
    QMessageBox box(icon, title, QString::fromStdString(printable_text(text.toStdString())),
                    buttons, parent);
    box.setObjectName(QStringLiteral("messageBox"));
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(default_button);
    return box.exec();
}
}  // namespace

void QtUserDialogs::show_info(const QString& title, const QString& text) {
    run_box(parent_, QMessageBox::Information, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void QtUserDialogs::show_warning(const QString& title, const QString& text) {
    run_box(parent_, QMessageBox::Warning, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void QtUserDialogs::show_error(const QString& title, const QString& text) {
    run_box(parent_, QMessageBox::Critical, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

bool QtUserDialogs::ask_ok_cancel(const QString& title, const QString& text,
                                  bool cancel_is_default) {
    return run_box(parent_, QMessageBox::Question, title, text,
                   QMessageBox::Ok | QMessageBox::Cancel,
                   cancel_is_default ? QMessageBox::Cancel : QMessageBox::Ok) == QMessageBox::Ok;
}

bool QtUserDialogs::ask_yes_no(const QString& title, const QString& text) {
    return run_box(parent_, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No,
                   QMessageBox::Yes) == QMessageBox::Yes;
}

std::optional<QString> QtUserDialogs::ask_open_file(const QString& title,
                                                    const FileFilters& filters) {
    QFileDialog dialog(parent_, title, {}, filter_string(filters));
    dialog.setObjectName(QStringLiteral("openFileDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::DontUseNativeDialog, !native_);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    const QString path = dialog.selectedFiles().constFirst();
    if (path.isEmpty()) return std::nullopt;
    return path;
}

std::optional<QString> QtUserDialogs::ask_save_file(const QString& title,
                                                    const FileFilters& filters,
                                                    const QString& default_extension) {
    QFileDialog dialog(parent_, title, {}, filter_string(filters));
    dialog.setObjectName(QStringLiteral("saveFileDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontUseNativeDialog, !native_);
    // Set on the dialog, not added afterwards: "reef" where reef.q4g exists must bring up the
    // dialog's own question before that file is replaced.
    QString suffix = default_extension;
    if (suffix.startsWith(QLatin1Char('.'))) suffix.remove(0, 1);
    dialog.setDefaultSuffix(suffix);
    // Choosing another file type makes its extension the one added, so the final name says
    // which kind of file the user asked for.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                     [&dialog, filters](const QString& chosen) {
                         for (const auto& [description, patterns] : filters) {
                             if (filter_string({{description, patterns}}) != chosen) continue;
                             const QString first = patterns.section(QLatin1Char(' '), 0, 0);
                             if (first.startsWith(QStringLiteral("*.")) &&
                                 !first.mid(2).contains(QLatin1Char('*')))
                                 dialog.setDefaultSuffix(first.mid(2));
                         }
                     });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    const QString path = dialog.selectedFiles().constFirst();
    if (path.isEmpty()) return std::nullopt;
    return path;
}

void QtUserDialogs::open_url(const QString& url) {
    if (!QDesktopServices::openUrl(QUrl(url)))
        throw Error("the system could not start a web browser for " + url.toStdString());
}

}  // namespace q47
