// Connect (its three endings and its failure guard), Disconnect, the port list refresh and tab
// changes, against the virtual compass in virtual time.
#include <QPushButton>
#include <QTabWidget>

#include "app/bound_widgets.h"
#include "app/connection_dot.h"
#include "app/window_texts.h"
#include "app_fixture.h"
#include "sim/firmware_writer.h"

namespace q47::test {
namespace {

using Connection = AppTest;

TEST_F(Connection, NormalConnectReadsSettingsAndVersionTwice) {
    model->poke(2, 3);   // Color 3
    model->poke(59, 1);  // Efficient
    EXPECT_FALSE(ui.enabled("selectFirmwareButton"));

    connect_to("SIM1");

    EXPECT_EQ(ui.text("headerStatusLabel"), "Connected to SIM1");
    EXPECT_TRUE(ui.shows_connected());
    EXPECT_EQ(ui.indicator_color(), QColor("#35c36a"));
    EXPECT_TRUE(ui.enabled("selectFirmwareButton"));
    EXPECT_EQ(ui.text("firmwareStatusLabel"), QString("Connected – select a firmware file"));
    ASSERT_NE(sim_port(), nullptr);
    EXPECT_TRUE(sim_port()->is_open());
    EXPECT_EQ(sim_port()->baudrate(), 57600);
    EXPECT_EQ(facility->opened(), (std::vector<std::string>{"SIM1"}));
    // The settings read filled the tab, the readout the version texts.
    EXPECT_EQ(shown_setting("color"), "Color 3");
    EXPECT_EQ(shown_setting("screen_layout"), "Efficient");
    EXPECT_EQ(ui.text("compassVersionLabel"), "Current compass version 01.05");
    EXPECT_EQ(ui.text("softwareVersionLabel"), "Q47 DPV software version 01.05");
    EXPECT_TRUE(logged("screen color: raw=3"));
    EXPECT_TRUE(dialogs->boxes().empty());

    // A second readout waits 500 ms; it reads the version again when it runs.
    EXPECT_EQ(poster->delays(), std::vector<int>{500});
    model->poke(58, 6);
    poster->release_delayed();
    settle();
    EXPECT_EQ(ui.text("compassVersionLabel"), "Current compass version 01.06");
    EXPECT_EQ(ui.text("softwareVersionLabel"), "Q47 DPV software version 01.06");
}

TEST_F(Connection, NoResponseClosesThePortAndWarns) {
    set_silent(true);

    connect_to("SIM0");

    // The port opened for the check is closed again.
    ASSERT_EQ(opened_ports().size(), 1u);
    EXPECT_FALSE(opened_ports()[0]->is_open());
    EXPECT_EQ(ui.text("headerStatusLabel"), "No response from compass");
    EXPECT_FALSE(ui.shows_connected());
    EXPECT_FALSE(ui.enabled("selectFirmwareButton"));
    EXPECT_EQ(ui.text("firmwareStatusLabel"), "No response from compass");
    EXPECT_EQ(ui.text("compassVersionLabel"), "Current compass version --.--");
    EXPECT_EQ(dialogs->boxes(),
              (std::vector<ShownBox>{{"warning", "Connection failed",
                                      QString("Connection failed – no response from compass\n"
                                              "If a firmware update failed, switch the compass "
                                              "off and follow the Force upload steps.")}}));
    EXPECT_TRUE(poster->delays().empty());
}

TEST_F(Connection, ForceUploadOpensAtItsSpeedAndSendsNothing) {
    EXPECT_FALSE(ui.enabled("selectFirmwareButton"));
    set_silent(true);
    ui.tick("forceUploadCheck");
    EXPECT_EQ(dialogs->boxes().size(), 1u);  // the force upload instructions

    for (const auto& [mode, baud] : std::vector<std::pair<QString, int>>{
             {"Infrared USB dongle (57600)", 57600}, {"RF/direct (115200)", 115200}}) {
        dialogs->clear();
        ui.choose("forceModeCombo", mode);
        connect_to("SIM0");
        ASSERT_NE(sim_port(), nullptr);
        EXPECT_EQ(sim_port()->baudrate(), baud);
        EXPECT_TRUE(sim_port()->written().empty());
        EXPECT_EQ(ui.text("headerStatusLabel"), "Connected to SIM0");
        EXPECT_TRUE(ui.shows_connected());
        EXPECT_TRUE(ui.enabled("selectFirmwareButton"));
        EXPECT_EQ(ui.text("firmwareStatusLabel"),
                  QString("Connected in force upload mode @ %1").arg(baud));
        EXPECT_EQ(ui.text("compassVersionLabel"), "Current compass version --.--");
        EXPECT_TRUE(logged("Force upload connection opened on SIM0 @ " + std::to_string(baud)));
        EXPECT_TRUE(dialogs->boxes().empty());
    }
    EXPECT_TRUE(poster->delays().empty());
    EXPECT_EQ(model->counters().frames, 0u);
}

TEST_F(Connection, OpenFailureShowsErrorAndKeepsTheRest) {
    connect_to("SIM0");
    facility->set_unopenable({"SIM1"});

    connect_to("SIM1");

    EXPECT_EQ(dialogs->boxes(),
              (std::vector<ShownBox>{
                  {"error", "Error",
                   "could not open SIM1: No such file or directory" + OPEN_FAILED_STEP}}));
    EXPECT_FALSE(ui.shows_connected());
    EXPECT_EQ(ui.text("headerStatusLabel"), "Connected to SIM0");
    // The old port was closed before the open was tried, and no other port was taken.
    ASSERT_EQ(opened_ports().size(), 1u);
    EXPECT_FALSE(opened_ports()[0]->is_open());
    EXPECT_EQ(facility->opened(), (std::vector<std::string>{"SIM0", "SIM1"}));
    // Nothing more goes to any port: Save all finds no port open.
    const std::size_t before = frames();
    ui.click("saveAllButton");
    settle();
    EXPECT_EQ(frames(), before);
}

// The window started with no port plugged in.
class NoPorts : public AppTest {
  protected:
    NoPorts() : AppTest({}) {}
};

TEST_F(NoPorts, EmptyChoiceOnlyWarns) {
    EXPECT_EQ(ui.text("portCombo"), "");
    ui.click("connectButton");
    EXPECT_EQ(dialogs->boxes(),
              (std::vector<ShownBox>{{"warning", "Warning", "Please select a serial port first"}}));
    EXPECT_TRUE(facility->opened().empty());
    EXPECT_EQ(ui.text("headerStatusLabel"), "Not connected");
}

TEST_F(Connection, ConnectTwiceClosesTheOldPortFirst) {
    connect_to("SIM0");
    connect_to("SIM0");
    const auto ports = opened_ports();
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_NE(ports[0], ports[1]);
    EXPECT_FALSE(ports[0]->is_open());
    EXPECT_TRUE(ports[1]->is_open());
    EXPECT_EQ(facility->opened(), (std::vector<std::string>{"SIM0", "SIM0"}));
    EXPECT_EQ(model->counters().interleaved, 0u);
}

TEST_F(Connection, DisconnectResetsTextsAndProgressButKeepsData) {
    model->poke(2, 4);
    connect_to("SIM0");
    // A firmware run and a GPS upload leave their bars full.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString firmware = dir.filePath("update.vff");
    {
        const Bytes file = sim::build_firmware_file(sim::sample_firmware_image(1, 5, 2000));
        std::ofstream out(firmware.toStdString(), std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()),
                  static_cast<std::streamsize>(file.size()));
    }
    dialogs->file_answers.push_back(firmware);
    ui.click("selectFirmwareButton");
    settle();
    dialogs->ok_answers = {true};
    ui.click("startUpdateButton");
    settle();
    poster->release_delayed();
    settle();
    ASSERT_EQ(ui.text("firmwareStatusLabel"), "Upload finished");
    EXPECT_EQ(ui.progress("firmwareUploadProgress"), 100);
    EXPECT_EQ(ui.progress("firmwareVerifyProgress"), 100);
    upload_gps_file();
    EXPECT_EQ(ui.progress("gpsUploadProgress"), 100);

