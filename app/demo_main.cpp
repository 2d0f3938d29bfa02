// q47dpv-demo: the desktop application whose port list also offers "Virtual compass", a compass
// simulated in this process in real time. Developer options:
//   --connect              choose "Virtual compass" and press Connect after start
//   --screenshot FILE      save a picture of the main window into FILE and quit
//   --delay-ms N           wait N ms before the picture (default 6000: a first settings read takes
//   about 3.5 s)
#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "app/q47_app.h"
#include "link/clock.h"
#include "link/error.h"
#include "link/serial_port.h"
#include "sim/compass_model.h"
#include "sim/sim_port.h"

namespace {

const std::string VIRTUAL_PORT = "Virtual compass";

// The computer's ports plus the virtual compass, listed last.
class DemoPortFacility : public q47::PortFacility {
  public:
    explicit DemoPortFacility(std::shared_ptr<q47::sim::CompassModel> model)
        : sim_(std::move(model), q47::steady_clock(), {VIRTUAL_PORT}) {}

    std::vector<std::string> list_ports() override {
        std::vector<std::string> names;
        try {
            names = os_.list_ports();
        } catch (const std::exception&) {
            // Without a listing of real ports the virtual one is still offered.
        }
        names.push_back(VIRTUAL_PORT);
        return names;
    }

    std::unique_ptr<q47::SerialPort> open(const std::string& name,
                                          const q47::PortSettings& settings) override {
        if (name == VIRTUAL_PORT) return sim_.open(name, settings);
        return os_.open(name, settings);
    }

  private:
    q47::OsPortFacility os_;
    q47::sim::SimPortFacility sim_;
};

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
}

[[noreturn]] void usage(const char* message) {
    std::cerr << "q47dpv-demo: " << message << "\n"
              << "usage: q47dpv-demo [--connect] [--screenshot FILE [--delay-ms N]]\n";
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    bool auto_connect = false;
    QString screenshot;
    int delay_ms = 6000;
    const QStringList args = application.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--connect") {
            auto_connect = true;
        } else if (args[i] == "--screenshot" && i + 1 < args.size()) {
            screenshot = args[++i];
        } else if (args[i] == "--delay-ms" && i + 1 < args.size()) {
            bool ok = false;
            delay_ms = args[++i].toInt(&ok);
            if (!ok || delay_ms < 0) usage("--delay-ms takes a number of milliseconds");
        } else {
            usage("unknown option");
        }
    }

    auto model = std::make_shared<q47::sim::CompassModel>();
    seed_demo_compass(*model);

    QWidget window;
    q47::AppServices services;
    services.facility = std::make_shared<DemoPortFacility>(model);
    services.clock = std::shared_ptr<q47::Clock>(&q47::steady_clock(), [](q47::Clock*) {});
    services.poster = std::make_shared<q47::QtUiPoster>(&application);
    services.dialogs = std::make_shared<q47::QtUserDialogs>(&window);
    auto* app = new q47::Q47App(&window, services);  // owned by the window
    window.show();

    if (auto_connect) {
        QTimer::singleShot(0, app, [app] {
            app->port_var->set(QString::fromStdString(VIRTUAL_PORT));
            app->connect_button->click();
        });
    }
    if (!screenshot.isEmpty()) {
        QTimer::singleShot(delay_ms, &window, [&window, screenshot] {
            if (!window.grab().save(screenshot)) std::cerr << "could not save the screenshot\n";
            QApplication::quit();
        });
    }
    const int status = application.exec();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}
