// Connect (its three endings and its failure guard), Disconnect, the port list refresh and tab
// changes, against the virtual compass in virtual time.
#include <QPushButton>
#include <QTabWidget>

#include "app/bound_widgets.h"
#include "app/connection_dot.h"
#include "app_fixture.h"

namespace q47::test {
namespace {

using Connection = AppTest;

TEST_F(Connection, NormalConnectReadsSettingsAndVersionTwice) {
    model->poke(2, 3);   // Color 3
    model->poke(59, 1);  // Efficient
    QPushButton select_firmware;
    select_firmware.setEnabled(false);
    app->firmware.select_firmware_button = &select_firmware;

    connect_to("SIM1");

    EXPECT_EQ(app->header.connected_info_var->get(), "Connected to SIM1");
    EXPECT_TRUE(app->header.connection_dot->connected());
    EXPECT_EQ(app->header.connection_dot->color(), QColor("#35c36a"));
    EXPECT_TRUE(select_firmware.isEnabled());
    EXPECT_EQ(app->firmware.firmware_status_var->get(),
              QString("Connected – select a firmware file"));
    ASSERT_NE(sim_port(), nullptr);
    EXPECT_TRUE(sim_port()->is_open());
    EXPECT_EQ(sim_port()->baudrate(), 57600);
    EXPECT_EQ(app->link().connected_port_name(), "SIM1");
    // The settings read filled the tab, the readout the version texts.
    EXPECT_EQ(app->settings.screen_color_var->get(), "Color 3");
    EXPECT_EQ(app->settings.color_choice_var->get(), "Color 3");
    EXPECT_EQ(app->settings.screen_layout_var->get(), "Efficient");
    EXPECT_EQ(app->firmware.compass_firmware_version_var->get(), "Current compass version 01.05");
    EXPECT_EQ(app->header.settings_version_var->get(), "Q47 DPV software version 01.05");
    EXPECT_TRUE(logged("screen color: raw=3"));
    EXPECT_TRUE(dialogs->boxes().empty());

    // A second readout waits 500 ms; it reads the version again when it runs.
    EXPECT_EQ(poster->delays(), std::vector<int>{500});
    model->poke(58, 6);
    poster->release_delayed();
    settle();
    EXPECT_EQ(app->firmware.compass_firmware_version_var->get(), "Current compass version 01.06");
    EXPECT_EQ(app->header.settings_version_var->get(), "Q47 DPV software version 01.06");
}

TEST_F(Connection, NoResponseClosesThePortAndWarns) {
    QPushButton select_firmware;
    app->firmware.select_firmware_button = &select_firmware;
    set_silent(true);

    connect_to("SIM0");

    EXPECT_EQ(app->link().ser(), nullptr);
    EXPECT_FALSE(app->link().connected_port_name().has_value());
    EXPECT_EQ(app->header.connected_info_var->get(), "No response from compass");
    EXPECT_FALSE(app->header.connection_dot->connected());
    EXPECT_FALSE(select_firmware.isEnabled());
    EXPECT_EQ(app->firmware.firmware_status_var->get(), "No response from compass");
    EXPECT_EQ(app->firmware.compass_firmware_version_var->get(), "Current compass version --.--");
    EXPECT_EQ(dialogs->boxes(),
              (std::vector<ShownBox>{{"warning", "Connection failed",
                                      QString("Connection failed – no response from compass")}}));
    EXPECT_TRUE(poster->delays().empty());
}

TEST_F(Connection, ForceUploadOpensAtItsSpeedAndSendsNothing) {
    QPushButton select_firmware;
    select_firmware.setEnabled(false);
    app->firmware.select_firmware_button = &select_firmware;
    set_silent(true);
    app->firmware.force_upload_var->set(true);

    for (const auto& [mode, baud] : std::vector<std::pair<QString, int>>{
             {"Infrared USB dongle (57600)", 57600}, {"RF/direct (115200)", 115200}}) {
        dialogs->clear();
        app->firmware.force_upload_mode_var->set(mode);
        connect_to("SIM0");
        ASSERT_NE(sim_port(), nullptr);
        EXPECT_EQ(sim_port()->baudrate(), baud);
        EXPECT_TRUE(sim_port()->written().empty());
        EXPECT_EQ(app->header.connected_info_var->get(), "Connected to SIM0");
        EXPECT_TRUE(app->header.connection_dot->connected());
        EXPECT_TRUE(select_firmware.isEnabled());
        EXPECT_EQ(app->firmware.firmware_status_var->get(),
                  QString("Connected in force upload mode @ %1").arg(baud));
        EXPECT_EQ(app->firmware.compass_firmware_version_var->get(),
                  "Current compass version --.--");
        EXPECT_TRUE(logged("Force upload connection opened on SIM0 @ " + std::to_string(baud)));
        EXPECT_TRUE(dialogs->boxes().empty());
    }
    EXPECT_TRUE(poster->delays().empty());
    EXPECT_EQ(model->counters().frames, 0u);
}

TEST_F(Connection, OpenFailureShowsErrorAndKeepsTheRest) {
    connect_to("SIM0");
    auto old_handle = app->link().ser();
    facility->set_unopenable({"SIM1"});

    connect_to("SIM1");

    EXPECT_EQ(dialogs->boxes(),
              (std::vector<ShownBox>{
                  {"error", "Error", "could not open SIM1: No such file or directory"}}));
    EXPECT_FALSE(app->header.connection_dot->connected());
    EXPECT_EQ(app->header.connected_info_var->get(), "Connected to SIM0");
    // The handle is the old one, closed before the open was tried; the name stays.
    EXPECT_EQ(app->link().ser(), old_handle);
    EXPECT_FALSE(old_handle->is_open());
    EXPECT_EQ(app->link().connected_port_name(), "SIM0");
}

TEST_F(Connection, EmptyChoiceOnlyWarns) {
    facility->set_listed({});
    app->load_ports();
    app->header.port_var->set("");
    app->connect_port();
    EXPECT_EQ(dialogs->boxes(),
              (std::vector<ShownBox>{{"warning", "Warning", "Please select a serial port first"}}));
    EXPECT_TRUE(facility->opened().empty());
    EXPECT_EQ(app->header.connected_info_var->get(), "Not connected");
}

TEST_F(Connection, ConnectTwiceClosesTheOldPortFirst) {
    connect_to("SIM0");
    auto first = app->link().ser();
    connect_to("SIM0");
    auto second = app->link().ser();
    EXPECT_NE(first, second);
    EXPECT_FALSE(first->is_open());
    EXPECT_TRUE(second->is_open());
    EXPECT_EQ(facility->opened(), (std::vector<std::string>{"SIM0", "SIM0"}));
    EXPECT_EQ(model->counters().interleaved, 0u);
}

TEST_F(Connection, DisconnectResetsTextsAndProgressButKeepsData) {
    QPushButton select_firmware;
    app->firmware.select_firmware_button = &select_firmware;
    model->poke(2, 4);
    connect_to("SIM0");
    app->firmware.firmware_upload_progress_var->set(40);
    app->firmware.firmware_verify_progress_var->set(20);
    app->gps.gps_upload_progress_var->set(70);
    auto handle = app->link().ser();

    app->disconnect_port();

    EXPECT_FALSE(handle->is_open());
    EXPECT_EQ(app->link().ser(), handle);
    EXPECT_EQ(app->link().connected_port_name(), "SIM0");
    EXPECT_EQ(app->header.connected_info_var->get(), "Not connected");
    EXPECT_FALSE(app->header.connection_dot->connected());
    EXPECT_FALSE(select_firmware.isEnabled());
    EXPECT_EQ(app->firmware.firmware_status_var->get(), "Not connected");
    EXPECT_EQ(app->firmware.compass_firmware_version_var->get(), "Current compass version --.--");
    EXPECT_EQ(app->header.settings_version_var->get(), "Q47 DPV software version --.--");
    EXPECT_EQ(app->firmware.firmware_upload_progress_var->get(), 0);
    EXPECT_EQ(app->firmware.firmware_verify_progress_var->get(), 0);
    EXPECT_EQ(app->gps.gps_upload_progress_var->get(), 0);
    EXPECT_EQ(app->settings.screen_color_var->get(), "Color 4");
    EXPECT_EQ(app->core().last_read_raw.get("color"), 4);
}

TEST_F(Connection, DisconnectWithNothingConnectedDoesNotFail) {
    app->gps.gps_upload_progress_var->set(5);
    app->disconnect_port();
    EXPECT_EQ(app->header.connected_info_var->get(), "Not connected");
    EXPECT_EQ(app->gps.gps_upload_progress_var->get(), 0);
    EXPECT_TRUE(dialogs->boxes().empty());
}

TEST_F(Connection, RefreshKeepsOrReplacesTheChoice) {
    EXPECT_EQ(app->header.port_combo->choices(), (QStringList{"SIM0", "SIM1"}));
    app->header.port_var->set("SIM1");
    app->load_ports();
    EXPECT_EQ(app->header.port_var->get(), "SIM1");

    facility->set_listed({"SIM7", "SIM0"});
    app->header.refresh_ports_button->click();
    EXPECT_EQ(app->header.port_var->get(), "SIM7");
    EXPECT_EQ(app->header.port_combo->choices(), (QStringList{"SIM7", "SIM0"}));
    EXPECT_EQ(app->header.port_combo->currentText(), "SIM7");

    facility->set_listed({});
    app->load_ports();
    EXPECT_EQ(app->header.port_var->get(), "SIM7");
    EXPECT_TRUE(app->header.port_combo->choices().isEmpty());
    // The box still shows the old choice's text.
    EXPECT_EQ(app->header.port_combo->currentIndex(), -1);
    EXPECT_EQ(app->header.port_combo->placeholderText(), "SIM7");
}

TEST_F(Connection, UserChoiceInThePortBoxSetsThePortValue) {
    app->header.port_combo->setCurrentIndex(1);
    emit app->header.port_combo->activated(1);
    EXPECT_EQ(app->header.port_var->get(), "SIM1");
}

TEST_F(Connection, TabChangesStartReadoutsOnlyWhereTheyShowVersions) {
    // No port: the compass version text is reset and nothing is sent.
    app->firmware.compass_firmware_version_var->set("Current compass version 09.09");
    app->notebook->setCurrentIndex(2);
    EXPECT_EQ(app->firmware.compass_firmware_version_var->get(), "Current compass version --.--");
    app->firmware.compass_firmware_version_var->set("Current compass version 09.09");
    app->notebook->setCurrentIndex(0);
    EXPECT_EQ(app->firmware.compass_firmware_version_var->get(), "Current compass version --.--");
    EXPECT_EQ(frames(), 0u);

    connect_to("SIM0");
    const std::size_t before = frames();
    app->notebook->setCurrentIndex(1);  // GPS Locations starts nothing
    settle();
    EXPECT_EQ(frames(), before);
    model->poke(57, 2);
    app->notebook->setCurrentIndex(2);
    settle();
    EXPECT_GT(frames(), before);
    EXPECT_EQ(app->firmware.compass_firmware_version_var->get(), "Current compass version 02.05");
    app->on_tab_changed(-1);  // no readable title: ignored
    app->on_tab_changed(7);
}

}  // namespace
}  // namespace q47::test
