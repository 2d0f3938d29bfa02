// q47dpv [FILE...]: the desktop application on the computer's real serial ports. The files are
// opened in the window; when the user's window is already running they are handed to it instead.
#include <QApplication>
#include <QCommandLineParser>
#include <QWidget>
#include <memory>
#include <string_view>

#include "app/file_arguments.h"
#include "app/q47_app.h"
#include "app/single_instance.h"
#include "link/clock.h"
#include "link/serial_port.h"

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
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Configures a Q47 DPV compass over its serial port: its settings, its GPS locations and "
        "its firmware. Files given are opened as the window's buttons open them (.q4g and .gpx: "
        "GPS files, .vff: a firmware file, .q47s: a settings file); when the window is already "
        "running they are handed to it. A file whose name starts with a dash follows \"--\"."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("FILE"),
                                 QStringLiteral("A file to open in the window."),
                                 QStringLiteral("[FILE...]"));
    parser.process(application);  // --help and unknown options end the program here
    const QStringList files = q47::absolute_paths(parser.positionalArguments());
    q47::SingleWindow single = q47::claim_single_window(QStringLiteral("q47dpv"), files);
    if (single.exit_code) return *single.exit_code;
    QWidget window;
    q47::AppServices services;
    services.facility = std::make_shared<q47::OsPortFacility>();
    // The process-wide clock lives as long as the program; the pointer does not own it.
    services.clock = std::shared_ptr<q47::Clock>(&q47::steady_clock(), [](q47::Clock*) {});
    services.poster = std::make_shared<q47::QtUiPoster>(&application);
    auto dialogs =
        std::make_shared<q47::GivenFileDialogs>(std::make_shared<q47::QtUserDialogs>(&window));
    services.dialogs = dialogs;
    auto* app = new q47::Q47App(&window, services);  // owned by the window
    q47::open_files_from_desktop(app, dialogs, single.server.get(), files);
    window.show();
    // Closing the window stops the device session's operation at its next exchange boundary and
    // closes the port; the window, going at the end of this scope, joins the session's worker.
    return application.exec();
}
