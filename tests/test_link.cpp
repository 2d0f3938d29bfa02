// Opening, safe closing and the reconnect after a compass restart.
#include <gtest/gtest.h>

#include <algorithm>

#include "link/error.h"
#include "link/port_errors.h"
#include "link_fixture.h"

namespace q47::test {
namespace {

using LinkPorts = LinkFixture;

// Opening and adopting a port are separate steps: the caller gets the handle back, while the
// link's own handle and port name stay unset until something stores them.
TEST_F(LinkPorts, OpenSerialOnlyOpensAndStoresNothing) {
    auto opened = link.open_serial("/dev/ttyUSB0", 115200);
    EXPECT_EQ(opened->baudrate(), 115200);
    EXPECT_EQ(link.ser(), nullptr);
    EXPECT_EQ(link.connected_port_name(), std::nullopt);
    // The refusal has to name the port and carry the system's reason. The text is compared in a
    // catch block because EXPECT_THROW checks only the type, and FAIL() ends the test if nothing
    // is thrown.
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
    // A failing close becomes one log line instead of an exception. Comparing the whole log also
    // shows that the three earlier calls added nothing to it.
    EXPECT_NO_THROW(link.close_serial_safely());
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{
                  "Warning while closing serial: close failed on STUCK: Bad file descriptor"});
}

TEST_F(LinkPorts, ReconnectTriesThePreferredPortFirstWhereverItIsListed) {
    facility.listed = {"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyACM0"};
    attach();
    // The preferred port is listed last, so a search in listing order would open /dev/ttyUSB0
    // first. The list of opened ports holds one name, which shows that no other port was tried on
    // the way.
    auto handle = link.reconnect_serial(APP_BAUDRATE, "/dev/ttyACM0", 10.0);
    EXPECT_FALSE(port->is_open());  // the old handle was closed first
    EXPECT_EQ(facility.opened, std::vector<std::string>{"/dev/ttyACM0"});
    EXPECT_EQ(link.ser(), handle);
    EXPECT_EQ(link.connected_port_name(), "/dev/ttyACM0");
    EXPECT_EQ(log.messages().back(), "Serial reopened on /dev/ttyACM0 @ 57600");
}

// The run's port is still there: it is kept and only its speed set, so that no other program can
// take it between a close and a reopen. A device that went away fails the speed change and is
// opened afresh.
TEST_F(LinkPorts, ReconnectKeepsThePortThatIsStillThereAndOnlySetsItsSpeed) {
    facility.listed = {"SCRIPTED"};
    attach();
    // No preferred port is passed below, so the connected name decides which listed port is the
    // run's own. It has to equal the listed name for the handle to be kept.
    link.set_connected_port_name("SCRIPTED");
    auto handle = link.reconnect_serial(115200);
    EXPECT_EQ(handle.get(), port.get());
    EXPECT_TRUE(port->is_open());
    EXPECT_TRUE(facility.opened.empty());
    EXPECT_EQ(port->baudrate(), 115200);
    // The event list is compared whole: changing the speed is the one thing done to a kept port,
    // with no input discarded and no bytes written.
    EXPECT_EQ(port->events, std::vector<std::string>{"set_baudrate 115200"});
    EXPECT_EQ(log.messages().back(), "Serial reopened on SCRIPTED @ 115200");

    port->fail_io = true;  // the adapter re-enumerated: this handle is dead
    handle = link.reconnect_serial(APP_BAUDRATE);
    // The fixture still holds the old port, so a newly opened one cannot share its address and the
    // pointer comparison is reliable.
    EXPECT_NE(handle.get(), port.get());
    EXPECT_FALSE(port->is_open());
    EXPECT_EQ(facility.opened, std::vector<std::string>{"SCRIPTED"});
    EXPECT_EQ(handle->baudrate(), APP_BAUDRATE);
}

// Besides the user's own port, a reconnect takes only a port that came during the run and that the
// system reports as the same USB adapter. Whether a compass answers on it does not matter (another
// compass may); nothing is sent to a port to decide.
TEST_F(LinkPorts, ReconnectTakesANewPortOnlyWhenItIsTheSameUsbAdapter) {
    // Builds a USB identity. The interface stays empty except for adapters that carry several
    // ports, where it alone tells the ports apart.
    auto usb = [](std::uint16_t vendor, std::uint16_t product, std::string serial,
                  std::string interface = "") {
        PortInfo info;
        info.vendor_id = vendor;
        info.product_id = product;
        info.serial_number = std::move(serial);
        info.interface_number = std::move(interface);
        return info;
    };
    struct Case {
        const char* name;
        PortInfo user;
        PortInfo newcomer;
        bool there_before;
        bool taken;
    };
    // Vendor, product, serial number and interface must all agree. Two empty serial numbers count
    // as agreement when the ids match, as for 0x1a86:0x7523. Two ports without any identity are
    // refused although their fields are equal, since otherwise any plain serial port could pass
    // for the user's.
    const Case cases[] = {
        {"same adapter", usb(0x0403, 0x6001, "A1"), usb(0x0403, 0x6001, "A1"), false, true},
        {"same model, other serial", usb(0x0403, 0x6001, "A1"), usb(0x0403, 0x6001, "B2"), false,
         false},
        {"other vendor", usb(0x0403, 0x6001, "A1"), usb(0x1a86, 0x7523, "A1"), false, false},
        {"same adapter, but there before the run", usb(0x0403, 0x6001, "A1"),
         usb(0x0403, 0x6001, "A1"), true, false},
        {"other port of a two-port adapter", usb(0x0403, 0x6010, "F1", "00"),
         usb(0x0403, 0x6010, "F1", "01"), false, false},
        {"adapter without a serial number", usb(0x1a86, 0x7523, ""), usb(0x1a86, 0x7523, ""),
         false, true},
        {"user's port without identity", PortInfo{}, PortInfo{}, false, false},
        {"user's port without identity, newcomer a USB adapter", PortInfo{},
         usb(0x0403, 0x6001, "A1"), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own facility, log and link, so the lists of opened and handed-out
        // ports hold nothing from the case before.
        ScriptedFacility ports{clock};
        Log quiet;
        Link l{ports, clock, quiet};
        ports.identities["/dev/ttyUSB0"] = c.user;
        ports.identities["/dev/ttyUSB1"] = c.newcomer;
        ports.compasses = {"/dev/ttyS0", "/dev/ttyUSB1"};  // a compass answers on both
        l.set_connected_port_name("/dev/ttyUSB0");
        // The identity and the ports present are recorded while the user's port still counts as
        // there. /dev/ttyS0 is among them, so it is ruled out although a compass answers on it.
        SameAdapter same{ports.port_info("/dev/ttyUSB0"), {"/dev/ttyS0", "/dev/ttyUSB0"}};
        if (c.there_before) same.present_before.push_back("/dev/ttyUSB1");
        // The user's port has gone; the newcomer is listed.
        ports.listed = {"/dev/ttyS0", "/dev/ttyUSB1"};
        if (c.taken) {
            l.reconnect_serial(APP_BAUDRATE, "", 1.0, same);
            EXPECT_EQ(l.connected_port_name(), "/dev/ttyUSB1");
            // This has to be an ASSERT: with nothing handed out, the index on the next line would
            // be out of range.
            ASSERT_EQ(ports.handed_out.size(), 1u);
            EXPECT_TRUE(ports.handed_out[0]->writes.empty());
        } else {
            EXPECT_THROW(l.reconnect_serial(APP_BAUDRATE, "", 1.0, same), Error);
            // A refused port is never opened at all, so it is judged by its identity alone and not
            // opened first and then given up.
            EXPECT_TRUE(ports.opened.empty());
        }
    }
}

TEST_F(LinkPorts, ReconnectWithoutAnAdapterIdentityTakesOnlyItsOwnPort) {
    link.set_connected_port_name("/dev/ttyUSB0");
    facility.listed = {"/dev/ttyS0", "/dev/ttyUSB5"};
    facility.compasses = {"/dev/ttyS0", "/dev/ttyUSB5"};
    // Without the adapter argument no newcomer qualifies. Both listed ports have a compass, yet
    // the call waits for /dev/ttyUSB0 and fails when it does not appear.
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
        // The override keeps the count itself because it does not call the base listing. The first
        // four calls give nothing and the fifth gives the port.
        std::vector<std::string> list_ports() override {
            if (++list_calls >= 5) return {"/dev/ttyUSB7"};
            return {};
        }
    } appearing{clock};
    Link late{appearing, clock, log};
    late.set_connected_port_name("/dev/ttyUSB7");
    const double t0 = clock.now();
    late.reconnect_serial(APP_BAUDRATE, "", 8.0);
    EXPECT_EQ(appearing.list_calls, 5);
    // Five listings have four pauses between them, 4 * 0.25 = 1.0 s. There is no pause after the
    // successful one, and the 8 s limit is not waited out.
    EXPECT_NEAR(clock.now() - t0, 4 * 0.25, 1e-9);
}

TEST_F(LinkPorts, ReconnectFailsAfterTheDeadlineNamingThePreferredPort) {
    struct Case {
        std::string preferred, connected, expected;
        double wait;
    };
    // The message names the preferred port if one is given, otherwise the connected one, otherwise
    // nothing. The third row has both, and the preferred one wins.
    const Case cases[] = {
        {"/dev/ttyUSB0", "", "(preferred: /dev/ttyUSB0)", 8.0},
        {"", "/dev/ttyACM1", "(preferred: /dev/ttyACM1)", 10.0},
        {"/dev/ttyS1", "/dev/ttyACM1", "(preferred: /dev/ttyS1)", 8.0},
        {"", "", "(preferred: )", 8.0},
    };
    for (const auto& c : cases) {
        Log quiet;
        Link l{facility, clock, quiet};
        if (!c.connected.empty()) l.set_connected_port_name(c.connected);
        // The clock runs on from case to case, so each wait is measured from its own start.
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
        // The wait may overrun by at most one polling pause: a limit of 8.0 s ends between 8.0 and
        // 8.25 s. The last term absorbs rounding.
        EXPECT_LE(elapsed, c.wait + 0.25 + 1e-6);
        // The failure is told by the exception alone; nothing is logged as well.
        EXPECT_TRUE(quiet.lines().empty());
    }
}

}  // namespace
}  // namespace q47::test
