// Running one device action of the window on a worker: the work, then either its result or the
// error box and its log line, each posted back to the UI thread in a fixed order.
#include <exception>

#include "app/q47_app.h"
#include "link/port_errors.h"

namespace q47 {

QString Q47App::failure_box_text(const std::exception& e) {
    // The system's text ("read failed on /dev/ttyUSB0: Input/output error") says what broke, not
    // what to do; it stays in the log line.
    if (dynamic_cast<const PortGone*>(&e)) return CONNECTION_LOST_TEXT;
    return QString::fromStdString(e.what());
}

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
            const QString box = task.error_box_text ? task.error_box_text(e) : failure_box_text(e);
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
