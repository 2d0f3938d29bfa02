// q47dpv-bench: developer figures for the desktop window, run under a display
// (scripts/bench.sh desktop and scripts/bench.sh startup start one).
//   q47dpv-bench shown     builds the window as q47dpv does, shows it and, once its first frame has
//                          been painted, prints "shown T" (T = CLOCK_MONOTONIC seconds) and exits,
//                          so a caller that noted the time before the spawn gets the start-up time.
//                          With Q47_BENCH_PHASES set it notes on stderr when each start-up phase
//                          ended (main, qapplication, q47app, show, first_paint).
//   q47dpv-bench bare-shown  the same for a bare window of that size with one label: the floor
//                          any Qt Widgets program pays on this machine before its first frame.
//   q47dpv-bench session   the window on an in-process virtual compass in real time: first a
//                          Connect while the compass is silent (absent_connect_s,
//                          max_ui_stall_absent_connect_ms, longest_ui_event_absent_connect_ms,
//                          until its "no response" warning), then connect, the
//                          settings read and version readouts, then a Save all with its re-read,
//                          while a 1 ms event-loop heartbeat records the longest UI stall. Prints
//                          connect_s (the time Connect holds the UI thread: it opens the port and
//                          hands the presence check to a worker), rss_after_connect_read_kb,
//                          max_ui_stall_ms, longest_ui_event_ms, read_s (from there to the end of
//                          the settings read) and save_all_s.
//   q47dpv-bench gps       the same window and compass (holding 20 sample locations): after the
//                          connect, a GPS download and then the upload of a GPS file, each with the
//                          longest UI stall while it runs. Prints gps_download_s,
//                          max_ui_stall_gps_download_ms, longest_ui_event_gps_download_ms,
//                          gps_upload_s, max_ui_stall_gps_upload_ms (its presence check and
//                          writes), longest_ui_event_gps_upload_ms, then a slot write of one
//                          changed name (gps_slot_write_s, max_ui_stall_gps_slot_write_ms,
//                          longest_ui_event_gps_slot_write_ms, its follow-up download included)
//                          and rss_after_gps_kb. The
//                          session then ends with a whole firmware update (as in the firmware mode)
//                          and prints its max_ui_stall_session_firmware_ms,
//                          longest_ui_event_session_firmware_ms and rss_after_full_session_kb, the
//                          memory after a whole demo session.
//   q47dpv-bench firmware  the same window and compass: connect, select a sample firmware file
//                          (64 KiB image) and run a whole update in real time, countdown and
//                          reconnect included. Prints firmware_max_ui_stall_ms (the longest UI
//                          stall during the run), firmware_longest_ui_task_ms (the longest task
//                          workers posted to the UI thread then), firmware_longest_ui_event_ms,
//                          firmware_run_s, firmware_cpu_percent (process CPU over a second run,
//                          without the heartbeat) and countdown_cpu_percent (while that run only
//                          waits for the compass to restart).
//   q47dpv-bench idle      the same window, shown and left alone for a minute: prints
//                          max_ui_stall_idle_ms, the longest heartbeat gap the machine alone
//                          causes.
// A stall (heartbeat gap) is the longest time the event loop did not run, whatever the cause; a
// UI event figure is the longest single event the UI thread handled (the window's own work).
// With Q47_BENCH_GAPS set, every gap over 5 ms and every event or posted task over 3 ms is noted
// on stderr with its CLOCK_MONOTONIC time.
#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/firmware_page.h"
#include "app/gps_page.h"
#include "app/q47_app.h"
#include "app/settings_page.h"
#include "gps/gps_file.h"
#include "link/clock.h"
#include "link/file_io.h"
#include "link/serial_port.h"
#include "sim/compass_model.h"
#include "sim/firmware_writer.h"
#include "sim/sample_gps.h"
#include "sim/sim_port.h"

