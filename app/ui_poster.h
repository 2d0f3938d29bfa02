// Posting tasks to the UI thread, at once or after a delay. Workers use it for every change of
// visible state; tests replace the delayed path to run it on demand.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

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

// Queued calls on the UI thread's event loop. Tasks are dropped, not run, once the context object
// (normally the application) is gone.
class QtUiPoster : public UiPoster {
  public:
    explicit QtUiPoster(QObject* context);
    void post(Task task) override;
    void post_delayed(int delay_ms, Task task) override;

  private:
    QPointer<QObject> context_;
};

}  // namespace q47
