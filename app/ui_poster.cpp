// Qt implementation of the UI-thread task poster.
#include "app/ui_poster.h"

#include <QMetaObject>
#include <QTimer>

namespace q47 {

QtUiPoster::QtUiPoster(QObject* context) : context_(context) {}

void QtUiPoster::post(Task task) {
    QObject* context = context_.data();
    if (!context) return;
    QMetaObject::invokeMethod(context, std::move(task), Qt::QueuedConnection);
}

void QtUiPoster::post_delayed(int delay_ms, Task task) {
    // A timer must be started on the thread that runs it, so the UI thread starts it.
    post([context = context_, delay_ms, task = std::move(task)]() mutable {
        if (!context) return;
        QTimer::singleShot(delay_ms, context.data(), std::move(task));
    });
}

}  // namespace q47