namespace {

const std::string VIRTUAL_PORT = "Virtual compass";
// Longest wait for one phase of the session before it counts as failed.
constexpr double PHASE_TIMEOUT_S = 30.0;
// The GPS upload writes every byte where the file differs from the compass (here nearly all 641),
// each exchange waiting out a read time-out for its short acknowledgement.
constexpr double GPS_UPLOAD_TIMEOUT_S = 180.0;
// How long the idle window is watched.
constexpr double IDLE_S = 60.0;

// CLOCK_MONOTONIC seconds: steady_clock on Linux reads the same system-wide clock as the caller's
// time.monotonic(), so the two can be subtracted across processes.
double monotonic_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Records every box and answers every question with OK; an open dialog answers open_answer,
// other file dialogs are cancelled. No modal box may block the measured session.
class RecordingDialogs : public q47::UserDialogs {
  public:
    struct Box {
        std::string kind;
        std::string text;
    };
    void show_info(const QString&, const QString& text) override { record("info", text); }
    void show_warning(const QString&, const QString& text) override { record("warning", text); }
    void show_error(const QString&, const QString& text) override { record("error", text); }
    bool ask_ok_cancel(const QString&, const QString& text, bool = false) override {
        record("question", text);
        return true;
    }
    bool ask_yes_no(const QString&, const QString& text) override {
        record("question", text);
        return true;
    }
    std::optional<QString> ask_open_file(const QString&, const q47::FileFilters&) override {
        return open_answer;
    }
    std::optional<QString> ask_save_file(const QString&, const q47::FileFilters&,
                                         const QString&) override {
        return std::nullopt;
    }
    void open_url(const QString&) override {}

    std::optional<QString> open_answer;

    std::vector<Box> boxes() const {
        std::lock_guard lock(mutex_);
        return boxes_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        boxes_.clear();
    }

  private:
    void record(const char* kind, const QString& text) {
        std::lock_guard lock(mutex_);
        boxes_.push_back({kind, text.toStdString()});
    }

    mutable std::mutex mutex_;
    std::vector<Box> boxes_;
};

[[noreturn]] void finish(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    // The figures are printed: the benchmark ends here, from wherever it is (often inside the
    // event loop), without tearing the window down; that teardown is not what it measures.
    std::_Exit(status);
}

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "q47dpv-bench: %s\n", message.c_str());
    finish(1);
}

std::shared_ptr<q47::Clock> process_clock() {
    // The process-wide clock lives as long as the program; the pointer does not own it.
    return std::shared_ptr<q47::Clock>(&q47::steady_clock(), [](q47::Clock*) {});
}

// With Q47_BENCH_PHASES set, notes on stderr when each start-up phase ended (CLOCK_MONOTONIC
// seconds), so the start-up time can be split into loading, QApplication, window, show and paint.
void phase(const char* name) {
    static const bool enabled = std::getenv("Q47_BENCH_PHASES") != nullptr;
    if (enabled) std::fprintf(stderr, "phase %s %.6f\n", name, monotonic_s());
}

// Reports the first painted frame of the root. The root gets the first Paint of a repaint pass; a
// zero-time timer started then runs after the whole pass (children painted, backing store
// flushed), which is when the user sees the window.
class FirstFrameWatch : public QObject {
  public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            phase("first_paint");
            QTimer::singleShot(0, this, [] {
                std::printf("shown %.6f\n", monotonic_s());
                finish(0);
            });
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    bool seen_ = false;
};

// A bare window of the main window's size with one label, shown the same way: what any Qt Widgets
// program pays on this machine before its first frame (loading, QApplication, the display's
// mapping and one paint), the floor under the time to the first frame.
int run_bare_shown(QApplication& application) {
    QWidget window;
    window.resize(1320, 940);
    new QLabel(QStringLiteral("Q47 DPV Desktop App"), &window);
    FirstFrameWatch watch;
    window.installEventFilter(&watch);
    window.show();
    QTimer::singleShot(static_cast<int>(PHASE_TIMEOUT_S * 1000),
                       [] { fail("the window was never painted (is there a display?)"); });
    return application.exec();
}

int run_shown(QApplication& application) {
    // The same window, services and start-up order as q47dpv.
    QWidget window;
    q47::AppServices services;
    services.facility = std::make_shared<q47::OsPortFacility>();
    services.clock = process_clock();
    services.poster = std::make_shared<q47::QtUiPoster>(&application);
    services.dialogs = std::make_shared<q47::QtUserDialogs>(&window);
    new q47::Q47App(&window, services);  // owned by the window
    phase("q47app");
    FirstFrameWatch watch;
    window.installEventFilter(&watch);
    window.show();
    phase("show");
    QTimer::singleShot(static_cast<int>(PHASE_TIMEOUT_S * 1000),
                       [] { fail("the window was never painted (is there a display?)"); });
    return application.exec();
}

