// Every deadline, pause and time-out of the link and the settings transfers against its value in
// seconds, written out here as a number: a constant changed by mistake fails this table even when
// the tests that use the constant still agree with it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/protocol.h"
#include "link/serial_port.h"
#include "settings/settings_io.h"

namespace q47 {
namespace {

struct Timing {
    const char* name;
    double value;     // the code's constant
    double expected;  // seconds (or a count), as the compass and the user expect them
};

void check_table(const std::vector<Timing>& table) {
    for (const auto& t : table) EXPECT_DOUBLE_EQ(t.value, t.expected) << t.name;
}

TEST(TimingConstants, SerialPortAndProtocol) {
    check_table({
        {"SERIAL_TIMEOUT", SERIAL_TIMEOUT, 0.1},
        {"SERIAL_WRITE_TIMEOUT", SERIAL_WRITE_TIMEOUT, 0.2},
        {"PortSettings().timeout", PortSettings().timeout, 0.1},
        {"PortSettings().write_timeout", PortSettings().write_timeout, 0.2},
        {"READ_DEADLINE", READ_DEADLINE, 0.12},
        {"WRITE_ACK_DEADLINE", WRITE_ACK_DEADLINE, 0.35},
        {"WAKE_DEADLINE", WAKE_DEADLINE, 0.08},
        {"PRESENCE_DEADLINE", PRESENCE_DEADLINE, 0.2},
        {"PRESENCE_RETRY_PAUSE", PRESENCE_RETRY_PAUSE, 0.05},
        {"FAST_WRITE_ACK_DEADLINE", FAST_WRITE_ACK_DEADLINE, 0.12},
        {"FAST_WRITE_PAUSE", FAST_WRITE_PAUSE, 0.004},
    });
}

TEST(TimingConstants, SettingsTransfers) {
    check_table({
        {"SETTING_WRITE_PAUSE", SETTING_WRITE_PAUSE, 0.04},
        {"VERSION_RETRY_PAUSE", VERSION_RETRY_PAUSE, 0.15},
        {"VERSION_ATTEMPTS", VERSION_ATTEMPTS, 2},
    });
}

}  // namespace
}  // namespace q47
