// Files the window is given from outside its own dialogs: on the command line, dropped onto the
// window, or handed over by a second launch. Each is opened by the action of the button that opens
// its kind of file, with that action's dialog answered by the path, so it meets every check the
// dialog's choice meets: a .q4g or .gpx by "Open GPS file" (the GPS page shown), a .vff by
// "Select firmware file" (which needs a connected compass, as its button does), a .q47s by "Open
// settings file". Any other file gets the error box a file that cannot be read gets.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <deque>
#include <memory>
#include <optional>

#include "app/user_dialogs.h"

class QWidget;

namespace q47 {

class Q47App;
class WindowServer;

enum class GivenFileKind { gps, firmware, settings, other };
// By the name's extension, in any case.
GivenFileKind given_file_kind(const QString& path);

// The dialogs of the window, except that an open-file dialog asked for while a path is given is
// answered with that path and not shown. Every other box and dialog goes to the dialogs it wraps.
class GivenFileDialogs : public UserDialogs {
  public:
    explicit GivenFileDialogs(std::shared_ptr<UserDialogs> inner) : inner_(std::move(inner)) {}
    // The answer of the next open-file dialog, until taken or withdrawn.
    void give(const QString& path) { given_ = path; }
    void withdraw() { given_.reset(); }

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
    std::shared_ptr<UserDialogs> inner_;
    std::optional<QString> given_;
};

// Opens given files in the window, one after another in the order given, each once the window is
// free (no box or dialog open), so a file never opens in the middle of another action.
class FileOpener : public QObject {
    Q_OBJECT
  public:
    // A child of the app; app's dialogs must be `given`.
    FileOpener(Q47App* app, std::shared_ptr<GivenFileDialogs> given);
    // Queues the files and opens them when the window is free.
    void open_files(const QStringList& paths);
    // Brings the window to the front (restored when minimized).
    void bring_to_front();
    // The window takes drops of local files (opened as above); any other drop is refused.
    void accept_drops();
    // Files handed over by later launches open here; refused requests are logged.
    void serve(WindowServer* server);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void open_queued();
    void open_one(const QString& path);

    Q47App* app_;
    std::shared_ptr<GivenFileDialogs> given_;
    std::deque<QString> queue_;
    bool opening_ = false;
};

// The window's share of opening files from the desktop, as every window program sets it up:
// drops accepted, later launches served (when the server listens; its problem logged otherwise),
// and the program's own files opened once the window runs.
FileOpener* open_files_from_desktop(Q47App* app, std::shared_ptr<GivenFileDialogs> given,
                                    WindowServer* server, const QStringList& paths);

// The command line's file arguments as absolute paths (relative ones taken from the current
// folder), as a second launch hands them on.
QStringList absolute_paths(const QStringList& arguments);

}  // namespace q47