// How long the UI thread spent in its longest event since the last reset: a posted task, a timer, a
// paint, an input event. The heartbeat's gap also counts time the system did not run the process
// at all; this figure is only the window's own work. Nested events count in the outermost one.
struct UiEventTimes {
    double longest_s = 0;
    int depth = 0;
};
UiEventTimes ui_event_times;  // UI thread only

class TimedApplication : public QApplication {
  public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        if (QThread::currentThread() != thread()) return QApplication::notify(receiver, event);
        const double start = monotonic_s();
        const int type = event->type();
        ++ui_event_times.depth;
        const bool result = QApplication::notify(receiver, event);
        --ui_event_times.depth;
        const double took = monotonic_s() - start;
        if (ui_event_times.depth == 0)
            ui_event_times.longest_s = std::max(ui_event_times.longest_s, took);
        // With Q47_BENCH_GAPS set, every event over 3 ms is noted on stderr.
        static const bool noted = std::getenv("Q47_BENCH_GAPS") != nullptr;
        if (noted && took > 0.003)
            std::fprintf(stderr, "event %.3f type %d to %s took %.1f ms\n", start, type,
                         receiver->metaObject()->className(), took * 1000.0);
        return result;
    }
};

// Ticks every millisecond on the UI thread; the longest gap between two ticks is the longest
// time the event loop could not run (a stall the user would see as a frozen window).
class Heartbeat {
  public:
    Heartbeat() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    }
    void start() {
        last_ = monotonic_s();
        max_gap_ = 0;
        ui_event_times.longest_s = 0;
        timer_.start();
    }
    void stop() { timer_.stop(); }
    // The longest gap so far, the one still open included.
    double max_gap_s() const { return std::max(max_gap_, monotonic_s() - last_); }
    // The longest event the UI thread handled since start().
    static double longest_event_s() { return ui_event_times.longest_s; }

  private:
    void tick() {
        const double now = monotonic_s();
        if (now - last_ > 0.005 && std::getenv("Q47_BENCH_GAPS"))
            std::fprintf(stderr, "gap %.3f-%.3f %.1f ms\n", last_, now, (now - last_) * 1000.0);
        max_gap_ = std::max(max_gap_, now - last_);
        last_ = now;
    }

    QTimer timer_;
    double last_ = 0;
    double max_gap_ = 0;
};

