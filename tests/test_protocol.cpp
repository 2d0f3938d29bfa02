// The compass byte protocol: frames, reply scans, exchange timing and the operations built on them.
#include <gtest/gtest.h>

#include "link/error.h"
#include "link/protocol.h"
#include "link_fixture.h"

namespace q47::test {
namespace {

struct ScanCase {
    const char* what;
    Bytes data;
    std::optional<std::uint8_t> value;
    bool ack;
};

Bytes b(std::initializer_list<int> list) {
    return LinkFixture::bytes(list);
}

TEST(ReplyScan, FindsTheFirstCompleteReplyAnywhereInTheBuffer) {
    const ScanCase cases[] = {
        {"exact value reply", b({'v', 'a', 7, 0, '*'}), 7, false},
        {"four bytes never hold a reply", b({'v', 'a', 7, '*'}), std::nullopt, false},
        {"empty buffer", {}, std::nullopt, false},
        {"stray bytes before", b({0x00, 0xFF, 'z', 'v', 'a', 9, 0, '*'}), 9, false},
        {"first of two replies wins", b({'v', 'a', 1, 0, '*', 'v', 'a', 2, 0, '*'}), 1, false},
        {"byte 3 is not examined", b({'v', 'a', 5, 0xAA, '*'}), 5, false},
        {"no star at the end is no reply", b({'v', 'a', 1, 0, '#'}), std::nullopt, false},
        {"reply at the last position that fits", b({'x', 'x', 'v', 'a', 3, 0, '*'}), 3, false},
        {"value zero is a value", b({'v', 'a', 0, 0, '*'}), 0, false},
        {"write ack", b({'w', 'a', 0x12, 0x34, '*'}), std::nullopt, true},
        {"ack after noise", b({'?', 'w', 'a', 0, 0, '*'}), std::nullopt, true},
        {"ack cut short", b({'w', 'a', 0, 0}), std::nullopt, false},
        {"value and ack together", b({'w', 'a', 0, 0, '*', 'v', 'a', 4, 0, '*'}), 4, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(find_packet_value(c.data), c.value) << c.what;
        EXPECT_EQ(find_write_ack(c.data), c.ack) << c.what;
    }
}

TEST(Frames, CarryOpcodeAddressLowByteFirstSeparatorAndData) {
    EXPECT_EQ(frame_bytes(build_write_packet(0x0380, 7)), b({'W', 'R', 0x80, 0x03, '#', 7}));
    EXPECT_EQ(frame_bytes(build_read_packet(0x00F9)), b({'G', 'T', 0xF9, 0x00, '#', 0}));
    EXPECT_EQ(frame_bytes(probe_frame()), b({'G', 'T', 2, 0, '#', 0}));
    EXPECT_EQ(frame_bytes(build_gps_dump_packet()), b({'D', 'R', 0, 0, '#', 0}));
    EXPECT_EQ(frame_bytes(build_reset_upload_packet()), b({'R', 0x55, 0x50, 0x44, '#', 0}));
    EXPECT_EQ(Bytes(RESET_UPLOAD_ACK.begin(), RESET_UPLOAD_ACK.end()),
              b({'r', 0x52, 0x44, 0x59, '*'}));
    EXPECT_THROW(frame_bytes(build_write_packet(224, 8364)), Error);
}

using RawCommand = LinkFixture;

TEST_F(RawCommand, DiscardsInputThenWritesAndFlushesThenStopsAtTheFirstReply) {
    attach();
    port->preload(value_reply(99));  // a late answer to an earlier request
    port->script(value_reply(42));
    const double t0 = clock.now();
    Bytes reply = raw_command(link, build_read_packet(2), READ_DEADLINE);
    EXPECT_EQ(find_packet_value(reply), 42);
    EXPECT_EQ(port->events, (std::vector<std::string>{"reset_input", "write", "flush"}));
    EXPECT_EQ(port->reads, 1);
    // The 256-byte read never returns early: one exchange costs one read time-out.
    EXPECT_NEAR(clock.now() - t0, SERIAL_TIMEOUT, 1e-9);
}

TEST_F(RawCommand, SilentCompassCostsTheDeadlinePlusAtMostOneReadTimeout) {
    attach();
    const double t0 = clock.now();
    EXPECT_TRUE(raw_command(link, build_read_packet(2), READ_DEADLINE).empty());
    const double elapsed = clock.now() - t0;
    EXPECT_GE(elapsed, READ_DEADLINE);
    EXPECT_LE(elapsed, READ_DEADLINE + SERIAL_TIMEOUT + 0.01);
    EXPECT_EQ(port->reads, 2);
}

TEST_F(RawCommand, ReplySplitAcrossReadsIsFoundAfterTheSecondRead) {
    attach();
    port->script(b({'x', 'v', 'a'}));
    port->script(b({17, 0, '*'}));
    EXPECT_EQ(read_byte(link, 2), 17);
    EXPECT_EQ(port->reads, 2);
}

TEST_F(RawCommand, WriteAckEndsAReadWithNoValue) {
    attach();
    port->script(write_ack());
    port->script(value_reply(5));  // would come later, never read
    EXPECT_EQ(read_byte(link, 2), std::nullopt);
    EXPECT_EQ(port->reads, 1);
}

TEST_F(RawCommand, ValueReplyEndsAWriteWhichThenCountsAsNotAcknowledged) {
    attach();
    port->script(value_reply(5));
    port->script(write_ack());
    try {
        write_eeprom_value_fast(link, 256, 1);
        FAIL() << "expected a failure";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "No write acknowledgement at 0x0100");
    }
    EXPECT_EQ(port->reads, 1);
}

TEST_F(RawCommand, ByteOutsideARangeFailsAfterTheDiscardAndBeforeAnyWrite) {
    attach();
    EXPECT_THROW(raw_command(link, build_write_packet(224, 8364), WRITE_ACK_DEADLINE), Error);
    EXPECT_EQ(port->events, std::vector<std::string>{"reset_input"});
    EXPECT_TRUE(port->writes.empty());
}

TEST_F(RawCommand, FailsWithoutAnOpenPortAndPassesPortFailuresOn) {
    EXPECT_THROW(raw_command(link, probe_frame(), 0.1), Error);
    attach();
    port->fail_io = true;
    EXPECT_THROW(read_byte(link, 2), Error);
    EXPECT_THROW(write_eeprom_value(link, 2, 1, 0.04), Error);
}

using Operations = LinkFixture;

TEST_F(Operations, SafeReadLogsTheValueNoneOrTheFailureAndNeverThrows) {
    attach();
    port->script(value_reply(7));
    EXPECT_EQ(safe_read(link, 2, "screen color"), 7);
    EXPECT_EQ(safe_read(link, 2, "brightness"), std::nullopt);
    port->fail_io = true;
    EXPECT_EQ(safe_read(link, 2, "units"), std::nullopt);
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"screen color: raw=7", "brightness: raw=None",
                                        "Warning units: Write timeout"}));
}

