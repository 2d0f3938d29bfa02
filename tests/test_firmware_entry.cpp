// Entering the bootloader and returning to the application, in virtual time against the firmware
// test compass: the reset request and its acknowledgement, the countdown, the sync and its
// retries, the force path's reopen and attempt spacing, and the restore's reconnect and readout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/bootloader_entry.h"
#include "firmware_fixture.h"
#include "link/error.h"
#include "link/protocol.h"

namespace q47::test {
namespace {

class Entry : public FirmwareFixture {
  public:
    // Status texts with the virtual time at which each was posted.
    std::vector<std::pair<std::string, double>> posted;

    Entry() {
        events.post_status = [this](const std::string& t) {
            posted.emplace_back(t, clock.now());
            events_seen.push_back("post: " + t);
        };
    }
    std::string error_of(bool force, int baud) {
        try {
            enter_bootloader_mode(link, force, baud, events);
        } catch (const Error& e) {
            return e.what();
        }
        return "(no error)";
    }
};

TEST_F(Entry, NormalPathResetsCountsDownAndSyncs) {
    connect();
    const double start = clock.now();
    ASSERT_EQ(error_of(false, 115200), "(no error)");

    EXPECT_EQ(device->frames.front(), (Bytes{'R', 0x55, 0x50, 0x44, '#', 0x00}));
    EXPECT_EQ(device->frames.at(1), (Bytes{0x7F}));
    EXPECT_EQ(messages(),
              (std::vector<std::string>{"Sending reset-for-upload command",
                                        "Reset-for-upload TX: 52 55 50 44 23 00",
                                        "Reset-for-upload RX: 72 52 44 59 2A",
                                        "Bootloader sync sent: 7F", "Bootloader RX: 0x79"}));
    ASSERT_EQ(posted.size(), 6u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(posted[i].first, "Compass rebooting for update... " + std::to_string(4 - i));
        if (i > 0) {
            EXPECT_DOUBLE_EQ(posted[i].second - posted[i - 1].second, 1.0);
        }
    }
    EXPECT_LT(posted[0].second - start, 0.01);  // the acknowledgement came at once
    EXPECT_EQ(posted[4].first, "Trying bootloader sync on current port...");
    EXPECT_DOUBLE_EQ(posted[4].second - posted[3].second, 1.0);
    EXPECT_EQ(posted[5].first, "Bootloader sync successful");
    // The normal path keeps the port as Connect opened it.
    EXPECT_EQ(facility.opened.size(), 1u);
    EXPECT_EQ(link.ser()->baudrate(), 57600);
}

TEST_F(Entry, NormalPathSyncRetriesAfterAnUnansweredFirstSync) {
    connect();
    device->ignored_syncs = 2;
    ASSERT_EQ(error_of(false, 57600), "(no error)");
    EXPECT_EQ(count_logged_prefix("Bootloader sync sent: 7F"), 1);
    EXPECT_EQ(count_logged_prefix("Bootloader sync retry sent: 7F"), 2);
    EXPECT_EQ(posted.back().first, "Bootloader sync successful");
}

TEST_F(Entry, NormalPathFailsWhenNoSyncIsAnswered) {
    connect();
    device->silent_bootloader = true;
    const double start = clock.now();
    EXPECT_EQ(error_of(false, 57600),
              "Bootloader sync 0x7F not acknowledged after reset-for-upload command and "
              "countdown.");
    // 4 s countdown, 0.8 s first wait, then retries within 2.0 s, about 0.4 s each.
    const double took = clock.now() - start;
    EXPECT_GE(took, 6.8);
    EXPECT_LT(took, 7.4);
    EXPECT_EQ(count_logged_prefix("Bootloader sync retry sent: 7F"), 5);
    EXPECT_NE(posted.back().first, "Bootloader sync successful");
}

TEST_F(Entry, ResetAcknowledgementMissingShortOrWrong) {
    struct Case {
        Bytes reply;
        std::string shown;
    };
    const Case cases[] = {
        {{}, "<none>"},
        {{'r', 0x52, 0x44}, "72 52 44"},
        {{'r', 0x52, 0x45, 0x59, '*'}, "72 52 45 59 2A"},
        {{'x', 'r', 0x52, 0x44, 0x59, '*'}, "78 72 52 44 59"},  // only five bytes are taken
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        *device = FakeStm32(clock);
        device->reset_reply = c.reply;
        connect();
        posted.clear();
        const double start = clock.now();
        EXPECT_EQ(error_of(false, 57600),
                  "Reset-for-upload acknowledgement mismatch. Expected 72 52 44 59 2A, got " +
                      c.shown + ".");
        EXPECT_TRUE(logged("Reset-for-upload RX: " + c.shown));
        if (c.reply.size() < 5) {
            EXPECT_GE(clock.now() - start, 1.5);
        }
        EXPECT_LT(clock.now() - start, 1.7);
        EXPECT_TRUE(posted.empty());  // no countdown
    }
}

TEST_F(Entry, ForcePathReopensAtTheForceSpeedUnderTheSameName) {
    connect(57600);
    device->restart_into_bootloader(false);
    ASSERT_EQ(error_of(true, 115200), "(no error)");
    ASSERT_EQ(facility.opened.size(), 2u);
    EXPECT_EQ(facility.opened[1], (std::pair<std::string, int>{"FAKE0", 115200}));
    EXPECT_EQ(link.ser()->baudrate(), 115200);
    EXPECT_EQ(link.connected_port_name(), "FAKE0");
    EXPECT_EQ(device->frames.front(), (Bytes{0x7F}));  // no reset request in force mode
    EXPECT_EQ(posted.front().first, "Trying force-upload bootloader sync @ 115200...");
    EXPECT_EQ(posted.back().first, "Bootloader sync successful");
    EXPECT_TRUE(logged("Force upload sync sent: 7F (attempt 1)"));
}

TEST_F(Entry, ForcePathAtTheSpeedAlreadyOpenDoesNotReopen) {
    connect(57600);
    device->restart_into_bootloader(false);
    ASSERT_EQ(error_of(true, 57600), "(no error)");
    EXPECT_EQ(facility.opened.size(), 1u);
    EXPECT_EQ(posted.front().first, "Trying force-upload bootloader sync @ 57600...");
}

TEST_F(Entry, ForcePathTriesAboutEveryFourTenthsForFourSeconds) {
    connect(115200);
    device->restart_into_bootloader(false);
    device->silent_bootloader = true;
    const double start = clock.now();
    EXPECT_EQ(error_of(true, 115200), "Force upload bootloader sync failed on 115200 baud.");
    const auto& t = device->sync_times;
    ASSERT_EQ(t.size(), 10u);
    for (std::size_t i = 1; i < t.size(); ++i) {
        EXPECT_GE(t[i] - t[i - 1], 0.4);
        EXPECT_LT(t[i] - t[i - 1], 0.42);
    }
    EXPECT_LT(t.back() - start, 4.0);
    EXPECT_GE(clock.now() - start, 4.0);
    EXPECT_LT(clock.now() - start, 4.5);
    EXPECT_TRUE(logged("Force upload sync sent: 7F (attempt 10)"));
}

TEST_F(Entry, ForcePathReopenFailureEndsWithTheFacilityText) {
    connect(57600);
    facility.listed = {};  // the device has gone: nothing opens
    EXPECT_EQ(error_of(true, 115200), "could not open FAKE0: No such file or directory");
    EXPECT_FALSE(link.port_is_open());
}

TEST_F(Entry, NoOpenPort) {
    EXPECT_EQ(error_of(false, 57600), "Serial port is not open");
    connect();
    link.close_serial_safely();
    EXPECT_EQ(error_of(true, 57600), "Serial port is not open");
}

TEST_F(Entry, RestoreReconnectsAtAppSpeedAndReadsTheVersion) {
    connect(115200);
    const double start = clock.now();
    restore_app_connection_after_bootloader(link, false, events);
    EXPECT_EQ(facility.opened.back(), (std::pair<std::string, int>{"FAKE0", 57600}));
    EXPECT_EQ(link.ser()->baudrate(), 57600);
    EXPECT_GE(clock.now() - start, 1.3);
    EXPECT_EQ(events_seen.front(), "status: Reconnecting to application firmware...");
    EXPECT_EQ(events_seen.back(), "version: 02.15");
    EXPECT_TRUE(logged("Reconnecting to application firmware..."));
    EXPECT_GE(device->app_reads, 3);  // wake, major, minor
}

TEST_F(Entry, RestoreWithForceUploadMakesNoReadoutOnlyAPresenceCheck) {
    connect(115200);
    EXPECT_TRUE(restore_app_connection_after_bootloader(link, true, events));
    EXPECT_EQ(facility.opened.back(), (std::pair<std::string, int>{"FAKE0", 57600}));
    EXPECT_EQ(events_seen.back(), "version: none");
    EXPECT_EQ(device->frames, std::vector<Bytes>{frame_bytes(probe_frame())});

    // A compass still in its bootloader answers no probe: the restore says so.
    device->restart_into_bootloader(true);
    EXPECT_FALSE(restore_app_connection_after_bootloader(link, true, events));
}

TEST_F(Entry, RestoreWhenThePreferredPortHasGoneTakesOnlyANewPortThatAnswers) {
    facility.listed = {"FAKE0", "OTHER1"};
    connect();
    const std::vector<std::string> present = facility.listed;
    // The compass came back as NEW2; OTHER1 was there before the run and is never opened.
    facility.listed = {"OTHER1", "NEW2"};
    EXPECT_TRUE(restore_app_connection_after_bootloader(link, false, events, present));
    EXPECT_EQ(link.connected_port_name(), "NEW2");
    EXPECT_TRUE(link.port_is_open());
    for (const auto& [name, baud] : facility.opened) EXPECT_NE(name, "OTHER1");

    facility.listed = {};
    const double start = clock.now();
    try {
        restore_app_connection_after_bootloader(link, true, events, present);
        ADD_FAILURE() << "reconnected to nothing";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Unable to reopen serial port after reset (preferred: NEW2)");
    }
    EXPECT_GE(clock.now() - start, 11.0);
    EXPECT_LT(clock.now() - start, 11.5);
}

TEST_F(Entry, RestorePrefersThePortChoiceWithoutAConnectedName) {
    facility.listed = {"FIRST", "CHOSEN"};
    link.port_choice = [] { return std::string("CHOSEN"); };
    restore_app_connection_after_bootloader(link, true, events);
    EXPECT_EQ(link.connected_port_name(), "CHOSEN");
}

}  // namespace
}  // namespace q47::test
