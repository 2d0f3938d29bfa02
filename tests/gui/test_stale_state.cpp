// The window's state does not go stale: a connected port that the system no longer lists is a lost
// link at once, with nothing sent; a link lost during the settings read gives the same box; the
// chosen port stays chosen while it is gone and is there again when it comes back; and the program
// never chooses a port for the user while Force upload is ticked.
#include <QCheckBox>

#include "app/bound_widgets.h"
#include "app/window_texts.h"
#include "app_fixture.h"

namespace q47::test {
namespace {

const ShownBox LOST_BOX{"error", "Error", CONNECTION_LOST_TEXT};

class StaleState : public AppTest {
  protected:
    // The system announces a change: the window lists the ports on its UI thread.
    void ports_now(std::vector<std::string> names) {
        facility->set_listed(std::move(names));
        ui.process_events();
    }
    QStringList box() const { return ui.choices("portCombo"); }
    QString choice() const { return ui.text("portCombo"); }
};

TEST_F(StaleState, TheConnectedPortPulledWhileIdleIsALostLink) {
    connect_to("SIM1");
    ASSERT_EQ(ui.text("headerStatusLabel"), "Connected to SIM1");
    dialogs->clear();
    const std::size_t frames_before = frames();

    // The adapter pulled while the user does nothing: no exchange fails, only the listing tells.
    ports_now({"SIM0"});
    EXPECT_FALSE(any_port_open());
    EXPECT_FALSE(ui.shows_connected());
    EXPECT_EQ(ui.text("headerStatusLabel"), "Not connected");
    EXPECT_EQ(ui.text("firmwareStatusLabel"), "Not connected");
    EXPECT_FALSE(ui.enabled("selectFirmwareButton"));
    EXPECT_EQ(dialogs->boxes(), std::vector<ShownBox>{LOST_BOX});
    EXPECT_EQ(frames(), frames_before);
    EXPECT_TRUE(logged("Connection lost on SIM1: the system no longer lists the port"));

    // Listed again: chosen still, and Connect works as before.
    dialogs->clear();
    ports_now({"SIM0", "SIM1"});
    EXPECT_EQ(choice(), "SIM1");
    ui.click("connectButton");
    settle();
    EXPECT_EQ(ui.text("headerStatusLabel"), "Connected to SIM1");
    EXPECT_TRUE(dialogs->boxes().empty());
}

TEST_F(StaleState, ALinkLostDuringTheSettingsReadShowsTheLostLinkBox) {
    // The presence check (one frame) passes; the read's frames meet a device that has gone.
    sim::Faults faults = model->faults();
    faults.vanish_after_bytes = 3 * 6;
    model->set_faults(faults);
    connect_to("SIM0");
    EXPECT_EQ(dialogs->boxes(), std::vector<ShownBox>{LOST_BOX});
    EXPECT_FALSE(any_port_open());
    EXPECT_FALSE(ui.shows_connected());
    EXPECT_EQ(ui.text("headerStatusLabel"), "Not connected");
}

TEST_F(StaleState, TheChosenPortStaysChosenWhileGoneAndIsThereWhenItComesBack) {
    ports_now({"SIM0", "SIM1", "SIM2"});
    ui.choose("portCombo", "SIM1");

    // Pulled: chosen still, in its place, shown as not present; the other ports are not chosen.
    ports_now({"SIM0", "SIM2"});
    EXPECT_EQ(ui.find<VarComboBox>("portCombo")->choices(), (QStringList{"SIM0", "SIM1", "SIM2"}));
    EXPECT_EQ(box(), (QStringList{"SIM0", "SIM1 (not present)", "SIM2"}));
    EXPECT_EQ(choice(), "SIM1 (not present)");
    EXPECT_EQ(chosen_port(), "SIM1");  // what Connect would open

    // Back: chosen, shown as a port like the others.
    ports_now({"SIM0", "SIM1", "SIM2"});
    EXPECT_EQ(box(), (QStringList{"SIM0", "SIM1", "SIM2"}));
    EXPECT_EQ(choice(), "SIM1");

    // The user may still choose another port; the gone one then leaves the box.
    ports_now({"SIM0", "SIM2"});
    ui.choose("portCombo", "SIM2");
    ports_now({"SIM0", "SIM2", "SIM3"});
    EXPECT_EQ(box(), (QStringList{"SIM0", "SIM2", "SIM3"}));
    EXPECT_EQ(choice(), "SIM2");
    EXPECT_TRUE(dialogs->boxes().empty());
}

TEST_F(StaleState, NoPortIsChosenForTheUserWhileForceUploadIsTicked) {
    ui.choose("portCombo", "SIM0");
    ui.tick("forceUploadCheck", true);
    dialogs->clear();

    // Every port gone, then a new one plugged in: the compass waiting for its force upload is on
    // the port the user picked, so the choice stays there.
    ports_now({});
    ports_now({"/dev/ttyUSB0"});
    EXPECT_EQ(choice(), "SIM0 (not present)");
    EXPECT_EQ(box(), (QStringList{"/dev/ttyUSB0", "SIM0 (not present)"}));

    // Without the tick, the adapter just plugged in is taken, as before.
    ui.tick("forceUploadCheck", false);
    ports_now({});
    ports_now({"/dev/ttyUSB1"});
    EXPECT_EQ(choice(), "/dev/ttyUSB1");
}

}  // namespace
}  // namespace q47::test
