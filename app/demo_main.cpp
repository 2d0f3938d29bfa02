// q47dpv-demo: the desktop application whose port list also offers "Virtual compass", a compass
// simulated in this process in real time that holds 20 sample GPS locations. Developer options
// (--help lists them): --add-port PATH lists another port while PATH exists (such as the link
// q47dpv-sim makes, started or stopped at any time), --connect connects to the virtual compass at
// start, --download-gps then downloads its GPS locations, --tab N shows tab N, --backups opens the
// backups list, and --screenshot FILE [--delay-ms N] saves a picture (of the list with --backups)
// and quits.
// At start it writes a sample firmware file (version 02.00) into a private temporary folder and
// logs its path, so a whole firmware update can be tried on the virtual compass;
// --firmware-demo runs that update at once, answering its file dialog and confirmation itself.
// Files named on the command line open as in q47dpv; without developer options a running demo
// window takes them instead (a demo's own window, never the real program's).
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/demo_ports.h"
#include "app/file_arguments.h"
#include "app/firmware_page.h"
#include "app/gps_page.h"
#include "app/q47_app.h"
#include "app/single_instance.h"
#include "link/clock.h"
#include "link/error.h"
#include "link/serial_port.h"
#include "sim/compass_model.h"
#include "sim/firmware_writer.h"
#include "sim/sample_gps.h"

namespace {

// A compass that has been set up by its owner, so a first read shows more than defaults.
void seed_demo_compass(q47::sim::CompassModel& model) {
    model.poke(2, 2);      // Color 2
    model.poke(55, 2);     // 80%
    model.poke(1, 4);      // Auto detect
    model.poke(56, 0xFE);  // declination -2
    model.poke(54, 2);     // Salt
    model.poke(250, 1);    // Letters
    const std::string text = "DIVE SAFE";
    for (std::size_t i = 0; i < text.size(); ++i)
        model.poke(static_cast<std::uint16_t>(224 + i), static_cast<std::uint8_t>(text[i]));
    q47::sim::load_sample_gps(model);
}

// The real dialogs, except that a scripted firmware update answers its own file dialog and
// confirmation and reports its ending on standard output instead of a modal box.
class DemoDialogs : public q47::QtUserDialogs {
  public:
    using QtUserDialogs::QtUserDialogs;

    std::optional<QString> auto_firmware_file;  // set: the run is scripted

    std::optional<QString> ask_open_file(const QString& title,
                                         const q47::FileFilters& filters) override {
        if (auto_firmware_file) return auto_firmware_file;
        return QtUserDialogs::ask_open_file(title, filters);
    }
    bool ask_ok_cancel(const QString& title, const QString& text,
                       bool cancel_is_default = false) override {
        if (auto_firmware_file) return true;
        return QtUserDialogs::ask_ok_cancel(title, text, cancel_is_default);
    }
    void show_info(const QString& title, const QString& text) override {
        if (auto_firmware_file) return print(title, text);
        QtUserDialogs::show_info(title, text);
    }
    void show_warning(const QString& title, const QString& text) override {
        if (auto_firmware_file) return print(title, text);
        QtUserDialogs::show_warning(title, text);
    }
    void show_error(const QString& title, const QString& text) override {
        if (auto_firmware_file) return print(title, text);
        QtUserDialogs::show_error(title, text);
    }

