// Every deadline, pause and time-out of the link, the settings and GPS transfers, the bootloader
// client and the bootloader entry against its value in seconds, written out here as a number: a
// constant changed by mistake fails this table even when the tests that use the constant still
// agree with it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/bootloader.h"
#include "firmware/bootloader_entry.h"
#include "gps/gps_transfers.h"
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

TEST(TimingConstants, GpsTransfers) {
    check_table({
        {"GPS_DOWNLOAD_DEADLINE", GPS_DOWNLOAD_DEADLINE, 3.0},
        {"GPS_DOWNLOAD_IDLE_PAUSE", GPS_DOWNLOAD_IDLE_PAUSE, 0.005},
        {"GPS_DOWNLOAD_READ_SIZE", double(GPS_DOWNLOAD_READ_SIZE), 1024},
        {"GPS_UPLOAD_BLOCK_PAUSE", GPS_UPLOAD_BLOCK_PAUSE, 0.01},
        {"GPS_UPLOAD_BLOCK", double(GPS_UPLOAD_BLOCK), 64},
        {"GPS_SLOT_READBACK_PAUSE", GPS_SLOT_READBACK_PAUSE, 0.08},
        {"GPS_SLOT_BYTE_PAUSE", GPS_SLOT_BYTE_PAUSE, 0.02},
    });
}

TEST(TimingConstants, BootloaderClient) {
    check_table({
        {"BOOTLOADER_ACK_TIMEOUT", BOOTLOADER_ACK_TIMEOUT, 1.0},
        {"BOOTLOADER_COMMAND_ACK_TIMEOUT", BOOTLOADER_COMMAND_ACK_TIMEOUT, 1.5},
        {"BOOTLOADER_ADDRESS_ACK_TIMEOUT", BOOTLOADER_ADDRESS_ACK_TIMEOUT, 1.5},
        {"BOOTLOADER_ERASE_ACK_TIMEOUT", BOOTLOADER_ERASE_ACK_TIMEOUT, 5.0},
        {"BOOTLOADER_DATA_ACK_TIMEOUT", BOOTLOADER_DATA_ACK_TIMEOUT, 2.0},
        {"BOOTLOADER_READ_ACK_TIMEOUT", BOOTLOADER_READ_ACK_TIMEOUT, 2.0},
        {"BOOTLOADER_READ_TIMEOUT", BOOTLOADER_READ_TIMEOUT, 3.0},
        {"BOOTLOADER_POLL_PAUSE", BOOTLOADER_POLL_PAUSE, 0.002},
        {"BOOTLOADER_RETRY_PAUSE", BOOTLOADER_RETRY_PAUSE, 0.05},
        {"BOOTLOADER_BLOCK_PAUSE", BOOTLOADER_BLOCK_PAUSE, 0.01},
        {"BOOTLOADER_BLOCK_SIZE", double(BOOTLOADER_BLOCK_SIZE), 256},
        {"BOOTLOADER_BLOCK_ATTEMPTS", BOOTLOADER_BLOCK_ATTEMPTS, 3},
    });
}

TEST(TimingConstants, BootloaderEntryAndReturn) {
    check_table({
        {"FORCE_SYNC_WINDOW", FORCE_SYNC_WINDOW, 4.0},
        {"FORCE_SYNC_ACK_TIMEOUT", FORCE_SYNC_ACK_TIMEOUT, 0.3},
        {"SYNC_RETRY_PAUSE", SYNC_RETRY_PAUSE, 0.1},
        {"RESET_ACK_WINDOW", RESET_ACK_WINDOW, 1.5},
        {"RESET_ACK_POLL_PAUSE", RESET_ACK_POLL_PAUSE, 0.01},
        {"REBOOT_COUNTDOWN_STEPS", REBOOT_COUNTDOWN_STEPS, 4},
        {"REBOOT_COUNTDOWN_STEP", REBOOT_COUNTDOWN_STEP, 1.0},
        {"FIRST_SYNC_ACK_TIMEOUT", FIRST_SYNC_ACK_TIMEOUT, 0.8},
        {"SYNC_RETRY_WINDOW", SYNC_RETRY_WINDOW, 2.0},
        {"SYNC_RETRY_ACK_TIMEOUT", SYNC_RETRY_ACK_TIMEOUT, 0.3},
        {"RESTORE_PAUSE_BEFORE", RESTORE_PAUSE_BEFORE, 1.0},
        {"RESTORE_RECONNECT_WINDOW", RESTORE_RECONNECT_WINDOW, 10.0},
        {"RESTORE_PAUSE_AFTER", RESTORE_PAUSE_AFTER, 0.3},
        {"FORCE_UPLOAD_IR_BAUDRATE", FORCE_UPLOAD_IR_BAUDRATE, 57600},
        {"FORCE_UPLOAD_RF_BAUDRATE", FORCE_UPLOAD_RF_BAUDRATE, 115200},
    });
}

}  // namespace
}  // namespace q47