// Runs the event loop until done() holds. Waiting for events (not sleeping) keeps the loop as
// responsive as the application's own; the heartbeat wakes it at least every millisecond.
void pump_until(const std::function<bool()>& done, const char* what,
                double timeout_s = PHASE_TIMEOUT_S) {
    const double deadline = monotonic_s() + timeout_s;
    while (!done()) {
        if (monotonic_s() > deadline) fail(std::string("timed out waiting for ") + what);
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

// The figures of one action of the window: the time from its start until every worker is done,
// and the longest UI stall and UI event since the heartbeat last started.
struct ActionFigures {
    double s = 0;
    double max_stall_ms = 0;
    double longest_event_ms = 0;
};

// Starts the action and runs the event loop until every worker is done.
ActionFigures run_action(const q47::Q47App& app, const Heartbeat& heartbeat,
                         const std::function<void()>& start, const char* what,
                         double timeout_s = PHASE_TIMEOUT_S) {
    const double started = monotonic_s();
    start();
    pump_until([&] { return app.workers_idle(); }, what, timeout_s);
    return {monotonic_s() - started, heartbeat.max_gap_s() * 1000.0,
            Heartbeat::longest_event_s() * 1000.0};
}

// Prints an action's three figures: NAME_s, max_ui_stall_NAME_ms and longest_ui_event_NAME_ms.
void print_figures(const char* name, const ActionFigures& figures) {
    std::printf("%s_s %.3f\n", name, figures.s);
    std::printf("max_ui_stall_%s_ms %.1f\n", name, figures.max_stall_ms);
    std::printf("longest_ui_event_%s_ms %.1f\n", name, figures.longest_event_ms);
}

// The window's poster, with two additions for the bench. It times every task that workers post to
// the UI thread, so a stall of the window's own work can be told apart from the system not
// scheduling the process (the heartbeat sees both). And it counts the delayed tasks that have not
// run yet, so a phase can wait for the follow-ups the window schedules, such as the second version
// readout after Connect.
class BenchPoster : public q47::QtUiPoster {
  public:
    using QtUiPoster::QtUiPoster;
    void post(Task task) override {
        QtUiPoster::post([this, task = std::move(task)] {
            const double start = monotonic_s();
            task();
            const double took = monotonic_s() - start;
            longest_s = std::max(longest_s, took);
            if (took > 0.003 && std::getenv("Q47_BENCH_GAPS"))
                std::fprintf(stderr, "task %.3f took %.1f ms\n", start, took * 1000.0);
        });
    }
    void post_delayed(int delay_ms, Task task) override {
        ++delayed_waiting_;
        QtUiPoster::post_delayed(delay_ms, [this, task = std::move(task)] {
            task();
            --delayed_waiting_;
        });
    }
    // A delayed task has been posted and has not run yet.
    bool delayed_waiting() const { return delayed_waiting_.load() > 0; }

    double longest_s = 0;  // read and written on the UI thread only

  private:
    std::atomic<int> delayed_waiting_{0};  // posted from workers too
};

// The window on an in-process virtual compass in real time, as the demo builds it, with dialogs
// that record every box.
struct SimWindow {
    explicit SimWindow(QApplication& application)
        : poster(std::make_shared<BenchPoster>(&application)) {
        const auto clock = process_clock();
        q47::AppServices services;
        services.facility = std::make_shared<q47::sim::SimPortFacility>(
            model, *clock, std::vector<std::string>{VIRTUAL_PORT});
        services.clock = clock;
        services.poster = poster;
        services.dialogs = dialogs;
        app = new q47::Q47App(&window, services);  // owned by the window
    }

    std::shared_ptr<q47::sim::CompassModel> model = std::make_shared<q47::sim::CompassModel>();
    std::shared_ptr<RecordingDialogs> dialogs = std::make_shared<RecordingDialogs>();
    std::shared_ptr<BenchPoster> poster;
    QWidget window;
    q47::Q47App* app = nullptr;
};

void show_and_wait_until_exposed(QWidget& window) {
    window.show();
    pump_until(
        [&] {
            return window.isVisible() && window.windowHandle() &&
                   window.windowHandle()->isExposed();
        },
        "the window to be exposed");
}

// Picks the virtual port and presses Connect: the port opens on the UI thread, then the presence
// check, the settings read and the version readouts run on workers.
void press_connect(q47::Q47App& app) {
    app.choose_port(QString::fromStdString(VIRTUAL_PORT));
    app.root()->findChild<QPushButton*>(QStringLiteral("connectButton"))->click();
}

// Waits until Connect has ended: its workers are done and so is the second version readout, which
// the window schedules SECOND_READOUT_DELAY_MS after the presence check answered.
void wait_until_connected(const SimWindow& sim) {
    pump_until([&] { return !sim.poster->delayed_waiting() && sim.app->workers_idle(); },
               "the settings read and version readouts");
    if (!sim.app->session().link().port_is_open())
        fail("connect failed; the compass did not answer");
}

// Writes a sample firmware file (a 64 KiB image, version 2.0) into the folder; returns its path.
QString write_sample_firmware(const QString& folder) {
    const QString path = QDir(folder).filePath(QStringLiteral("bench.vff"));
    try {
        q47::sim::write_firmware_file(path.toStdString(),
                                      q47::sim::sample_firmware_image(2, 0, 64 * 1024));
    } catch (const std::exception& e) {
        fail(std::string("could not write the firmware file: ") + e.what());
    }
    return path;
}

// Selects the file the dialogs answer with and waits for its version readout.
void select_firmware_file(q47::Q47App& app) {
    app.firmware_page().firmware_select_file();
    pump_until([&] { return app.workers_idle(); }, "the file's version readout");
    if (!app.firmware_page().firmware_selected()) fail("the firmware file was not selected");
}

void expect_firmware_run_finished(q47::Q47App& app) {
    if (app.firmware_page().status() != QStringLiteral("Upload finished"))
        fail("the run did not finish: " + app.firmware_page().status().toStdString());
}

long vm_rss_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            std::istringstream fields(line.substr(6));
            long kb = -1;
            fields >> kb;
            return kb;
        }
    }
    return -1;
}

