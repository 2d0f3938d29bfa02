// Opening, safe closing and the reconnect after a compass restart.
#include <gtest/gtest.h>

#include <algorithm>

#include "link/error.h"
#include "link/port_errors.h"
#include "link/protocol.h"
#include "link_fixture.h"

namespace q47::test {
namespace {

using LinkPorts = LinkFixture;

TEST_F(LinkPorts, OpenSerialOnlyOpensAndStoresNothing) {
    auto opened = link.open_serial("/dev/ttyUSB0", 115200);
    EXPECT_EQ(opened->baudrate(), 115200);
    EXPECT_EQ(link.ser(), nullptr);
    EXPECT_EQ(link.connected_port_name(), std::nullopt);
    facility.unopenable = {"/dev/ttyUSB1"};
    try {
        link.open_serial("/dev/ttyUSB1", APP_BAUDRATE);
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "could not open /dev/ttyUSB1: Device or resource busy");
    }
}

TEST_F(LinkPorts, CloseSafelyDoesNothingWithoutAnOpenHandleAndLogsAFailedClose) {
    link.close_serial_safely();  // no handle
    attach();
    link.close_serial_safely();
    EXPECT_FALSE(port->is_open());
    link.close_serial_safely();  // already closed
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(link.ser(), port);  // the closed handle stays

    auto stubborn = std::make_shared<ScriptedPort>(clock, "STUCK");
    stubborn->fail_close = true;
    link.set_ser(stubborn);
    EXPECT_NO_THROW(link.close_serial_safely());
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{
                  "Warning while closing serial: close failed on STUCK: Bad file descriptor"});
}

TEST_F(LinkPorts, ReconnectTriesThePreferredPortFirstWhereverItIsListed) {
    std::string header;
    link.post_header_status = [&](const std::string& text) { header = text; };
    facility.listed = {"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyACM0"};
    attach();
    auto handle = link.reconnect_serial(APP_BAUDRATE, "/dev/ttyACM0", 10.0);
    EXPECT_FALSE(port->is_open());  // the old handle was closed first
    EXPECT_EQ(facility.opened, std::vector<std::string>{"/dev/ttyACM0"});
    EXPECT_EQ(link.ser(), handle);
    EXPECT_EQ(link.connected_port_name(), "/dev/ttyACM0");
    EXPECT_EQ(header, "Connected /dev/ttyACM0");
    EXPECT_EQ(log.messages().back(), "Serial reopened on /dev/ttyACM0 @ 57600");
}

// Ports that were there before the run (a modem, a GPS, another board) are never opened; a port
// that appeared meanwhile (the adapter back under a new name) is taken only when the compass
// answers on it, and one that stays silent is closed again and not probed twice.
TEST_F(LinkPorts, ReconnectOpensOnlyThePreferredPortOrANewPortWhereTheCompassAnswers) {
    link.set_connected_port_name("/dev/ttyUSB0");  // the preferred port when none is given
    const std::vector<std::string> before = {"/dev/ttyS0", "/dev/ttyUSB0"};
    facility.listed = {"/dev/ttyS0", "/dev/ttyUSB2", "/dev/ttyUSB3", "/dev/ttyUSB4"};
    facility.unopenable = {"/dev/ttyUSB2"};
    facility.compasses = {"/dev/ttyS0", "/dev/ttyUSB4"};  // USB3 is something else, silent
    link.reconnect_serial(APP_BAUDRATE, "", 8.0, before);
    EXPECT_EQ(facility.opened,
              (std::vector<std::string>{"/dev/ttyUSB2", "/dev/ttyUSB3", "/dev/ttyUSB4"}));
    EXPECT_EQ(link.connected_port_name(), "/dev/ttyUSB4");
    ASSERT_EQ(facility.handed_out.size(), 2u);
    EXPECT_FALSE(facility.handed_out[0]->is_open());  // USB3, closed again
    // The presence check's probes (two tries) were all that USB3 was sent.
    EXPECT_EQ(facility.handed_out[0]->writes, std::vector<Bytes>(2, frame_bytes(probe_frame())));
    EXPECT_TRUE(facility.handed_out[1]->is_open());
    EXPECT_EQ(link.ser()->name(), "/dev/ttyUSB4");
    const auto m = log.messages();
    EXPECT_NE(std::find(m.begin(), m.end(),
                        "No compass answered on /dev/ttyUSB3, which appeared during the run"),
              m.end());
    EXPECT_EQ(m.back(), "Serial reopened on /dev/ttyUSB4 @ 57600");

    // Only foreign and silent ports left: nothing is opened, and the reconnect gives up.
    facility.opened.clear();
    facility.listed = {"/dev/ttyS0", "/dev/ttyUSB3"};
    link.set_connected_port_name("/dev/ttyUSB9");
    EXPECT_THROW(link.reconnect_serial(APP_BAUDRATE, "", 1.0, before), Error);
    EXPECT_EQ(facility.opened, std::vector<std::string>{"/dev/ttyUSB3"});
}