    ui.click("disconnectButton");

    EXPECT_FALSE(any_port_open());
    EXPECT_EQ(ui.text("headerStatusLabel"), "Not connected");
    EXPECT_FALSE(ui.shows_connected());
    EXPECT_FALSE(ui.enabled("selectFirmwareButton"));
    EXPECT_EQ(ui.text("firmwareStatusLabel"), "Not connected");
    EXPECT_EQ(ui.text("compassVersionLabel"), "Current compass version --.--");
    EXPECT_EQ(ui.text("softwareVersionLabel"), "Q47 DPV software version --.--");
    EXPECT_EQ(ui.progress("firmwareUploadProgress"), 0);
    EXPECT_EQ(ui.progress("firmwareVerifyProgress"), 0);
    EXPECT_EQ(ui.progress("gpsUploadProgress"), 0);
    EXPECT_EQ(shown_setting("color"), "Color 4");
    // Not shown: what the last read gave stays too.
    EXPECT_EQ(raw_value_last_read("color"), 4);
}

TEST_F(Connection, DisconnectWithNothingConnectedDoesNotFail) {
    connect_to("SIM0");
    upload_gps_file();
    facility->set_unopenable({"SIM0"});
    connect_to("SIM0");  // fails to open: the window is no longer connected
    dialogs->clear();
    EXPECT_EQ(ui.progress("gpsUploadProgress"), 100);
    ui.click("disconnectButton");
    EXPECT_EQ(ui.text("headerStatusLabel"), "Not connected");
    EXPECT_EQ(ui.progress("gpsUploadProgress"), 0);
    EXPECT_TRUE(dialogs->boxes().empty());
}

TEST_F(Connection, RefreshKeepsOrReplacesTheChoice) {
    EXPECT_EQ(ui.choices("portCombo"), (QStringList{"SIM0", "SIM1"}));
    ui.choose("portCombo", "SIM1");
    ui.click("refreshPortsButton");
    EXPECT_EQ(ui.text("portCombo"), "SIM1");

    facility->set_listed({"SIM7", "SIM0"});
    ui.click("refreshPortsButton");
    EXPECT_EQ(ui.text("portCombo"), "SIM7");
    EXPECT_EQ(ui.choices("portCombo"), (QStringList{"SIM7", "SIM0"}));
    EXPECT_EQ(ui.text("portCombo"), "SIM7");

    facility->set_listed({});
    ui.click("refreshPortsButton");
    EXPECT_EQ(ui.text("portCombo"), "SIM7");
    EXPECT_TRUE(ui.choices("portCombo").isEmpty());
    // The box still shows the old choice's text, though it offers nothing.
    EXPECT_EQ(ui.text("portCombo"), "SIM7");
}

TEST_F(Connection, UserChoiceInThePortBoxSetsThePortValue) {
    ui.choose("portCombo", "SIM1");
    EXPECT_EQ(ui.text("portCombo"), "SIM1");
    connect_to("SIM1");
    EXPECT_EQ(facility->opened(), (std::vector<std::string>{"SIM1"}));
}

TEST_F(Connection, TabChangesStartReadoutsOnlyWhereTheyShowVersions) {
    // No port: the compass version text is reset and nothing is sent. (A stale text with no port
    // behind it is set directly: a person cannot bring one about.)
    firmware_page().show_compass_version_line("Current compass version 09.09");
    ui.select_tab("Update Firmware");
    EXPECT_EQ(ui.text("compassVersionLabel"), "Current compass version --.--");
    firmware_page().show_compass_version_line("Current compass version 09.09");
    ui.select_tab("Compass Settings");
    EXPECT_EQ(ui.text("compassVersionLabel"), "Current compass version --.--");
    EXPECT_EQ(frames(), 0u);

    connect_to("SIM0");
    const std::size_t before = frames();
    ui.select_tab("GPS Locations");  // GPS Locations starts nothing
    settle();
    EXPECT_EQ(frames(), before);
    model->poke(57, 2);
    ui.select_tab("Update Firmware");
    settle();
    EXPECT_GT(frames(), before);
    EXPECT_EQ(ui.text("compassVersionLabel"), "Current compass version 02.05");
    // An index without a tab (none of the bar's) is ignored: given as the tab widget's change.
    auto* tabs = ui.find<QTabWidget>(QStringLiteral("tabs"));
    emit tabs->currentChanged(-1);
    emit tabs->currentChanged(7);
}

}  // namespace
}  // namespace q47::test