int run_session(QApplication& application) {
    SimWindow sim(application);
    q47::Q47App* app = sim.app;
    RecordingDialogs* dialogs = sim.dialogs.get();

    Heartbeat heartbeat;
    heartbeat.start();  // also keeps the pumping loop awake
    show_and_wait_until_exposed(sim.window);

    // First a Connect to a port whose compass does not answer: the presence check waits its
    // whole deadline on a worker while the window stays live.
    q47::sim::Faults silent;
    silent.silent = true;
    sim.model->set_faults(silent);
    heartbeat.start();
    const ActionFigures absent = run_action(
        *app, heartbeat, [&] { press_connect(*app); }, "the unanswered Connect");
    if (dialogs->boxes().empty() ||
        dialogs->boxes().back().text.rfind("Connection failed – no response from compass", 0) != 0)
        fail("the Connect to a silent compass did not end with its warning");
    sim.model->set_faults({});
    dialogs->clear();

    heartbeat.start();  // the stall figure covers the whole session from Connect on
    const double connect_start = monotonic_s();
    press_connect(*app);
    const double read_start = monotonic_s();
    pump_until([&] { return app->workers_idle(); }, "the settings read");
    const double read_s = monotonic_s() - read_start;
    const long rss_kb = vm_rss_kb();
    wait_until_connected(sim);

    // One changed setting, so the Save all has something to write.
    const QString brightness =
        app->settings_page().setting_text("brightness") == "60%" ? "40%" : "60%";
    app->settings_page().set_setting_text("brightness", brightness);
    dialogs->clear();
    const ActionFigures save = run_action(
        *app, heartbeat, [&] { app->write_all_settings(); }, "the Save all and its re-read");

    const auto boxes = dialogs->boxes();
    if (boxes.empty() || boxes.front().kind != "info")
        fail("Save all did not report success: " +
             (boxes.empty() ? std::string("no box")
                            : boxes.front().kind + ": " + boxes.front().text));
    if (app->settings_page().setting_text("brightness") != brightness)
        fail("the re-read did not show the saved value");

    print_figures("absent_connect", absent);
    std::printf("connect_s %.3f\n", read_start - connect_start);
    std::printf("rss_after_connect_read_kb %ld\n", rss_kb);
    std::printf("max_ui_stall_ms %.1f\n", save.max_stall_ms);
    std::printf("longest_ui_event_ms %.1f\n", save.longest_event_ms);
    std::printf("read_s %.3f\n", read_s);
    std::printf("save_all_s %.3f\n", save.s);
    finish(0);
}

// The box a phase ended with must be its "Done" box.
void expect_done_box(const RecordingDialogs& dialogs, const std::string& text, const char* what) {
    const auto boxes = dialogs.boxes();
    if (boxes.empty() || boxes.back().kind != "info" || boxes.back().text != text)
        fail(
            std::string(what) + " did not report success: " +
            (boxes.empty() ? std::string("no box") : boxes.back().kind + ": " + boxes.back().text));
}

