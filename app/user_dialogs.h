// Everything the program asks or tells the user through modal boxes and dialogs, plus opening a
// web address. The window talks only to this interface; tests script the answers.
#pragma once

#include <QString>
#include <QWidget>
#include <optional>
#include <utility>
#include <vector>

namespace q47 {

// File-type filter: a description and its patterns, e.g. {"GPS files", "*.q4g"}.
using FileFilters = std::vector<std::pair<QString, QString>>;

class UserDialogs {
  public:
    virtual ~UserDialogs() = default;
    virtual void show_info(const QString& title, const QString& text) = 0;
    virtual void show_warning(const QString& title, const QString& text) = 0;
    virtual void show_error(const QString& title, const QString& text) = 0;
    // True for OK, false for Cancel or a closed box. OK is the default button unless
    // cancel_is_default (for a question whose OK has a price).
    virtual bool ask_ok_cancel(const QString& title, const QString& text,
                               bool cancel_is_default = false) = 0;
    // True for Yes, false for No or a closed box; Yes is the default button.
    virtual bool ask_yes_no(const QString& title, const QString& text) = 0;
    // The chosen path, or no value when the dialog was cancelled.
    virtual std::optional<QString> ask_open_file(const QString& title,
                                                 const FileFilters& filters) = 0;
    // default_extension (".q4g") is added when the typed name has none, by the dialog itself, so
    // that its question before replacing a file covers the final name. With several filters the
    // added extension follows the file type chosen in the dialog ("reef" with "*.gpx" chosen is
    // reef.gpx), so a caller that saves several kinds of file tells them by the name's extension.
    virtual std::optional<QString> ask_save_file(const QString& title, const FileFilters& filters,
                                                 const QString& default_extension) = 0;
    // Opens the address in the default web browser; fails with an Error saying why when it cannot.
    virtual void open_url(const QString& url) = 0;
};

// Modal QMessageBox / QFileDialog boxes over the main window, their texts shown as plain text;
// QDesktopServices for addresses.
class QtUserDialogs : public UserDialogs {
  public:
    // native: the system's own file dialogs where there are any; the toolkit's own otherwise.
    explicit QtUserDialogs(QWidget* parent, bool native = true)
        : parent_(parent), native_(native) {}
    void show_info(const QString& title, const QString& text) override;
    void show_warning(const QString& title, const QString& text) override;
    void show_error(const QString& title, const QString& text) override;
    bool ask_ok_cancel(const QString& title, const QString& text,
                       bool cancel_is_default = false) override;
    bool ask_yes_no(const QString& title, const QString& text) override;
    std::optional<QString> ask_open_file(const QString& title, const FileFilters& filters) override;
    std::optional<QString> ask_save_file(const QString& title, const FileFilters& filters,
                                         const QString& default_extension) override;
    void open_url(const QString& url) override;

  private:
    QWidget* parent_;
    bool native_;
};

// "GPS files (*.q4g);;All files (*)" from a filter list.
QString filter_string(const FileFilters& filters);

}  // namespace q47
