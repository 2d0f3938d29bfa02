// Running one device action of the window on a worker: the work, then either its result or the
// error box and its log line, each posted back to the UI thread in a fixed order.
#include <exception>

#include "app/q47_app.h"

namespace q47 {

bool Q47App::run_device_task(DeviceTask task) {
    UiTask not_started = task.not_started;
    const bool started = start_worker(core_, [ui = ui_ref(),
                                              task = std::move(task)](AppCore& core) {
        try {
            UiTask result = task.work(core, ui);
            if (task.first) ui.post(task.first);
            if (result) ui.post(std::move(result));
        } catch (const std::exception& e) {
            if (task.first) ui.post(task.first);
            const QString message = QString::fromStdString(e.what());
            const QString box = task.error_box_text ? task.error_box_text(e) : message;
            ui.post([box](Q47App& app) { app.dialogs().show_error(QStringLiteral("Error"), box); });
            if (!task.error_log_prefix.isEmpty())
                ui.post([line = task.error_log_prefix + message](Q47App& app) { app.log(line); });
            if (task.after_error) ui.post(task.after_error);
        }
        if (task.last) ui.post(task.last);
    });
    if (!started && not_started) not_started(*this);
    return started;
}

}  // namespace q47
