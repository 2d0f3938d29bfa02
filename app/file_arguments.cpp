// Files given to the window from outside its dialogs: which action opens each, the queue that
// opens them one after another when the window is free, drops and handed-over files.
#include "app/file_arguments.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include "app/firmware_page.h"
#include "app/gps_page.h"
#include "app/q47_app.h"
#include "app/settings_page.h"
#include "app/single_instance.h"
#include "link/utf8.h"

namespace q47 {

namespace {

// How often a queued file looks again whether the window is free.
constexpr int BUSY_RETRY_MS = 200;

// The local files of a drop, or nothing when it holds anything else.
std::optional<QStringList> dropped_files(const QMimeData* data) {
    // A null `data` counts the same as a drop without URLs, such as dragged text.
    if (!data || !data->hasUrls()) return std::nullopt;
    QStringList paths;
    for (const QUrl& url : data->urls()) {
        // One remote URL rejects the whole drop, so a mix of local files and web links is never
        // opened in part.
        if (!url.isLocalFile()) return std::nullopt;
        paths << url.toLocalFile();
    }
    if (paths.isEmpty()) return std::nullopt;
    return paths;
}

}  // namespace

GivenFileKind given_file_kind(const QString& path) {
    // Only the name decides; the file isn't read and need not exist. suffix() is the part after
    // the last dot, lowercased here: "Track.GPX" gives "gpx" and so gps, while "track.gpx.bak"
    // gives "bak" and so other.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QStringLiteral("q4g") || suffix == QStringLiteral("gpx"))
        return GivenFileKind::gps;
    if (suffix == QStringLiteral("vff")) return GivenFileKind::firmware;
    if (suffix == QStringLiteral("q47s")) return GivenFileKind::settings;
    return GivenFileKind::other;
}

// This and the other plain forwards leave the wrapped dialogs' behaviour unchanged;
// ask_open_file() is the one question that may be answered here instead.
void GivenFileDialogs::show_info(const QString& title, const QString& text) {
    inner_->show_info(title, text);
}
void GivenFileDialogs::show_warning(const QString& title, const QString& text) {
    inner_->show_warning(title, text);
}
void GivenFileDialogs::show_error(const QString& title, const QString& text) {
    inner_->show_error(title, text);
}
bool GivenFileDialogs::ask_ok_cancel(const QString& title, const QString& text,
                                     bool cancel_is_default) {
    return inner_->ask_ok_cancel(title, text, cancel_is_default);
}
bool GivenFileDialogs::ask_yes_no(const QString& title, const QString& text) {
    return inner_->ask_yes_no(title, text);
}
std::optional<QString> GivenFileDialogs::ask_open_file(const QString& title,
                                                       const FileFilters& filters) {
    // A path handed over by give() answers one question without showing a dialog, and `title` and
    // `filters` are then ignored. The reset() is needed because a moved-from optional still holds
    // a value: without it the next question would be answered too, with a moved-from string.
    if (given_) {
        std::optional<QString> path = std::move(given_);
        given_.reset();
        return path;
    }
    return inner_->ask_open_file(title, filters);
}
std::optional<QString> GivenFileDialogs::ask_save_file(const QString& title,
                                                       const FileFilters& filters,
                                                       const QString& default_extension) {
    return inner_->ask_save_file(title, filters, default_extension);
}
void GivenFileDialogs::open_url(const QString& url) {
    inner_->open_url(url);
}

// `app` is also the QObject parent, so it deletes the opener.
FileOpener::FileOpener(Q47App* app, std::shared_ptr<GivenFileDialogs> given)
    : QObject(app), app_(app), given_(std::move(given)) {}

// Opening waits for the event loop, so the caller returns before any box appears. Calls may
// overlap: each starts a timer, and one that finds the queue already emptied does nothing.
void FileOpener::open_files(const QStringList& paths) {
    for (const QString& path : paths) queue_.push_back(path);
    QTimer::singleShot(0, this, [this] { open_queued(); });
}

void FileOpener::open_queued() {
    // A dialog shown by open_one() can run its own event loop, in which a timer calls this method
    // again. Returning here keeps files strictly one after another. The test comes before the
    // modal one so that the opener's own dialogs start no retry timers.
    if (opening_) return;  // the loop below takes what came meanwhile
    if (QApplication::activeModalWidget()) {
        // A box or dialog is open: its action is not over yet.
        if (!queue_.empty()) QTimer::singleShot(BUSY_RETRY_MS, this, [this] { open_queued(); });
        return;
    }
    opening_ = true;
    while (!queue_.empty()) {
        // Copied and removed before opening: pop_front() would end a reference to the element, and
        // files arriving during open_one() are appended to the same queue.
        const QString path = queue_.front();
        queue_.pop_front();
        open_one(path);
    }
    opening_ = false;
}

void FileOpener::open_one(const QString& path) {
    app_->log(QStringLiteral("Opening ") +
              QString::fromStdString(printable_text(path.toStdString())));
    const GivenFileKind kind = given_file_kind(path);
    // Refused before give(), so an unsupported file leaves no path behind to answer a later
    // dialog.
    if (kind == GivenFileKind::other) {
        app_->dialogs().show_error(
            QStringLiteral("Error"),
            QStringLiteral("Not a Q47 DPV file: '%1'. The window opens GPS files (.q4g, .gpx), "
                           "firmware files (.vff) and settings files (.q47s).")
                .arg(path));
        return;
    }
    // The path must be in place before the page's action runs, since that action takes it through
    // ask_open_file() as if the person had chosen it.
    given_->give(path);
    switch (kind) {
        case GivenFileKind::gps:
            app_->show_page(&app_->gps_page());
            app_->gps_page().gps_open_file();
            break;
        case GivenFileKind::firmware:
            app_->show_page(&app_->firmware_page());
            app_->firmware_page().firmware_select_file();
            break;
        case GivenFileKind::settings:
            app_->show_page(&app_->settings_page());
            app_->settings_page().settings_open_file();
            break;
        // Already returned above; listed so that the switch names every kind.
        case GivenFileKind::other:
            break;
    }
    // An action that stopped before its dialog (no port, a read running) leaves the path
    // unused: the next click on a button asks the person again.
    given_->withdraw();
}

void FileOpener::bring_to_front() {
    QWidget* window = app_->root()->window();
    // Clears just the minimized flag and keeps the rest, so a window that was maximized before it
    // was minimized comes back maximized.
    if (window->isMinimized())
        window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}

void FileOpener::accept_drops() {
    QWidget* window = app_->root()->window();
    window->setAcceptDrops(true);
    window->installEventFilter(this);
}

bool FileOpener::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both event types.
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (dropped_files(drag->mimeData())) {
                drag->acceptProposedAction();
            } else {
                drag->ignore();
            }
            // Returning true ends the event here, accepted or not; the window's own handlers don't
            // see it.
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            const auto paths = dropped_files(drop->mimeData());
            if (!paths) {
                drop->ignore();
                return true;
            }
            drop->acceptProposedAction();
            // Opened after the drop has ended, so the program the files came from is not held
            // while a box is open.
            open_files(*paths);
            return true;
        }
        default:
            return QObject::eventFilter(watched, event);
    }
}

