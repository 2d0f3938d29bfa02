// Posting tasks to the UI thread, at once or after a delay. Workers use it for every change of
// visible state; tests replace the delayed path to run it on demand.
#pragma once

#include <QObject>
#include <QPointer>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace q47 {

class UiPoster {
  public:
    using Task = std::function<void()>;
    virtual ~UiPoster() = default;
    // Runs the task on the UI thread as soon as the event loop gets to it. Safe from any thread.
    virtual void post(Task task) = 0;
    // Runs the task on the UI thread after delay_ms milliseconds. Safe from any thread.
    virtual void post_delayed(int delay_ms, Task task) = 0;
};

class UiTaskReceiver;

// Queued calls on the UI thread's event loop. Tasks wait in the poster's own queue, under its own
// lock, and the event loop is only asked to run what is queued: so the hand-over of each task from
// the worker that made it to the UI thread that runs and frees it is an ordinary lock, visible to
// the thread checker, rather than a functor travelling inside Qt's event queue. Tasks run in the
// order posted; they are dropped, not run, once the context object (normally the application) is
// gone.
class QtUiPoster : public UiPoster {
  public:
    explicit QtUiPoster(QObject* context);
    void post(Task task) override;
    void post_delayed(int delay_ms, Task task) override;

    // What the UI-thread receiver and the workers share.
    struct Queue {
        std::mutex mutex;
        std::deque<Task> tasks;
        UiTaskReceiver* receiver = nullptr;  // null once the context is gone
    };

  private:
    QPointer<QObject> context_;
    std::shared_ptr<Queue> queue_;
};

// Lives on the UI thread as a child of the poster's context and runs the queued tasks there.
class UiTaskReceiver : public QObject {
    Q_OBJECT
  public:
    UiTaskReceiver(QObject* parent, std::shared_ptr<QtUiPoster::Queue> queue);
    ~UiTaskReceiver() override;
    Q_INVOKABLE void run_queued();

  private:
    std::shared_ptr<QtUiPoster::Queue> queue_;
};

}  // namespace q47
