// The deadlines, pauses and sizes that no behaviour test holds to its value, against that value
// written out here as a number: a constant changed by mistake fails this table even when the tests
// that use the constant by name still agree with it. (The others are held by the behaviour tests:
// the read time-out and the exchange deadlines by the number of reads an exchange costs, the
// settings and slot-write pauses, the erase's five seconds, the bootloader entry's waits and the
// restore's by the virtual time they take.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/bootloader.h"
#include "firmware/bootloader_entry.h"
#include "gps/gps_transfers.h"
#include "link/protocol.h"
#include "link/serial_port.h"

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
        {"SERIAL_WRITE_TIMEOUT", SERIAL_WRITE_TIMEOUT, 0.2},
        {"PortSettings().write_timeout", PortSettings().write_timeout, 0.2},
        {"FAST_WRITE_ACK_DEADLINE", FAST_WRITE_ACK_DEADLINE, 0.12},
        {"FAST_WRITE_PAUSE", FAST_WRITE_PAUSE, 0.004},
    });
}

TEST(TimingConstants, GpsTransfers) {
    check_table({
        {"GPS_DOWNLOAD_DEADLINE", GPS_DOWNLOAD_DEADLINE, 3.0},
        {"GPS_DOWNLOAD_IDLE_PAUSE", GPS_DOWNLOAD_IDLE_PAUSE, 0.005},
        {"GPS_DOWNLOAD_READ_SIZE", double(GPS_DOWNLOAD_READ_SIZE), 1024},
        {"GPS_UPLOAD_BLOCK_PAUSE", GPS_UPLOAD_BLOCK_PAUSE, 0.01},
        {"GPS_UPLOAD_BLOCK", double(GPS_UPLOAD_BLOCK), 64},
    });
}

TEST(TimingConstants, BootloaderClientAndEntry) {
    check_table({
        {"BOOTLOADER_ADDRESS_ACK_TIMEOUT", BOOTLOADER_ADDRESS_ACK_TIMEOUT, 1.5},
        {"BOOTLOADER_DATA_ACK_TIMEOUT", BOOTLOADER_DATA_ACK_TIMEOUT, 2.0},
        {"BOOTLOADER_READ_ACK_TIMEOUT", BOOTLOADER_READ_ACK_TIMEOUT, 2.0},
        {"BOOTLOADER_POLL_PAUSE", BOOTLOADER_POLL_PAUSE, 0.002},
        {"BOOTLOADER_RETRY_PAUSE", BOOTLOADER_RETRY_PAUSE, 0.05},
        {"BOOTLOADER_BLOCK_PAUSE", BOOTLOADER_BLOCK_PAUSE, 0.01},
        {"RESET_ACK_POLL_PAUSE", RESET_ACK_POLL_PAUSE, 0.01},
    });
}

}  // namespace
}  // namespace q47
