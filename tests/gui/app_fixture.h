// A main window on the virtual compass in virtual time, with scripted dialogs and a poster whose
// delayed tasks run only when a test asks, so the 500 ms follow-ups are seen and controlled. Every
// port the window opens is checked for exchanges that overlap (exclusive_port.h), and every test
// fails on one; a worker's first exchange lingers while another worker runs, so that a missing
// lock shows on every run.
//
// Tests use the window through `ui` (window_driver.h), by its controls' names, and reach the rest
// only through the seams below (listed in tests/README.md): the compass model, the virtual clock,
// the port facility and the ports it opened, the scripted dialogs, the poster's delayed tasks and
// the log.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/file_arguments.h"
#include "app/firmware_page.h"
#include "app/q47_app.h"
#include "app/settings_page.h"
#include "exclusive_port.h"
#include "fake_dialogs.h"
#include "gps/gps_file.h"
#include "link/clock.h"
#include "sim/compass_model.h"
#include "sim/sample_gps.h"
#include "sim/sim_port.h"
#include "window_driver.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace q47::test {

class ManualDelayPoster : public QtUiPoster {
  public:
    using QtUiPoster::QtUiPoster;

    void post_delayed(int delay_ms, Task task) override {
        std::lock_guard lock(mutex_);
        delayed_.push_back({delay_ms, std::move(task)});
    }
    std::vector<int> delays() const {
        std::lock_guard lock(mutex_);
        std::vector<int> out;
        for (const auto& d : delayed_) out.push_back(d.delay_ms);
        return out;
    }
    // Runs every delayed task now (call on the UI thread).
    void release_delayed() {
        std::vector<Delayed> due;
        {
            std::lock_guard lock(mutex_);
            due.swap(delayed_);
        }
        for (auto& d : due) d.task();
    }

  private:
    struct Delayed {
        int delay_ms;
        Task task;
    };
    mutable std::mutex mutex_;
    std::vector<Delayed> delayed_;
};

// The facility the window opens ports with: each port checked for overlapping exchanges, and
// every port opened kept, so a test sees the port the window holds without asking the window.
class RecordingPortFacility : public PortFacility {
  public:
    RecordingPortFacility(std::shared_ptr<PortFacility> inner,
                          std::shared_ptr<ExchangeChecker> checker)
        : inner_(std::move(inner)), checker_(std::move(checker)) {}

    std::vector<std::string> list_ports() override { return inner_->list_ports(); }
    std::vector<PortInfo> list_port_info() override { return inner_->list_port_info(); }
    PortInfo port_info(const std::string& name) override { return inner_->port_info(name); }
    std::unique_ptr<SerialPort> open(const std::string& name,
                                     const PortSettings& settings) override {
        std::shared_ptr<SerialPort> port(inner_->open(name, settings));
        {
            std::lock_guard lock(mutex_);
            opened_.push_back(port);
        }
        return std::make_unique<ExclusivePort>(port, checker_);
    }
    std::unique_ptr<PortWatch> watch(PortsChanged on_change) override {
        return inner_->watch(std::move(on_change));
    }

    // Every port opened, in order (a failed open adds none).
    std::vector<std::shared_ptr<SerialPort>> opened() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }
    ExchangeChecker& checker() { return *checker_; }

  private:
    std::shared_ptr<PortFacility> inner_;
    std::shared_ptr<ExchangeChecker> checker_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<SerialPort>> opened_;
};

class AppTest : public ::testing::Test {
  protected:
    // The window starts with these ports plugged in.
    explicit AppTest(std::vector<std::string> ports = {"SIM0", "SIM1"}) {
        model = std::make_shared<sim::CompassModel>();
        clock = std::make_shared<VirtualClock>();
        facility = std::make_shared<sim::SimPortFacility>(model, *clock, std::move(ports));
        checked_facility =
            std::make_shared<RecordingPortFacility>(facility, std::make_shared<ExchangeChecker>());
        poster = std::make_shared<ManualDelayPoster>(qApp);
        dialogs = std::make_shared<FakeDialogs>();
        // As the programs give them: an open-file dialog may be answered by a file given to the
        // window from outside (file_arguments.h).
        given_files = std::make_shared<GivenFileDialogs>(dialogs);
        app = new Q47App(window.get(), AppServices{checked_facility, clock, poster, given_files});
        // The offscreen screen is small (800 x 600); the tests see the window a desktop screen
        // of 1920 x 1200 gives it. The fitting to small screens has tests of its own.
        app->fit_window_to_screen(QRect(0, 0, 1920, 1200));
        // Lingers on the worker while another operation waits behind it.
        std::shared_ptr<const std::atomic<int>> pending = app->session().pending_counter();
        QThread* ui_thread = QThread::currentThread();
        checked_facility->checker().set_linger(
            {std::chrono::milliseconds(50), std::chrono::milliseconds(5), [pending, ui_thread] {
                 return QThread::currentThread() != ui_thread && pending->load() >= 2;
             }});
    }

