// q47dpv: the desktop application on the computer's real serial ports.
#include <QApplication>
#include <QWidget>
#include <memory>

#include "app/q47_app.h"
#include "link/clock.h"
#include "link/serial_port.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    q47::AppServices services;
    services.facility = std::make_shared<q47::OsPortFacility>();
    // The process-wide clock lives as long as the program; the pointer does not own it.
    services.clock = std::shared_ptr<q47::Clock>(&q47::steady_clock(), [](q47::Clock*) {});
    services.poster = std::make_shared<q47::QtUiPoster>(&application);
    services.dialogs = std::make_shared<q47::QtUserDialogs>(&window);
    new q47::Q47App(&window, services);  // owned by the window
    window.show();
    // Closing the window stops the device session's operation at its next exchange boundary and
    // closes the port; the window, going at the end of this scope, joins the session's worker.
    return application.exec();
}
