// Opening, safe closing and the reconnect after a compass restart.
#include <gtest/gtest.h>

#include "link/error.h"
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

TEST_F(LinkPorts, ReconnectWithThePreferredPortAbsentTakesTheFirstListedPortThatOpens) {
    link.set_connected_port_name("/dev/ttyUSB0");  // the preferred port when none is given
    facility.listed = {"/dev/ttyS4", "/dev/ttyUSB3"};
    facility.unopenable = {"/dev/ttyS4"};
    link.reconnect_serial(APP_BAUDRATE);
    EXPECT_EQ(facility.opened, (std::vector<std::string>{"/dev/ttyS4", "/dev/ttyUSB3"}));
    EXPECT_EQ(link.connected_port_name(), "/dev/ttyUSB3");
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Serial reopened on /dev/ttyUSB3 @ 57600"});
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
    const double t0 = clock.now();
    late.reconnect_serial(APP_BAUDRATE, "", 8.0);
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
