// Qt implementation of the UI-thread task poster.
#include "app/ui_poster.h"

#include <QMetaObject>
#include <QTimer>
#include <utility>

namespace q47 {

QtUiPoster::QtUiPoster(QObject* context) : context_(context), queue_(std::make_shared<Queue>()) {
    if (context) queue_->receiver = new UiTaskReceiver(context, queue_);
}

void QtUiPoster::post(Task task) {
    std::lock_guard lock(queue_->mutex);
    if (!queue_->receiver) return;
    // While tasks wait, one call to run the next is always queued; the receiver cannot go away
    // while the lock is held.
    const bool wake = queue_->tasks.empty();
    queue_->tasks.push_back(std::move(task));
    if (wake) QMetaObject::invokeMethod(queue_->receiver, "run_queued", Qt::QueuedConnection);
}

void QtUiPoster::post_delayed(int delay_ms, Task task) {
    // A timer must be started on the thread that runs it, so the UI thread starts it.
    post([context = context_, delay_ms, task = std::move(task)]() mutable {
        if (!context) return;
        QTimer::singleShot(delay_ms, context.data(), std::move(task));
    });
}

UiTaskReceiver::UiTaskReceiver(QObject* parent, std::shared_ptr<QtUiPoster::Queue> queue)
    : QObject(parent), queue_(std::move(queue)) {}

UiTaskReceiver::~UiTaskReceiver() {
    std::deque<UiPoster::Task> dropped;
    {
        std::lock_guard lock(queue_->mutex);
        queue_->receiver = nullptr;
        dropped.swap(queue_->tasks);
    }
    // The dropped tasks are freed here, outside the lock.
}

void UiTaskReceiver::run_queued() {
    // One task per call, the next call queued first: a task that opens a modal box lets the
    // tasks after it run in the box's event loop, in order, as separate events would.
    UiPoster::Task task;
    {
        std::lock_guard lock(queue_->mutex);
        if (queue_->tasks.empty()) return;
        task = std::move(queue_->tasks.front());
        queue_->tasks.pop_front();
        if (!queue_->tasks.empty())
            QMetaObject::invokeMethod(this, "run_queued", Qt::QueuedConnection);
    }
    task();
}

}  // namespace q47