  private:
    static void print(const QString& title, const QString& text) {
        std::cout << title.toStdString() << ": " << text.toStdString() << std::endl;
    }
};

struct DemoOptions {
    bool connect = false;
    bool firmware_demo = false;
    bool download_gps = false;
    bool backups = false;
    std::vector<std::string> added_ports;
    QString screenshot;
    int delay_ms = 6000;
    int tab = -1;
    int gps_slot = -1;
    QStringList files;       // absolute
    bool developer = false;  // any option: a window of its own, which takes no other launch's files
};

int parse_count(QCommandLineParser& parser, const QCommandLineOption& option, int max) {
    bool ok = false;
    const int value = parser.value(option).toInt(&ok);
    if (!ok || value < 0 || value > max) {
        std::cerr << "q47dpv-demo: --" << option.names().front().toStdString()
                  << " takes a whole number from 0 to " << max << "\n";
        std::exit(2);
    }
    return value;
}

// Chooses the virtual compass and presses Connect; `then` runs once the compass has answered
// Connect's check (on a worker) and the window has shown the connection.
void connect_then(q47::Q47App* app, std::function<void()> then) {
    app->choose_port(QString::fromStdString(q47::VIRTUAL_COMPASS_PORT));
    auto once = std::make_shared<QMetaObject::Connection>();
    // The window shows the check's answer first: it took the session's results before this.
    *once = QObject::connect(
        &app->session(), &q47::DeviceSession::presence_checked, app,
        [once, app, then](q47::DeviceSession::State purpose, q47::Presence presence) {
            if (purpose != q47::DeviceSession::State::Connecting ||
                presence != q47::Presence::answered)
                return;
            QObject::disconnect(*once);
            QTimer::singleShot(0, app, then);
        });
    app->root()->findChild<QPushButton*>(QStringLiteral("connectButton"))->click();
}

DemoOptions parse_options(const QApplication& application) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The Q47 DPV desktop app with an extra \"Virtual compass\" port (sample settings and 20 "
        "GPS locations)."));
    parser.addHelpOption();
    const QCommandLineOption add_port(
        QStringLiteral("add-port"),
        QStringLiteral("List PATH as a port too while it exists, opened as a real serial port "
                       "(repeatable), e.g. the link made by q47dpv-sim --link PATH, which may be "
                       "started and stopped while the demo runs."),
        QStringLiteral("PATH"));
    const QCommandLineOption connect(QStringLiteral("connect"),
                                     QStringLiteral("Choose \"Virtual compass\" and connect."));
    const QCommandLineOption download_gps(
        QStringLiteral("download-gps"),
        QStringLiteral("After --connect, download the GPS locations."));
    const QCommandLineOption gps_slot(
        QStringLiteral("gps-slot"),
        QStringLiteral("Select GPS slot N (1-20) shortly before the screenshot."),
        QStringLiteral("N"));
    const QCommandLineOption tab(QStringLiteral("tab"),
                                 QStringLiteral("Show tab N (0 settings, 1 GPS, 2 firmware)."),
                                 QStringLiteral("N"));
    const QCommandLineOption screenshot(
        QStringLiteral("screenshot"),
        QStringLiteral("Save a picture of the window into FILE and quit."), QStringLiteral("FILE"));
    const QCommandLineOption delay(
        QStringLiteral("delay-ms"),
        QStringLiteral("Wait N ms before the picture (default 6000; a first settings read takes "
                       "about 3.5 s)."),
        QStringLiteral("N"), QStringLiteral("6000"));
    const QCommandLineOption firmware_demo(
        QStringLiteral("firmware-demo"),
        QStringLiteral("Connect, select the sample firmware file and run the update without "
                       "asking; with --screenshot the picture is taken when the run has ended."));
    const QCommandLineOption backups(
        QStringLiteral("backups"),
        QStringLiteral("Open the backups list (\"Backups...\"); with --screenshot the picture is "
                       "of the list."));
    parser.addOptions({add_port, connect, download_gps, gps_slot, tab, screenshot, delay,
                       firmware_demo, backups});
    parser.addPositionalArgument(QStringLiteral("FILE"),
                                 QStringLiteral("A GPS (.q4g, .gpx), firmware (.vff) or settings "
                                                "(.q47s) file to open."),
                                 QStringLiteral("[FILE...]"));
    parser.process(application);  // --help and unknown options end the program here

    DemoOptions options;
    options.files = q47::absolute_paths(parser.positionalArguments());
    options.developer = !parser.optionNames().isEmpty();
    for (const QString& path : parser.values(add_port))
        options.added_ports.push_back(path.toStdString());
    options.connect = parser.isSet(connect);
    options.download_gps = parser.isSet(download_gps);
    options.backups = parser.isSet(backups);
    options.firmware_demo = parser.isSet(firmware_demo);
    options.screenshot = parser.value(screenshot);
    options.delay_ms = parse_count(parser, delay, 3'600'000);
    if (parser.isSet(tab)) options.tab = parse_count(parser, tab, 2);
    if (parser.isSet(gps_slot)) {
        options.gps_slot = parse_count(parser, gps_slot, 20) - 1;
        if (options.gps_slot < 0) {
            std::cerr << "q47dpv-demo: --gps-slot takes a slot from 1 to 20\n";
            std::exit(2);
        }
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    // The help needs no display: printed from a terminal without one (over ssh, say), it still
    // shows instead of the toolkit's "could not connect to display".
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if ((arg == "-h" || arg == "--help" || arg == "--help-all") &&
            qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    const DemoOptions options = parse_options(application);
    q47::SingleWindow single;
    if (!options.developer) {
        single = q47::claim_single_window(QStringLiteral("q47dpv-demo"), options.files);
        if (single.exit_code) return *single.exit_code;
    }

    auto model = std::make_shared<q47::sim::CompassModel>();
    seed_demo_compass(*model);

    QWidget window;
    q47::AppServices services;
    services.facility =
        std::make_shared<q47::DemoPortFacility>(model, q47::steady_clock(), options.added_ports);
    services.clock = std::shared_ptr<q47::Clock>(&q47::steady_clock(), [](q47::Clock*) {});
    services.poster = std::make_shared<q47::QtUiPoster>(&application);
    auto dialogs = std::make_shared<DemoDialogs>(&window);
    auto given = std::make_shared<q47::GivenFileDialogs>(dialogs);
    services.dialogs = given;
    auto* app = new q47::Q47App(&window, services);  // owned by the window
    q47::open_files_from_desktop(app, given, single.server.get(), options.files);
    if (options.tab >= 0)
        app->root()->findChild<QTabWidget*>(QStringLiteral("tabs"))->setCurrentIndex(options.tab);
    window.show();

    // A private folder, so no other user of the temporary folder can swap the file; removed when
    // the demo ends.
    QTemporaryDir sample_dir(QDir::temp().filePath(QStringLiteral("q47dpv-demo-XXXXXX")));
    QString sample_path;
    if (sample_dir.isValid()) {
        sample_path = sample_dir.filePath(QStringLiteral("sample-firmware-02.00.vff"));
        try {
            q47::sim::write_firmware_file(sample_path.toStdString(),
                                          q47::sim::sample_firmware_image(2, 0));
            app->log(QStringLiteral("Sample firmware file: ") + sample_path);
            std::cout << "Sample firmware file: " << sample_path.toStdString() << std::endl;
        } catch (const std::exception& e) {
            std::cerr << "q47dpv-demo: could not write the sample firmware file: " << e.what()
                      << "\n";
            sample_path.clear();
        }
    }

    if (options.firmware_demo) {
        if (sample_path.isEmpty()) {
            std::cerr << "q47dpv-demo: --firmware-demo needs the sample firmware file\n";
            return 2;
        }
        dialogs->auto_firmware_file = sample_path;
        QTimer::singleShot(0, app, [app] {
            connect_then(app, [app] {
                app->show_page(&app->firmware_page());
                const auto* page = &app->firmware_page();
                page->findChild<QPushButton*>(QStringLiteral("selectFirmwareButton"))->click();
                page->findChild<QPushButton*>(QStringLiteral("startUpdateButton"))->click();
            });
        });
    }

    if (options.connect) {
        QTimer::singleShot(0, app, [app, download = options.download_gps] {
            connect_then(app, [app, download] {
                if (!download) return;
                if (auto* button =
                        app->root()->findChild<QPushButton*>(QStringLiteral("gpsDownloadButton")))
                    button->click();
            });
        });
    }
    if (options.gps_slot >= 0) {
        // Before the picture, once a download has had time to fill the list.
        const int when = options.screenshot.isEmpty() ? 0 : std::max(0, options.delay_ms - 500);
        QTimer::singleShot(
            when, app, [app, slot = options.gps_slot] { app->gps_page().reselect_gps_slot(slot); });
    }
    if (options.backups) {
        QTimer::singleShot(0, app, [&window] {
            if (auto* button = window.findChild<QPushButton*>(QStringLiteral("backupsButton")))
                button->click();
        });
    }
    auto take_screenshot = [&window, path = options.screenshot, backups = options.backups] {
        // The backups list is a window of its own.
        QWidget* shown = backups ? window.findChild<QWidget*>(QStringLiteral("backupsDialog"))
                                 : nullptr;
        if (!(shown ? shown : &window)->grab().save(path))
            std::cerr << "could not save the screenshot\n";
        QApplication::quit();
    };
    if (!options.screenshot.isEmpty() && options.firmware_demo) {
        // Once the run has ended and the window shows its ending.
        QObject::connect(&app->firmware_page(), &q47::FirmwarePage::status_changed, app,
                         [app, take_screenshot](const QString& text) {
                             if (text == QStringLiteral("Upload finished") ||
                                 text == QStringLiteral("Firmware update failed"))
                                 QTimer::singleShot(1500, app, take_screenshot);
                         });
    } else if (!options.screenshot.isEmpty()) {
        QTimer::singleShot(options.delay_ms, &window, take_screenshot);
    }
    const int status = application.exec();
    sample_dir.remove();
    return status;
}