TEST_F(LinkPorts, ReconnectWithoutAListOfEarlierPortsTakesItsOwnFirst) {
    link.set_connected_port_name("/dev/ttyUSB0");
    facility.listed = {"/dev/ttyS0"};
    facility.compasses = {"/dev/ttyS0"};
    EXPECT_THROW(link.reconnect_serial(APP_BAUDRATE, "", 1.0), Error);
    EXPECT_TRUE(facility.opened.empty());
}

TEST_F(LinkPorts, ReconnectToAPortThatAnotherProgramTookFailsWithTheInUseMessage) {
    facility.listed = {"/dev/ttyUSB0"};
    facility.in_use = {"/dev/ttyUSB0"};
    try {
        link.reconnect_serial(APP_BAUDRATE, "/dev/ttyUSB0", 2.0);
        FAIL() << "reconnected to a port that another program holds";
    } catch (const PortInUse& e) {
        EXPECT_STREQ(e.what(), "Serial port /dev/ttyUSB0 is in use by another program");
    }
}

TEST_F(LinkPorts, ReconnectWaitsForAPortToAppearPassingEveryQuarterSecond) {
    struct Appearing : ScriptedFacility {
        using ScriptedFacility::ScriptedFacility;
        std::vector<std::string> list_ports() override {
            if (++list_calls >= 5) return {"/dev/ttyUSB7"};
            return {};
        }
    } appearing{clock};
    Link late{appearing, clock, log};
    late.set_connected_port_name("/dev/ttyUSB7");
    const double t0 = clock.now();
    late.reconnect_serial(APP_BAUDRATE, "", 8.0, std::vector<std::string>{});
    EXPECT_EQ(appearing.list_calls, 5);
    EXPECT_NEAR(clock.now() - t0, 4 * 0.25, 1e-9);
}

TEST_F(LinkPorts, ReconnectFailsAfterTheDeadlineNamingThePreferredPort) {
    struct Case {
        std::string preferred, connected, choice, expected;
        double wait;
    };
    const Case cases[] = {
        {"/dev/ttyUSB0", "", "", "(preferred: /dev/ttyUSB0)", 8.0},
        {"", "/dev/ttyACM1", "", "(preferred: /dev/ttyACM1)", 10.0},
        {"", "", "/dev/ttyS1", "(preferred: /dev/ttyS1)", 8.0},
        {"", "", "", "(preferred: )", 8.0},
    };
    for (const auto& c : cases) {
        Log quiet;
        Link l{facility, clock, quiet};
        if (!c.connected.empty()) l.set_connected_port_name(c.connected);
        l.port_choice = [&] { return c.choice; };
        const double t0 = clock.now();
        try {
            l.reconnect_serial(APP_BAUDRATE, c.preferred, c.wait);
            FAIL() << c.expected;
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Unable to reopen serial port after reset " + c.expected);
        }
        const double elapsed = clock.now() - t0;
        EXPECT_GE(elapsed, c.wait);
        EXPECT_LE(elapsed, c.wait + 0.25 + 1e-6);
        EXPECT_TRUE(quiet.lines().empty());
    }
}

}  // namespace
}  // namespace q47::test