void FileOpener::serve(WindowServer* server) {
    // An empty list still brings the window forward: a later launch without files just shows the
    // running window. With `this` as context, both connections end with the opener.
    connect(server, &WindowServer::files_arrived, this, [this](const QStringList& paths) {
        bring_to_front();
        if (!paths.isEmpty()) open_files(paths);
    });
    connect(server, &WindowServer::request_refused, this, [this](const QString& why) {
        app_->log(QStringLiteral("Request from another launch refused: ") + why);
    });
}

// `given` has to be the dialogs object that the app's pages ask through, or a path handed to it
// would never reach them. `server` may be null, and then only drops and `paths` are handled. The
// returned opener belongs to `app`; callers must not delete it.
FileOpener* open_files_from_desktop(Q47App* app, std::shared_ptr<GivenFileDialogs> given,
                                    WindowServer* server, const QStringList& paths) {
    auto* opener = new FileOpener(app, std::move(given));
    opener->accept_drops();
    if (server && server->listening()) {
        opener->serve(server);
    } else if (server) {
        app->log(QStringLiteral("Files from later launches cannot be handed to this window: ") +
                 server->problem());
    }
    opener->open_files(paths);
    return opener;
}

QStringList absolute_paths(const QStringList& arguments) {
    QStringList paths;
    // Relative names are resolved against this process's current directory, so this must run in
    // the launch that received them: "dive.gpx" started from /home/a becomes "/home/a/dive.gpx",
    // which still holds when another process opens it.
    for (const QString& argument : arguments) paths << QFileInfo(argument).absoluteFilePath();
    return paths;
}

}  // namespace q47
