// The demo's port facility: the virtual compass, the added paths that exist and the computer's
// ports in that order, the added paths watched as they come and go, and an added path driven
// through the real serial backend, here q47dpv-sim's kind of
// pseudo-terminal serving the sample locations, down to a GPS download in the window.
#include <gtest/gtest.h>

#include <QDir>
#include <QListWidget>
#include <QTemporaryDir>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "app/demo_ports.h"
#include "app_fixture.h"
#include "sim/sample_gps.h"
#include "sim/sim_port.h"
#include "window_driver.h"
#ifndef _WIN32
#include "sim/pty_server.h"
#endif

namespace q47::test {
namespace {

TEST(DemoPorts, ListsTheVirtualCompassThenTheAddedPathsThatExistThenTheComputersPorts) {
    QTemporaryDir dir;
    const std::string a = QDir(dir.path()).filePath("q47-a").toStdString();
    const std::string b = QDir(dir.path()).filePath("q47-b").toStdString();
    const std::string c = QDir(dir.path()).filePath("q47-c").toStdString();
    for (const std::string& path : {a, b}) std::ofstream(path) << "";
    auto model = std::make_shared<sim::CompassModel>();
    DemoPortFacility facility(model, steady_clock(), {a, c, b, a});
    const auto names = facility.list_ports();
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names[0], "Virtual compass");
    EXPECT_EQ(names[1], a);
    EXPECT_EQ(names[2], b);
    EXPECT_EQ(std::count(names.begin(), names.end(), a), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), c), 0);  // not there (yet)

    auto port = facility.open("Virtual compass", PortSettings{});
    EXPECT_NE(dynamic_cast<sim::SimPort*>(port.get()), nullptr);
    // An added path that does not exist fails as a real port does.
    EXPECT_THROW(facility.open(c, PortSettings{}), std::exception);
}

// q47dpv-sim started with --link PATH after the demo: the path appears in the listing and the
// watch says so; stopped, it goes, and the watch says so again.
TEST(DemoPorts, AnAddedPathIsListedWhileItExistsAndItsComingAndGoingAnnounced) {
    QTemporaryDir dir;
    const std::string link = QDir(dir.path()).filePath("q47").toStdString();
    DemoPortFacility facility(std::make_shared<sim::CompassModel>(), steady_clock(), {link});
    std::mutex mutex;
    std::condition_variable changed;
    int changes = 0;
    auto watch = facility.watch([&] {
        {
            std::lock_guard lock(mutex);
            ++changes;
        }
        changed.notify_all();
    });
    auto wait_for_change = [&](int n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return changes >= n; });
    };
    auto listed = [&] {
        const auto names = facility.list_ports();
        return std::find(names.begin(), names.end(), link) != names.end();
    };
    EXPECT_FALSE(listed());

    std::ofstream(link) << "";
    ASSERT_TRUE(wait_for_change(1));
    EXPECT_TRUE(listed());

    std::filesystem::remove(link);
    ASSERT_TRUE(wait_for_change(2));
    EXPECT_FALSE(listed());
}

#ifndef _WIN32
TEST(DemoPorts, WindowDownloadsFromAnAddedPseudoTerminal) {
    auto model = std::make_shared<sim::CompassModel>();
    sim::load_sample_gps(*model);
    sim::PtyServer server(model);
    std::thread serving([&server] { server.serve(); });

    auto other = std::make_shared<sim::CompassModel>();  // the virtual compass, not used here
    auto facility =
        std::make_shared<DemoPortFacility>(other, steady_clock(), std::vector{server.slave_path()});
    auto clock = std::shared_ptr<Clock>(&steady_clock(), [](Clock*) {});
    auto dialogs = std::make_shared<FakeDialogs>();
    auto window = std::make_unique<QWidget>();
    auto* app = new Q47App(
        window.get(),
        AppServices{facility, clock, std::make_shared<ManualDelayPoster>(qApp), dialogs});
    const auto listed = facility->list_ports();
    EXPECT_EQ(listed[1], server.slave_path());

    // Opened as the connect opens it, without the connect's real-time settings read.
    Link& link = app->session().link();
    link.set_ser(link.open_serial(server.slave_path(), APP_BAUDRATE));
    EXPECT_EQ(dynamic_cast<sim::SimPort*>(link.ser().get()), nullptr);
    WindowDriver ui(window.get(), [app] { return app->wait_for_workers(15000); });
    ui.click("gpsDownloadButton");
    ui.settle();

    EXPECT_EQ(dialogs->boxes(),
              (std::vector<ShownBox>{{"info", "Done", "Downloading GPS locations done"}}));
    EXPECT_EQ(ui.rows("gpsList").value(0), "01 Blue Hole Dahab");
    EXPECT_EQ(ui.rows("gpsList").value(19), "20 Poor Knights");
    EXPECT_EQ(ui.text("gpsStatusLabel"), "GPS data downloaded from compass");

    link.close_serial_safely();
    window.reset();
    server.request_stop();
    serving.join();
}
#endif

}  // namespace
}  // namespace q47::test