int run_gps_session(QApplication& application) {
    SimWindow sim(application);
    q47::Q47App* app = sim.app;
    RecordingDialogs* dialogs = sim.dialogs.get();
    q47::sim::load_sample_gps(*sim.model);

    // The file to upload: the sample locations in reverse slot order, so the upload changes them.
    QTemporaryDir dir;
    if (!dir.isValid()) fail("no temporary directory for the GPS file");
    const auto area = q47::sim::sample_gps_area();
    q47::GpsImage upload{};
    for (int k = 0; k < q47::GPS_SLOTS; ++k)
        std::copy_n(area.begin() + q47::GPS_SLOT_SIZE * (q47::GPS_SLOTS - 1 - k),
                    q47::GPS_SLOT_SIZE, upload.begin() + q47::GPS_SLOT_SIZE * k);
    upload[q47::GPS_CHECK_INDEX] = area[q47::GPS_CHECK_INDEX];
    const QString path = QDir(dir.path()).filePath(QStringLiteral("bench.q4g"));
    q47::write_file_atomically(path.toStdString(), q47::gps_file_bytes(upload));
    dialogs->open_answer = path;
    app->show_page(&app->gps_page());

    Heartbeat heartbeat;
    heartbeat.start();
    show_and_wait_until_exposed(sim.window);
    press_connect(*app);
    wait_until_connected(sim);

    dialogs->clear();
    heartbeat.start();
    const ActionFigures download_run = run_action(
        *app, heartbeat, [&] { app->gps_page().gps_download_from_compass(); }, "the GPS download");
    expect_done_box(*dialogs, "Downloading GPS locations done", "the GPS download");
    if (app->gps_page().image()[q47::GPS_CHECK_INDEX] != area[q47::GPS_CHECK_INDEX])
        fail("the download did not bring the compass's locations");

    dialogs->clear();
    // The upload's presence check runs on a worker, then the file dialog and the writes follow.
    heartbeat.start();
    const ActionFigures upload_run = run_action(
        *app, heartbeat,
        [&] {
            if (std::getenv("Q47_BENCH_GAPS"))
                std::fprintf(stderr, "upload starts %.3f\n", monotonic_s());
            app->gps_page().gps_upload_file_to_compass();
        },
        "the GPS upload", GPS_UPLOAD_TIMEOUT_S);
    expect_done_box(*dialogs, "Uploading GPS locations done", "the GPS upload");
    if (app->gps_page().image() != upload) fail("the upload did not replace the image");

    // "Save location to compass" with one changed name: the slot's differing bytes written with
    // read-back, then the download that shows the compass again.
    app->gps_page().reselect_gps_slot(0);
    // Typed over, as the user edits the name.
    auto* name_edit = app->root()->findChild<QLineEdit*>(QStringLiteral("gpsNameEdit"));
    if (!name_edit) fail("the GPS page has no name field");
    name_edit->selectAll();
    name_edit->insert(QStringLiteral("Bench reef"));
    dialogs->clear();
    heartbeat.start();
    const ActionFigures slot_run = run_action(
        *app, heartbeat, [&] { app->gps_page().gps_write_selected_slot(); }, "the slot write");
    const auto slot_boxes = dialogs->boxes();
    if (std::none_of(slot_boxes.begin(), slot_boxes.end(),
                     [](const auto& box) { return box.text == "GPS location 01 written"; }))
        fail("the slot write did not report success");
    const long rss_kb = vm_rss_kb();

    // The session ends with a firmware update, so that the last memory figure is the one after a
    // whole demo session: connect and settings read, GPS download and upload, firmware update.
    dialogs->open_answer = write_sample_firmware(dir.path());
    app->show_page(&app->firmware_page());
    select_firmware_file(*app);
    heartbeat.start();
    const ActionFigures firmware_run = run_action(
        *app, heartbeat, [&] { app->firmware_page().start_firmware_update(); }, "the firmware run");
    expect_firmware_run_finished(*app);
    const long full_session_rss_kb = vm_rss_kb();

    print_figures("gps_download", download_run);
    print_figures("gps_upload", upload_run);
    print_figures("gps_slot_write", slot_run);
    std::printf("rss_after_gps_kb %ld\n", rss_kb);
    std::printf("max_ui_stall_session_firmware_ms %.1f\n", firmware_run.max_stall_ms);
    std::printf("longest_ui_event_session_firmware_ms %.1f\n", firmware_run.longest_event_ms);
    std::printf("rss_after_full_session_kb %ld\n", full_session_rss_kb);
    finish(0);
}

