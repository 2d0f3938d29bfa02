// After a firmware run that failed, the window claims nothing the restore did not find: with no
// compass answering the reopened port, the header says "Not connected", the indicator is off, and
// the version texts are unknown instead of the version read before the run.
#include <functional>

#include "firmware_fixture.h"

namespace q47::test {
namespace {

class FailedUpdateState : public FirmwareTest {
  protected:
    ~FailedUpdateState() override { on_log_line({}); }

    // Connected, the old version read, a file with a new one selected; then the run, confirmed,
    // with `at` done on the worker when the log gets a line holding `when`.
    void run_failing(const std::string& when, std::function<void()> at) {
        connect_to();
        select(write_file("update.vff", vff_bytes(image_with_version("02.07"))));
        settle();
        poster->release_delayed();
        settle();
        ASSERT_EQ(ui.text("softwareVersionLabel"), "Q47 DPV software version 01.05");
        ASSERT_EQ(ui.text("headerStatusLabel"), "Connected to SIM0");
        on_log_line([when, at](const std::string& line) {
            if (line.find(when) != std::string::npos) at();
        });
        dialogs->ok_answers.push_back(true);
        ui.click("startUpdateButton");
        settle();
        poster->release_delayed();
        settle();
    }

    void expect_not_connected_and_version_unknown() {
        EXPECT_EQ(ui.text("headerStatusLabel"), "Not connected");
        EXPECT_FALSE(ui.shows_connected());
        EXPECT_FALSE(any_port_open());
        EXPECT_EQ(ui.text("compassVersionLabel"), "Current compass version --.--");
        EXPECT_EQ(ui.text("softwareVersionLabel"), "Q47 DPV software version --.--");
        EXPECT_EQ(ui.text("firmwareStatusLabel"),
                  "Firmware update failed - compass not answering");
        // As after Disconnect: the next step is Connect.
        EXPECT_TRUE(ui.enabled("connectButton"));
        EXPECT_FALSE(ui.enabled("selectFirmwareButton"));
    }
};

TEST_F(FailedUpdateState, ACablePulledAfterGoLeavesNoConnectionAndNoVersionShown) {
    run_failing("Starting new firmware...", [this] {
        facility->set_listed({});
        facility->set_unopenable({"SIM0", "SIM1"});
    });
    expect_not_connected_and_version_unknown();
}

TEST_F(FailedUpdateState, ACompassSilentAfterGoLeavesNoConnectionAndNoVersionShown) {
    // Go is acknowledged and the port reopens, but the new program answers nothing.
    run_failing("Reconnecting to application firmware...", [this] { set_silent(true); });
    expect_not_connected_and_version_unknown();
}

}  // namespace
}  // namespace q47::test