    ~AppTest() override {
        if (app) {
            EXPECT_TRUE(app->wait_for_workers());
        }
        window.reset();
        EXPECT_TRUE(checked_facility->checker().violations().empty())
            << checked_facility->checker().report();
    }

    // Runs the event loop until every worker and the tasks it posted are done.
    void settle() { ui.settle(); }

    // The port chosen in the port box, then Connect, as a person connects.
    void connect_to(const QString& port = "SIM0") {
        ui.choose("portCombo", port);
        ui.click("connectButton");
        settle();
    }

    // "water_type" -> "waterType": how the settings page names a setting's controls.
    static QString control_name(const std::string& key) {
        QString out;
        bool upper = false;
        for (const char c : key) {
            if (c == '_' || c == ' ') {
                upper = true;
                continue;
            }
            out += upper ? QChar(c).toUpper() : QChar(c);
            upper = false;
        }
        return out;
    }
    // The radio button of a setting's value: ("units", "Metric") -> "unitsMetricRadio".
    static QString radio_name(const std::string& key, const QString& value) {
        if (key == "color") return QStringLiteral("colorRadio") + value.mid(6);  // "Color 3"
        return control_name(key) + value + QStringLiteral("Radio");
    }

    // The value a card of radio buttons shows selected ("Rotated" for the rotation card's "Yes",
    // "Color 3" for the third colour), or "" when none is selected.
    QString shown_setting(const std::string& key) const {
        const QString prefix = control_name(key);
        const QString card = prefix + QStringLiteral("Card");
        QString shown;
        for (QRadioButton* radio : ui.find<QWidget>(card)->findChildren<QRadioButton*>()) {
            if (!radio->isChecked()) continue;
            QString value = radio->objectName().mid(prefix.size());
            if (key == "color")
                value = QStringLiteral("Color ") + value.mid(5);  // "colorRadio3"
            else
                value.chop(5);  // "rotationRotatedRadio"
            EXPECT_TRUE(shown.isEmpty()) << "two radio buttons selected on " << card.toStdString();
            shown = value;
        }
        return shown;
    }

    // Starts an upload of a GPS file of the sample locations to the connected compass, as a
    // person does: the upload button and the file chosen in its dialog. The transfer runs on.
    void start_gps_upload() {
        ASSERT_TRUE(upload_dir_.isValid());
        const QString path = upload_dir_.filePath(QStringLiteral("upload.q4g"));
        {
            std::ofstream out(path.toStdString(), std::ios::binary);
            const auto area = sim::sample_gps_area();
            out.write(reinterpret_cast<const char*>(GPS_HEADER.data()),
                      static_cast<std::streamsize>(GPS_HEADER.size()));
            out.write(reinterpret_cast<const char*>(area.data()),
                      static_cast<std::streamsize>(area.size()));
        }
        dialogs->file_answers.push_back(path);
        ui.click("gpsUploadButton");
    }
    // The same upload, to its end.
    void upload_gps_file() {
        start_gps_upload();
        settle();
    }

    // Calls record with every text the firmware status line takes, in order (a label keeps only
    // its last).
    void record_firmware_statuses(std::function<void(const QString&)> record) {
        QObject::connect(&firmware_page(), &FirmwarePage::status_changed, app, std::move(record));
    }
    // The firmware page, found as its controls are: the image taken from the selected file (which
    // no control shows), and texts and bars given as left over from earlier work.
    FirmwarePage& firmware_page() const { return *ui.find<FirmwarePage>("firmwarePage"); }

    // --- Seams: what a test reaches apart from the window's controls ---
    // The last port the window opened, while it is a simulator port (open or closed).
    sim::SimPort* sim_port() const {
        const auto opened = checked_facility->opened();
        return opened.empty() ? nullptr : dynamic_cast<sim::SimPort*>(opened.back().get());
    }
    // The ports the window opened, in order.
    std::vector<std::shared_ptr<SerialPort>> opened_ports() const {
        return checked_facility->opened();
    }

    // Whether any port the window opened is open now.
    bool any_port_open() const {
        for (const auto& port : opened_ports())
            if (port->is_open()) return true;
        return false;
    }