TEST_F(Operations, WriteWithReadBackPausesReadsBackEvenWithoutAckAndReportsMismatch) {
    attach();
    port->script(Bytes{});  // no acknowledgement
    port->script(Bytes{});
    port->script(Bytes{});
    port->script(Bytes{});
    port->script(value_reply(3));  // read back differs from the 9 written
    const double t0 = clock.now();
    auto [acked, back] = write_eeprom_value(link, 0x38, 9, 0.04);
    EXPECT_FALSE(acked);
    EXPECT_EQ(back, 3);
    ASSERT_EQ(port->writes.size(), 2u);
    EXPECT_EQ(port->writes[0], b({'W', 'R', 0x38, 0, '#', 9}));
    EXPECT_EQ(port->writes[1], b({'G', 'T', 0x38, 0, '#', 0}));
    EXPECT_GE(clock.now() - t0, WRITE_ACK_DEADLINE + 0.04);
}

TEST_F(Operations, AcknowledgedWriteReturnsTrueAndTheValueReadBack) {
    attach();
    port->script(write_ack());
    port->script(value_reply(9));
    EXPECT_EQ(write_eeprom_value(link, 0x38, 9, 0.04),
              std::make_pair(true, std::optional<std::uint8_t>(9)));
    port->script(write_ack());
    EXPECT_TRUE(write_eeprom_value_fast(link, 0x0380, 1));
    EXPECT_EQ(port->writes.back(), b({'W', 'R', 0x80, 0x03, '#', 1}));
}

TEST_F(Operations, WakeIgnoresEveryFailureAndCostsOneReadTimeout) {
    wake_once(link);  // no port at all
    attach();
    const double t0 = clock.now();
    wake_once(link);
    // The 0.08 s deadline has passed once the first 0.1 s read is over: one read, one short sleep.
    EXPECT_NEAR(clock.now() - t0, SERIAL_TIMEOUT + 0.002, 1e-9);
    EXPECT_EQ(port->reads, 1);
    port->fail_io = true;
    wake_once(link);
}

TEST_F(Operations, PresenceCheckWithNoOpenPortTouchesNothing) {
    EXPECT_FALSE(compass_presence_check(link));
    attach();
    port->close();
    EXPECT_FALSE(compass_presence_check(link));
    EXPECT_TRUE(port->events.empty());
    EXPECT_EQ(port->reads, 0);
}

TEST_F(Operations, PresenceCheckAcceptsAnyValueIncludingZeroOnTheSecondTry) {
    attach();
    port->script(Bytes{});
    port->script(Bytes{});
    port->script(Bytes{});
    port->script(value_reply(0));
    EXPECT_TRUE(compass_presence_check(link));
    EXPECT_EQ(port->writes.size(), 2u);
}

TEST_F(Operations, PresenceCheckGivesUpAfterTwoTriesWellUnderASecond) {
    attach();
    const double t0 = clock.now();
    EXPECT_FALSE(compass_presence_check(link));
    const double elapsed = clock.now() - t0;
    EXPECT_EQ(port->writes.size(), 2u);
    EXPECT_GE(elapsed, 2 * (PRESENCE_DEADLINE + PRESENCE_RETRY_PAUSE));
    EXPECT_LT(elapsed, 0.8);
    port->fail_io = true;  // a failing exchange is a failed try, not an error
    EXPECT_FALSE(compass_presence_check(link));
}

}  // namespace
}  // namespace q47::test