// Process CPU seconds (all threads).
double cpu_s() {
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

int run_firmware(QApplication& application) {
    SimWindow sim(application);
    q47::Q47App* app = sim.app;
    RecordingDialogs* dialogs = sim.dialogs.get();
    BenchPoster* poster = sim.poster.get();

    QTemporaryDir folder;
    if (!folder.isValid()) fail("no temporary folder for the firmware file");
    dialogs->open_answer = write_sample_firmware(folder.path());

    Heartbeat heartbeat;
    heartbeat.start();
    show_and_wait_until_exposed(sim.window);
    press_connect(*app);
    app->show_page(&app->firmware_page());
    wait_until_connected(sim);
    select_firmware_file(*app);

    // The countdown is the stretch where the run only waits for the compass to restart.
    double countdown_start_wall = 0, countdown_start_cpu = 0;
    double countdown_end_wall = 0, countdown_end_cpu = 0;
    QObject::connect(
        &app->firmware_page(), &q47::FirmwarePage::status_changed, app, [&](const QString& text) {
            if (text == QStringLiteral("Compass rebooting for update... 4")) {
                countdown_start_wall = monotonic_s();
                countdown_start_cpu = cpu_s();
            } else if (text == QStringLiteral("Trying bootloader sync on current port...")) {
                countdown_end_wall = monotonic_s();
                countdown_end_cpu = cpu_s();
            }
        });

    struct RunFigures {
        double run_s, cpu_percent, countdown_cpu_percent, max_stall_ms, longest_task_ms,
            longest_event_ms;
    };
    auto run_once = [&](bool with_heartbeat) {
        dialogs->clear();
        countdown_start_wall = countdown_end_wall = 0;
        const double run_start_wall = monotonic_s();
        const double run_start_cpu = cpu_s();
        if (with_heartbeat) heartbeat.start();
        poster->longest_s = 0;
        app->firmware_page().start_firmware_update();
        const double start_call_ms = (monotonic_s() - run_start_wall) * 1000.0;
        pump_until([&] { return app->workers_idle(); }, "the firmware run");
        RunFigures figures{};
        figures.run_s = monotonic_s() - run_start_wall;
        figures.cpu_percent = 100.0 * (cpu_s() - run_start_cpu) / figures.run_s;
        figures.max_stall_ms = heartbeat.max_gap_s() * 1000.0;
        figures.longest_event_ms = Heartbeat::longest_event_s() * 1000.0;
        heartbeat.stop();
        figures.longest_task_ms = std::max(poster->longest_s * 1000.0, start_call_ms);
        expect_firmware_run_finished(*app);
        if (countdown_end_wall <= countdown_start_wall) fail("the countdown was not seen");
        figures.countdown_cpu_percent = 100.0 * (countdown_end_cpu - countdown_start_cpu) /
                                        (countdown_end_wall - countdown_start_wall);
        return figures;
    };
    // The stall figures come from a run under the 1 ms heartbeat; the CPU figures from a second
    // run without it, since the heartbeat's own wake-ups would be most of what they measure.
    const RunFigures watched = run_once(true);
    const RunFigures quiet = run_once(false);

    std::printf("firmware_max_ui_stall_ms %.1f\n", watched.max_stall_ms);
    std::printf("firmware_longest_ui_task_ms %.1f\n", watched.longest_task_ms);
    std::printf("firmware_longest_ui_event_ms %.1f\n", watched.longest_event_ms);
    std::printf("firmware_run_s %.3f\n", quiet.run_s);
    std::printf("firmware_cpu_percent %.1f\n", quiet.cpu_percent);
    std::printf("countdown_cpu_percent %.1f\n", quiet.countdown_cpu_percent);
    finish(0);
}

// The window shown and left alone: the longest heartbeat gap then is what the system alone costs
// the event loop on this machine, the floor under every stall figure above.
int run_idle(QApplication& application) {
    SimWindow sim(application);
    Heartbeat heartbeat;
    heartbeat.start();
    show_and_wait_until_exposed(sim.window);
    heartbeat.start();
    const double end = monotonic_s() + IDLE_S;
    pump_until([&] { return monotonic_s() >= end; }, "the idle stretch", IDLE_S + 5.0);
    std::printf("idle_s %.0f\n", IDLE_S);
    std::printf("max_ui_stall_idle_ms %.1f\n", heartbeat.max_gap_s() * 1000.0);
    std::printf("longest_ui_event_idle_ms %.1f\n", Heartbeat::longest_event_s() * 1000.0);
    finish(0);
}

}  // namespace

int main(int argc, char** argv) {
    phase("main");
    TimedApplication application(argc, argv);
    phase("qapplication");
    const QStringList args = application.arguments();
    const QString mode = args.size() == 2 ? args[1] : QString();
    if (mode == "shown") return run_shown(application);
    if (mode == "bare-shown") return run_bare_shown(application);
    if (mode == "session") return run_session(application);
    if (mode == "gps") return run_gps_session(application);
    if (mode == "firmware") return run_firmware(application);
    if (mode == "idle") return run_idle(application);
    std::fprintf(stderr, "usage: q47dpv-bench shown|bare-shown|session|gps|firmware|idle\n");
    return 2;
}