    // The window's log (the window has no log view): its messages, and its lines as kept, each
    // with its time stamp.
    std::vector<std::string> log_lines() const { return app->session().log().messages(); }
    std::vector<std::string> stamped_log_lines() const { return app->log_messages(); }
    // Called on the logging thread with each line as it is logged (an empty function stops it).
    // Once the window has gone (a test closed it) there is no log to listen to.
    void on_log_line(std::function<void(const std::string&)> listener) {
        if (app) app->session().log().set_listener(std::move(listener));
    }
    // The window goes, as when the program ends after its window closed: the session stops its
    // operation at the next exchange boundary, closes the port and joins its worker on the way.
    void destroy_window() {
        window.reset();
        app = nullptr;
    }
    bool logged(const std::string& message) const {
        const auto lines = log_lines();
        return std::find(lines.begin(), lines.end(), message) != lines.end();
    }

    std::size_t frames() const { return model->counters().frames; }

    // The device session: the operations asked for whose results have not all been shown, the
    // raw value of a setting as last read, and a session that refuses every operation, as when
    // the system gives it no worker thread.
    int operations_pending() const { return app->session().operations_pending(); }
    std::optional<std::uint8_t> raw_value_last_read(const std::string& key) const {
        return app->session().last_read_raw().get(key);
    }
    void refuse_device_operations() { app->session().refuse_operations(true); }

    // The settings page's values where no control shows them whole: the colour setting behind
    // the colour radio buttons, the "Switch buttons" value (the tick is its own state), and all
    // eleven texts as "Save all" would take them. Set as if the user had chosen the text.
    SettingsPage& settings_page() const {
        return *ui.find<SettingsPage>(QStringLiteral("settingsPage"));
    }
    QString setting_value(const std::string& key) const {
        return settings_page().setting_text(key);
    }
    void set_setting_value(const std::string& key, const QString& text) {
        settings_page().set_setting_text(key, text);
    }
    DisplayedValues shown_settings() const { return settings_page().displayed_values(); }

    // The window's own steps that no control brings about: a line logged and a status posted as
    // the window's workers do (from any thread), a settings read as Connect starts one, and the
    // version readout asked for from another thread.
    void worker_log(const QString& message) { app->log(message); }
    void worker_status(const QString& text) { app->update_status(text); }
    void read_settings() { app->read_all_settings(); }
    void ask_version_readout() { app->start_version_readout(); }
    // Texts given as left over from earlier work, which a person cannot bring about: the hero
    // picture from base64, "Q47 DPV software version {version}" in the Status card, and a port
    // choice that is not listed.
    void show_hero_picture(const char* base64) { app->update_hero_image(base64); }
    void show_software_version(const QString& version) {
        app->set_software_version_text(version);
    }
    void choose_unlisted_port(const QString& name) { app->choose_port(name); }
    // The port Connect would open: the port box's choice, without its " (not present)" note.
    QString chosen_port() const {
        return ui.find<QComboBox>(QStringLiteral("portCombo"))->currentData().toString();
    }
    // The window fitted to a screen whose free area is `available`, and the question closing or
    // Disconnect asks while a transfer writes to the compass (none when no transfer does).
    void fit_to_screen(const QRect& available) { app->fit_window_to_screen(available); }
    std::optional<QString> stop_transfer_question() const {
        return app->stop_transfer_question();
    }
    // The tooltips attached at start-up, in table order.
    const std::vector<ToolTip*>& tooltips() const { return app->tooltips(); }
    // The device session's link (its port and the connected port's name), whether a firmware run
    // owns the port, and whether the window's device work is done.
    Link& link() const { return app->session().link(); }
    bool firmware_run_active() const { return app->firmware_run_active(); }
    bool workers_idle() const { return app->workers_idle(); }

    void set_silent(bool silent) {
        sim::Faults faults = model->faults();
        faults.silent = silent;
        model->set_faults(faults);
    }

    std::shared_ptr<sim::CompassModel> model;
    std::shared_ptr<VirtualClock> clock;
    std::shared_ptr<sim::SimPortFacility> facility;
    std::shared_ptr<RecordingPortFacility> checked_facility;  // what the window opens ports with
    std::shared_ptr<ManualDelayPoster> poster;
    std::shared_ptr<FakeDialogs> dialogs;
    std::shared_ptr<GivenFileDialogs> given_files;  // the window's dialogs: `dialogs` wrapped
    QTemporaryDir upload_dir_;  // the file start_gps_upload() writes
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    Q47App* app = nullptr;  // owned by the window; tests use `ui` and the seams above
    WindowDriver ui{window.get(), [this] { return app->wait_for_workers(); }};
};

}  // namespace q47::test
