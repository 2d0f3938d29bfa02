// Q47App construction in start-up order, its state with first values, and the small helpers that
// every part of the window uses (resource lookup, the UI-thread guard, the worker wait).
#include "app/q47_app.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <QWidget>
#include <thread>

#include "app/styles.h"

namespace q47 {

Q47App::Q47App(QWidget* root_widget, AppServices services)
    : QObject(root_widget),
      core_(std::make_shared<AppCore>(std::move(services.facility), std::move(services.clock),
                                      std::move(services.poster))),
      dialogs_(std::move(services.dialogs)) {
    root = root_widget;

    // The window.
    root->setWindowTitle(QStringLiteral("Q47 DPV Desktop App"));
    root->resize(1320, 940);
    root->setMinimumSize(1180, 860);
    set_style_name(root, "App");

    // The state, with its first values.
    port_var = make_var();
    connected_info_var = make_var(QStringLiteral("Not connected"));
    screen_color_var = make_var();
    brightness_var = make_var();
    rotation_var = make_var();
    switch_buttons_var = make_var();
    units_var = make_var();
    orientation_var = make_var();
    magnetic_declination_var = make_var();
    water_type_var = make_var();
    screen_layout_var = make_var();
    north_indicator_var = make_var();
    startup_text_var = make_var();
    color_choice_var = make_var();
    gps_data.fill(0);
    gps_slot_var = make_var();
    gps_name_var = make_var();
    gps_lat_var = make_var();
    gps_lon_var = make_var();
    gps_status_var = make_var(QStringLiteral("No GPS data loaded"));
    gps_file_var = make_var();
    firmware_file_var = make_var();
    firmware_status_var = make_var(QStringLiteral("Not connected"));
    firmware_file_size_var = make_var(QStringLiteral("File size   --"));
    firmware_file_version_var = make_var(QStringLiteral("Firmware version   --.--"));
    compass_firmware_version_var = make_var(QStringLiteral("Current compass version --.--"));
    settings_version_var = make_var(QStringLiteral("Q47 DPV software version --.--"));
    firmware_upload_progress_var = new IntVar(0, this);
    firmware_verify_progress_var = new IntVar(0, this);
    gps_upload_progress_var = new IntVar(0, this);
    force_upload_var = new BoolVar(false, this);
    force_upload_mode_var = make_var(FORCE_UPLOAD_MODE_IR);
    color_name_to_hex = q47::color_name_to_hex();

    // The link asks for the port choice and posts the reconnect's header text from workers.
    connect(port_var, &StringVar::changed, this,
            [this](const QString& choice) { core_->set_port_choice(choice.toStdString()); });
    AppCore* core = core_.get();
    core_->link.port_choice = [core] { return core->port_choice(); };
    core_->link.post_header_status = [ui = ui_ref()](const std::string& text) {
        ui.post([text](Q47App& app) { app.connected_info_var->set(QString::fromStdString(text)); });
    };

    logo_path = resource_path(LOGO_FILE_NAME);
    setup_style();
    build_ui();
    load_ports();
    set_defaults();
    bind_tooltips();  // last: every control that gets a tip exists by now
}

// Workers may outlive the window: their tasks reach it only through a QPointer guard, and the
// core they hold stays alive with them.
Q47App::~Q47App() = default;

StringVar* Q47App::make_var(const QString& first_value) {
    return new StringVar(first_value, this);
}

bool Q47App::on_ui_thread() const {
    return QThread::currentThread() == thread();
}

void Q47App::UiRef::post(UiTask task) const {
    poster->post([app = app, task = std::move(task)] {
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

QString Q47App::resource_path(const QString& relative_path) {
    const QDir program_dir(QCoreApplication::applicationDirPath());
    // A packaged program keeps its data files in "resources" beside it; otherwise the program's
    // own directory is the resource directory.
    const QString resources = program_dir.filePath(QStringLiteral("resources"));
    const QDir base = QFileInfo(resources).isDir() ? QDir(resources) : program_dir;
    return base.filePath(relative_path);
}

StringVar* Q47App::setting_var(const std::string& key) const {
    const std::pair<const char*, StringVar*> table[] = {
        {"color", screen_color_var},
        {"brightness", brightness_var},
        {"rotation", rotation_var},
        {"switch_buttons", switch_buttons_var},
        {"units", units_var},
        {"orientation", orientation_var},
        {"magnetic_declination", magnetic_declination_var},
        {"water_type", water_type_var},
        {"screen_layout", screen_layout_var},
        {"north_indicator", north_indicator_var},
        {"startup_text", startup_text_var},
    };
    for (const auto& [name, var] : table)
        if (key == name) return var;
    return nullptr;
}

DisplayedValues Q47App::displayed_values() const {
    DisplayedValues values;
    for (const auto& def : single_byte_settings())
        values[def.key] = setting_var(def.key)->get().toStdString();
    values["startup_text"] = startup_text_var->get().toStdString();
    return values;
}

}  // namespace q47
