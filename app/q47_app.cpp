// Q47App construction in start-up order, its state with first values, and the small helpers that
// every part of the window uses (resource lookup, the UI-thread guard, the worker wait).
#include "app/q47_app.h"

#include "app/firmware_page.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QScreen>
#include <QScrollArea>
#include <QThread>
#include <QWidget>
#include <thread>

#include "app/settings_page.h"
#include "app/styles.h"

namespace q47 {

namespace {
// The title of the question asked before a running transfer is stopped.
const QString STOP_TRANSFER_TITLE = QStringLiteral("Transfer running");
}  // namespace

Q47App::Q47App(QWidget* root_widget, AppServices services)
    : QObject(root_widget),
      session_(new DeviceSession(std::move(services.facility), std::move(services.clock),
                                 std::move(services.poster), this)),
      dialogs_(std::move(services.dialogs)) {
    root_ = root_widget;

    // The window.
    root_->setWindowTitle(QStringLiteral("Q47 DPV Desktop App"));
    // 1320 x 940 (at least 1180 x 860) where the screen has the room; smaller screens get a
    // window that fits them, with scrolling pages.
    if (QScreen* screen = root_->screen()) fit_window_to_screen(screen->availableGeometry());
    set_style_name(root_, "App");
    root_->installEventFilter(this);

    // The state, with its first values: each part of the window makes its own.
    header_.create_values(this);

    connect_session();

    install_accessible_kinds();  // before the widgets exist
    setup_style();
    build_ui();
    load_ports();
    watch_ports();
    settings_page_->set_defaults();
    bind_tooltips();       // every control that gets a tip exists by now
    bind_accessibility();  // takes the tooltips' texts
    apply_session_state();

    // On a page that scrolls, the control that takes the focus (by Tab, say) is scrolled into
    // view.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (!now || !root_->isAncestorOf(now)) return;
        for (QWidget* up = now->parentWidget(); up; up = up->parentWidget()) {
            if (auto* area = qobject_cast<QScrollArea*>(up)) {
                area->ensureWidgetVisible(now);
                return;
            }
        }
    });
}

// The session's operation is stopped at its next exchange boundary and its worker joined before
// anything of the window goes; results not yet shown are dropped.
Q47App::~Q47App() {
    // Nothing more is shown: the widgets are about to go.
    session_->disconnect(this);
    session_->disconnect(firmware_page_);
    session_->shutdown();
}

void Q47App::post_delayed(int delay_ms, UiTask task) {
    poster().post_delayed(delay_ms, [app = QPointer<Q47App>(this), task = std::move(task)] {
        if (app) task(*app);
    });
}

bool Q47App::wait_for_workers(int timeout_ms) {
    QElapsedTimer timer;
    timer.start();
    while (!workers_idle()) {
        if (timer.elapsed() > timeout_ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    QCoreApplication::processEvents();
    return true;
}

std::optional<QString> Q47App::stop_transfer_question() const {
    const QString running = QStringLiteral("A transfer to the compass is running. Stopping now ");
    if (firmware_run_active())
        return running +
               QStringLiteral("leaves the compass without working firmware. Stop anyway?");
    if (session_->has_pending(DeviceSession::State::GpsUpload) ||
        session_->has_pending(DeviceSession::State::GpsSlotWrite))
        return running + QStringLiteral("leaves the compass partly written. Stop anyway?");
    return std::nullopt;
}

bool Q47App::confirm_stop_transfer() {
    const std::optional<QString> question = stop_transfer_question();
    return !question || dialogs_->ask_ok_cancel(STOP_TRANSFER_TITLE, *question, true);
}

bool Q47App::eventFilter(QObject* watched, QEvent* event) {
    // Only a transfer that is writing to the compass makes closing ask first. Once the window
    // closes, the running operation stops at its next exchange boundary, nothing queued runs,
    // and the port is closed once the operation has let go of it.
    if (watched == root_ && event->type() == QEvent::Close) {
        if (!confirm_stop_transfer()) {
            event->ignore();
            return true;
        }
        session_->stop_and_close();
    }
    if (watched == root_ && event->type() == QEvent::Show) follow_screen();
    return QObject::eventFilter(watched, event);
}

}  // namespace q47
