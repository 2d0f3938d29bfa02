// The port box follows the ports that the facility announces, with no press of "Refresh serial
// port list": a port plugged in appears (and is chosen when the box held no port still present),
// a port pulled out leaves it unless it is the chosen one, which stays, shown as not present, and
// while connected the choice never changes.
#include <QCoreApplication>
#include <QPushButton>

#include "app/bound_widgets.h"
#include "app_fixture.h"

namespace q47::test {
namespace {

class PortWatching : public AppTest {
  protected:
    // The system announces a change: the window lists the ports on its UI thread.
    void ports_now(std::vector<std::string> names) {
        facility->set_listed(std::move(names));
        ui.process_events();
    }
    QStringList box() const { return ui.choices("portCombo"); }
    QString choice() const { return ui.text("portCombo"); }
};

TEST_F(PortWatching, APortPluggedInAppearsAndIsChosenWhenTheBoxWasEmpty) {
    ports_now({});
    EXPECT_EQ(box(), QStringList{"SIM0 (not present)"});  // the choice stays, shown as gone
    EXPECT_EQ(chosen_port(), "SIM0");

    ports_now({"/dev/ttyUSB0"});
    EXPECT_EQ(box(), QStringList{"/dev/ttyUSB0"});
    EXPECT_EQ(choice(), "/dev/ttyUSB0");
    EXPECT_EQ(ui.find<QComboBox>("portCombo")->currentText(), "/dev/ttyUSB0");  // an item

    // Beside a port that is still there, a new one is listed and the choice stays.
    ports_now({"/dev/ttyUSB0", "/dev/ttyUSB1"});
    EXPECT_EQ(box(), (QStringList{"/dev/ttyUSB0", "/dev/ttyUSB1"}));
    EXPECT_EQ(choice(), "/dev/ttyUSB0");

    // The adapter back under a new name while the old one is gone: the box held only ports that
    // are gone, so the new one is chosen.
    ports_now({"/dev/ttyACM0"});
    EXPECT_EQ(box(), QStringList{"/dev/ttyACM0"});
    EXPECT_EQ(choice(), "/dev/ttyACM0");

    // A pulled adapter that comes back while the box is empty is chosen again.
    ports_now({});
    ports_now({"/dev/ttyS0", "/dev/ttyACM0"});
    EXPECT_EQ(choice(), "/dev/ttyACM0");
    EXPECT_TRUE(dialogs->boxes().empty());
}

TEST_F(PortWatching, APortPulledOutLeavesTheBox) {
    ui.choose("portCombo", "SIM1");
    ports_now({"SIM0", "SIM1", "SIM2"});
    ports_now({"SIM1", "SIM2"});
    EXPECT_EQ(box(), (QStringList{"SIM1", "SIM2"}));
    EXPECT_EQ(choice(), "SIM1");

    // The chosen port pulled out stays chosen, shown as not present, instead of jumping to
    // the port left.
    ports_now({"SIM2"});
    EXPECT_EQ(box(), (QStringList{"SIM1 (not present)", "SIM2"}));
    EXPECT_EQ(choice(), "SIM1 (not present)");
}

TEST_F(PortWatching, WhileConnectedTheChoiceStaysAndTheConnectedPortIsKept) {
    connect_to("SIM1");
    ASSERT_TRUE(ui.shows_connected());

    // A port plugged in is listed; the choice is the connected port still.
    ports_now({"SIM0", "SIM1", "/dev/ttyUSB0"});
    EXPECT_EQ(box(), (QStringList{"SIM0", "SIM1", "/dev/ttyUSB0"}));
    EXPECT_EQ(choice(), "SIM1");

    // The others pulled out leave; the connected port stays where it was.
    ports_now({"SIM1", "/dev/ttyUSB0"});
    EXPECT_EQ(box(), (QStringList{"SIM1", "/dev/ttyUSB0"}));
    EXPECT_EQ(choice(), "SIM1");
    // While connected, a new port never takes the choice, even with every other port gone.
    ports_now({"SIM1", "/dev/ttyUSB3"});
    EXPECT_EQ(box(), (QStringList{"SIM1", "/dev/ttyUSB3"}));
    EXPECT_EQ(choice(), "SIM1");
    EXPECT_TRUE(ui.shows_connected());
    EXPECT_TRUE(dialogs->boxes().empty());
}

// Notices without a change, or many at once, list the ports without touching the choice.
TEST_F(PortWatching, ABurstOfNoticesListsOnce) {
    ui.choose("portCombo", "SIM1");
    const std::size_t before = facility->list_calls();
    facility->set_listed({"SIM0", "SIM1"});
    facility->set_listed({"SIM0", "SIM1"});
    facility->set_listed({"SIM0", "SIM1"});
    ui.process_events();
    EXPECT_EQ(facility->list_calls(), before + 1);
    EXPECT_EQ(choice(), "SIM1");
    EXPECT_EQ(box(), (QStringList{"SIM0", "SIM1"}));
}

}  // namespace
}  // namespace q47::test
