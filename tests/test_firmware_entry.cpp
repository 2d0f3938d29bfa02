// Entering the bootloader and returning to the application, in virtual time against the firmware
// test compass: the reset request and its acknowledgement, the countdown, the sync and its
// retries, the force path's reopen and attempt spacing, and the restore's reconnect and readout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/bootloader.h"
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
        {{'x', 'r', 0x52, 0x44}, "78 72 52 44"},  // a stray byte and a short acknowledgement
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

// Bytes before the acknowledgement (line noise, a late reply, a false start) are skipped, as they
// are before an application reply; the log shows everything that came.
TEST_F(Entry, ResetAcknowledgementIsFoundAfterStrayBytes) {
    struct Case {
        Bytes reply;
        std::string shown;
    };
    const Case cases[] = {
        {{0x00, 'r', 0x52, 0x44, 0x59, '*'}, "00 72 52 44 59 2A"},
        {{'r', 'r', 0x52, 0x44, 0x59, '*'}, "72 72 52 44 59 2A"},
        {{0x1F, 'r', 0x52, 0x44, 'r', 0x52, 0x44, 0x59, '*'}, "1F 72 52 44 72 52 44 59 2A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        *device = FakeStm32(clock);
        device->reset_reply = c.reply;
        connect();
        posted.clear();
        EXPECT_EQ(error_of(false, 57600), "(no error)");
        EXPECT_TRUE(logged("Reset-for-upload RX: " + c.shown));
        ASSERT_FALSE(posted.empty());
        EXPECT_EQ(posted.front().first, "Compass rebooting for update... 4");
        EXPECT_EQ(posted.back().first, "Bootloader sync successful");
    }
}

// A bootloader left synchronised by an earlier run answers 0x7F with a NACK: a strict one at
// once, the model's lenient one on the second 0x7F (it takes the first as a command byte). Either
// way it is ready for a command, and the erase and programming that follow go through.
TEST_F(Entry, ForcePathTakesANackToTheSyncAsAlreadySynchronised) {
    for (const bool strict : {true, false}) {
        SCOPED_TRACE(strict ? "strict" : "lenient");
        *device = FakeStm32(clock);
        device->faults.strict_speed_detection = strict;
        device->restart_into_bootloader(true);
        connect(57600);
        const long syncs = count_logged_prefix("Force upload sync sent: 7F");
        const long nacks = count_logged_prefix("Bootloader already synchronised (NACK to 7F)");
        EXPECT_EQ(error_of(true, 57600), "(no error)");
        EXPECT_EQ(count_logged_prefix("Force upload sync sent: 7F") - syncs, strict ? 1 : 2);
        EXPECT_EQ(count_logged_prefix("Bootloader already synchronised (NACK to 7F)") - nacks, 1);
        EXPECT_EQ(posted.back().first, "Bootloader sync successful");
        firmware_upload_chunks(link, startable_image(300));
        EXPECT_EQ(device->written, (std::vector<std::uint32_t>{0x08000000, 0x08000100}));
    }
}

TEST_F(Entry, ForcePathChangesTheSpeedInPlaceUnderTheSameName) {
    connect(57600);
    const auto before = link.ser();
    device->restart_into_bootloader(false);
    ASSERT_EQ(error_of(true, 115200), "(no error)");
    // The port was never let go: no second open, the same handle at the new speed.
    ASSERT_EQ(facility.opened.size(), 1u);
    EXPECT_EQ(link.ser(), before);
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

// Only a device that went away (its handle cannot change speed) is opened afresh; when it cannot
// be opened either, the facility's text ends the attempt.
TEST_F(Entry, ForcePathReopensOnlyADeviceThatWentAway) {
    connect(57600);
    device->restart_into_bootloader(false);
    std::dynamic_pointer_cast<FakeStm32Port>(link.ser())->gone = true;
    ASSERT_EQ(error_of(true, 115200), "(no error)");
    ASSERT_EQ(facility.opened.size(), 2u);
    EXPECT_EQ(facility.opened[1], (std::pair<std::string, int>{"FAKE0", 115200}));

    std::dynamic_pointer_cast<FakeStm32Port>(link.ser())->gone = true;
    facility.listed = {};  // nothing opens
    EXPECT_EQ(error_of(true, 57600), "could not open FAKE0: No such file or directory");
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
    const auto before = link.ser();
    const double start = clock.now();
    restore_app_connection_after_bootloader(link, false, events);
    // The port is still there: it is kept, at the application speed.
    EXPECT_EQ(facility.opened.size(), 1u);
    EXPECT_EQ(link.ser(), before);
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
    EXPECT_EQ(link.ser()->baudrate(), 57600);
    EXPECT_EQ(events_seen.back(), "version: none");
    EXPECT_EQ(device->frames, std::vector<Bytes>{frame_bytes(probe_frame())});

    // A compass still in its bootloader answers no probe: the restore says so.
    device->restart_into_bootloader(true);
    EXPECT_FALSE(restore_app_connection_after_bootloader(link, true, events));
}

TEST_F(Entry, RestoreWhenThePreferredPortHasGoneTakesOnlyTheSameAdapterUnderANewName) {
    PortInfo adapter;
    adapter.vendor_id = 0x0403;
    adapter.product_id = 0x6001;
    adapter.serial_number = "A50285BI";
    facility.identities["FAKE0"] = adapter;
    facility.identities["NEW2"] = adapter;
    facility.identities["OTHER1"] = adapter;
    adapter.serial_number = "B7";
    facility.identities["NEW1"] = adapter;  // the same model of adapter, another one
    facility.listed = {"FAKE0", "OTHER1"};
    connect();
    RestoreOptions options;
    options.same_adapter = SameAdapter{facility.port_info("FAKE0"), facility.listed};
    // The compass came back as NEW2; OTHER1 was there before the run, NEW1 is another adapter.
    facility.listed = {"OTHER1", "NEW1", "NEW2"};
    EXPECT_TRUE(restore_app_connection_after_bootloader(link, false, events, options));
    EXPECT_EQ(link.connected_port_name(), "NEW2");
    EXPECT_TRUE(link.port_is_open());
    EXPECT_EQ(facility.opened.back(), (std::pair<std::string, int>{"NEW2", 57600}));
    for (const auto& [name, baud] : facility.opened) {
        EXPECT_NE(name, "OTHER1");
        EXPECT_NE(name, "NEW1");
    }

    facility.listed = {};
    const double start = clock.now();
    try {
        restore_app_connection_after_bootloader(link, true, events, options);
        ADD_FAILURE() << "reconnected to nothing";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Unable to reopen serial port after reset (preferred: NEW2)");
    }
    EXPECT_GE(clock.now() - start, 11.0);
    EXPECT_LT(clock.now() - start, 11.5);
}

// The caller's port is the one the restore opens, and it says so before asking the compass
// anything (the window's header shows the connection from there).
TEST_F(Entry, RestoreOpensTheGivenPortWithoutAConnectedNameAndSaysSo) {
    facility.listed = {"FIRST", "CHOSEN"};
    std::vector<std::string> reconnected;
    events.reconnected = [&](const std::string& port) { reconnected.push_back(port); };
    RestoreOptions options;
    options.preferred_port = "CHOSEN";
    restore_app_connection_after_bootloader(link, true, events, options);
    EXPECT_EQ(link.connected_port_name(), "CHOSEN");
    EXPECT_EQ(reconnected, std::vector<std::string>{"CHOSEN"});
}

}  // namespace
}  // namespace q47::test
