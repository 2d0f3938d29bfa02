// The compass byte protocol: frames, reply scans, exchange timing and the operations built on them.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "exclusive_port.h"
#include "link/error.h"
#include "link/protocol.h"
#include "link_fixture.h"
#include "sim/compass_model.h"
#include "sim/sim_port.h"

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
    EXPECT_NEAR(clock.now() - t0, 0.1, 1e-9);
}

TEST_F(RawCommand, SilentCompassCostsTheDeadlinePlusAtMostOneReadTimeout) {
    attach();
    const double t0 = clock.now();
    EXPECT_TRUE(raw_command(link, build_read_packet(2), READ_DEADLINE).empty());
    // The 0.12 s deadline is tested before each 0.1 s read: two reads and their short sleeps.
    EXPECT_NEAR(clock.now() - t0, 2 * (0.1 + 0.002), 1e-9);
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

TEST_F(Operations, LoggedReadLogsTheValueNoneOrTheFailureAndNeverThrows) {
    attach();
    port->script(value_reply(7));
    EXPECT_EQ(logged_read(link, 2, "screen color").value, 7);
    EXPECT_EQ(logged_read(link, 2, "brightness").value, std::nullopt);
    port->fail_io = true;
    EXPECT_EQ(logged_read(link, 2, "units").value, std::nullopt);
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"screen color: raw=7", "brightness: raw=None",
                                        "Warning units: Write timeout"}));
}

// The exchanges that go on past a failure (a read giving no value, the wake, the presence probe,
// the reads of a series) give it back with its kind and text, the first one where there are more,
// and log exactly what they logged before.
TEST_F(Operations, ExchangesThatGoOnPastAFailureReturnItWithItsKind) {
    attach();
    port->script(value_reply(7));
    const ByteRead healthy = logged_read(link, 2, "screen color");
    EXPECT_EQ(healthy.value, 7);
    EXPECT_FALSE(healthy.failure);
    port->fail_io = true;
    const ByteRead timed_out = logged_read(link, 2, "units");
    EXPECT_EQ(timed_out.value, std::nullopt);
    ASSERT_TRUE(timed_out.failure);
    EXPECT_EQ(timed_out.failure->kind, PortFailure::Kind::other);
    EXPECT_EQ(timed_out.failure->message, "Write timeout");

    port->fail_io = false;
    port->gone = true;
    const std::string gone_text = "write failed on SCRIPTED: Input/output error";
    const auto woke = wake_once(link);
    ASSERT_TRUE(woke);
    EXPECT_TRUE(woke->gone());
    EXPECT_EQ(woke->message, gone_text);
    const PresenceResult presence = probe_presence(link);
    EXPECT_EQ(presence.presence, Presence::silent);
    ASSERT_TRUE(presence.failure);
    EXPECT_TRUE(presence.failure->gone());
    EXPECT_EQ(presence.failure->message, gone_text);

    // In a series the first failure is the one kept: a timeout, then the device gone.
    port->gone = false;
    port->fail_io = true;
    ReadSeries series(link);
    series.read(0x38, "brightness");
    port->fail_io = false;
    port->gone = true;
    series.read(0x39, "layout");
    const SeriesResult result = series.finish();
    EXPECT_EQ(result.values, (std::vector<std::optional<std::uint8_t>>{std::nullopt, std::nullopt}));
    ASSERT_TRUE(result.failure);
    EXPECT_EQ(result.failure->kind, PortFailure::Kind::other);
    EXPECT_EQ(result.failure->message, "Write timeout");
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"screen color: raw=7",
                                                        "Warning units: Write timeout",
                                                        "Warning brightness: Write timeout",
                                                        "Warning layout: " + gone_text}));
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
    // The silent write waits out its 0.35 s deadline (four 0.1 s reads, each with a 2 ms sleep),
    // pauses 0.04 s; the read-back waits until the line has been quiet 0.15 s after the write
    // (the pause counts) and is answered by the first read.
    EXPECT_NEAR(clock.now() - t0, 4 * (0.1 + 0.002) + 0.15 + 0.1, 1e-6);
}

TEST_F(Operations, AcknowledgedWriteReturnsTrueAndTheValueReadBack) {
    attach();
    port->script(write_ack());
    port->script(value_reply(9));
    EXPECT_EQ(write_eeprom_value(link, 0x38, 9, 0.04),
              std::make_pair(true, std::optional<std::uint8_t>(9)));
    port->script(write_ack());
    EXPECT_NO_THROW(write_eeprom_value_fast(link, 0x0380, 1));
    EXPECT_EQ(port->writes.back(), b({'W', 'R', 0x80, 0x03, '#', 1}));
}

TEST_F(Operations, WakeIgnoresEveryFailureAndCostsOneReadTimeout) {
    wake_once(link);  // no port at all
    attach();
    const double t0 = clock.now();
    wake_once(link);
    // The 0.08 s deadline has passed once the first 0.1 s read is over: one read, one short sleep.
    EXPECT_NEAR(clock.now() - t0, 0.1 + 0.002, 1e-9);
    EXPECT_EQ(port->reads, 1);
    port->fail_io = true;
    wake_once(link);
}

TEST_F(Operations, PresenceCheckWithNoOpenPortTouchesNothing) {
    EXPECT_FALSE((probe_presence(link).presence == Presence::answered));
    attach();
    port->close();
    EXPECT_FALSE((probe_presence(link).presence == Presence::answered));
    EXPECT_TRUE(port->events.empty());
    EXPECT_EQ(port->reads, 0);
}

TEST_F(Operations, PresenceCheckAcceptsAnyValueIncludingZeroOnTheSecondTry) {
    attach();
    port->script(Bytes{});
    port->script(Bytes{});
    port->script(Bytes{});
    port->script(value_reply(0));
    EXPECT_TRUE((probe_presence(link).presence == Presence::answered));
    EXPECT_EQ(port->writes.size(), 2u);
}

TEST_F(Operations, PresenceCheckGivesUpAfterTwoTriesWellUnderASecond) {
    attach();
    const double t0 = clock.now();
    EXPECT_FALSE((probe_presence(link).presence == Presence::answered));
    const double elapsed = clock.now() - t0;
    EXPECT_EQ(port->writes.size(), 2u);
    // Each try waits out its 0.2 s deadline (two 0.1 s reads with their 2 ms sleeps) and pauses
    // 0.05 s; the second waits for 0.15 s of quiet after the first (the pause counts): well
    // under a second in all.
    EXPECT_NEAR(elapsed, 2 * (2 * (0.1 + 0.002)) + 0.15 + 0.05, 1e-6);
    port->fail_io = true;  // a failing exchange is a failed try, not an error
    EXPECT_FALSE((probe_presence(link).presence == Presence::answered));
}

TEST(PresenceOfReply, OnlyBootloaderBytesTellTheBootloader) {
    struct Case {
        Bytes reply;
        Presence expected;
    };
    for (const Case& c : std::vector<Case>{
             {{}, Presence::silent},
             {{'v', 'a', 0, 0, '*'}, Presence::answered},
             // Stray bytes before a value reply do not hide the answer.
             {{0x1F, 'v', 'a', 5, 0, '*'}, Presence::answered},
             {{0x1F}, Presence::in_bootloader},
             {{0x79}, Presence::in_bootloader},
             {{0x1F, 0x1F, 0x79, 0x1F}, Presence::in_bootloader},
             // Noise, or a bootloader byte among others, is no answer of either kind.
             {{0x00}, Presence::silent},
             {{0x1F, 0x00}, Presence::silent},
             {{'v', 'a'}, Presence::silent},
         }) {
        EXPECT_EQ(presence_of_reply(c.reply), c.expected) << hex_bytes(c.reply);
    }
}

TEST_F(Operations, PresenceProbeStopsAtTheFirstBootloaderReply) {
    attach();
    port->script(Bytes{0x1F, 0x1F});
    EXPECT_EQ(probe_presence(link).presence, Presence::in_bootloader);
    // No second probe goes to a bootloader.
    EXPECT_EQ(port->writes.size(), 1u);
    EXPECT_FALSE(
        (probe_presence(link).presence == Presence::answered));  // the yes/no check still says no

    port->writes.clear();
    port->script(Bytes{});
    port->script(Bytes{});
    port->script(value_reply(3));
    EXPECT_EQ(probe_presence(link).presence, Presence::answered);
    EXPECT_EQ(port->writes.size(), 2u);
    EXPECT_EQ(probe_presence(link).presence, Presence::silent);
}

TEST_F(Operations, PresenceProbeOfAVirtualCompassInItsBootloader) {
    auto model = std::make_shared<sim::CompassModel>();
    link.set_ser(std::make_shared<sim::SimPort>(model, clock, "SIM0", APP_BAUDRATE));
    EXPECT_EQ(probe_presence(link).presence, Presence::answered);
    // Waiting for its sync byte, it lets everything else pass unanswered.
    model->start_in_bootloader();
    EXPECT_EQ(probe_presence(link).presence, Presence::silent);
    // Synchronised (a run that failed after the sync), it refuses the frame's bytes as commands.
    link.ser()->write(Bytes{0x7F});
    clock.sleep(0.01);
    link.ser()->read(1);
    ASSERT_TRUE(model->bootloader_synchronised());
    EXPECT_EQ(probe_presence(link).presence, Presence::in_bootloader);
}

// The checker of one exchange at a time, first on hand-driven calls so that it is seen to fire.
TEST(ExclusivePortCheck, FlagsAThreadCutIntoAndNotExchangesThatTakeTurns) {
    VirtualClock clock;
    auto model = std::make_shared<sim::CompassModel>();
    auto checker = std::make_shared<ExchangeChecker>();
    ExclusivePort port(std::make_shared<sim::SimPort>(model, clock, "SIM0", APP_BAUDRATE), checker);
    auto exchange = [&](std::uint16_t address) {
        port.reset_input_buffer();
        port.write(frame_bytes(build_read_packet(address)));
        port.flush();
        return find_packet_value(port.read(256));
    };

    // Turns taken by three threads, each exchange whole: no violation.
    EXPECT_EQ(exchange(57), 1);
    std::thread([&] { EXPECT_EQ(exchange(58), 5); }).join();
    std::thread([&] { port.close(); }).join();
    EXPECT_TRUE(checker->violations().empty()) << checker->report();

    // A second thread begins while the first waits for its reply: the first one's read fails.
    ExclusivePort live(std::make_shared<sim::SimPort>(model, clock, "SIM1", APP_BAUDRATE), checker);
    checker->set_linger({std::chrono::milliseconds(5000)});
    auto cut_in = [&] {
        std::atomic<bool> sent{false};
        std::thread first([&] {
            live.reset_input_buffer();
            live.write(frame_bytes(build_read_packet(57)));
            live.flush();
            sent = true;
            EXPECT_THROW(live.read(256), Error);  // lingers until the second thread calls
        });
        while (!sent) std::this_thread::yield();
        std::thread second([&] { live.reset_input_buffer(); });
        second.join();
        first.join();
    };
    // The checker fails the test it runs in; here that failure is the expected outcome.
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(cut_in(), "exchanges overlap on SIM1");
    ASSERT_EQ(checker->violations().size(), 1u);
    EXPECT_NE(checker->violations()[0].find("called read after thread"), std::string::npos)
        << checker->report();
}

// Workers sharing one Link: every exchange runs alone. Each worker's first exchange lingers for a
// rival, so an exchange that is not kept apart meets another one on every run.
TEST(ExclusivePortCheck, WorkersSharingOneLinkNeverOverlap) {
    VirtualClock clock;
    Log log;
    auto model = std::make_shared<sim::CompassModel>();
    auto facility = std::make_shared<sim::SimPortFacility>(model, clock);
    ExclusivePortFacility checked(facility);
    checked.checker().set_linger({std::chrono::milliseconds(100)});
    Link link(checked, clock, log);
    link.set_ser(checked.open("SIM0", PortSettings{}));

    constexpr int WORKERS = 4, ROUNDS = 10;
    auto address_of = [](int worker, int i) {
        return static_cast<std::uint16_t>(300 + worker * ROUNDS + i);
    };
    auto value_of = [](int worker, int i) { return (worker * 61 + i * 7 + 1) & 0xFF; };
    std::atomic<int> mismatches{0}, failures{0};
    std::latch start(WORKERS);
    std::vector<std::thread> workers;
    for (int w = 0; w < WORKERS; ++w) {
        workers.emplace_back([&, w] {
            start.arrive_and_wait();
            try {
                for (int i = 0; i < ROUNDS; ++i) {
                    auto [acked, back] =
                        write_eeprom_value(link, address_of(w, i), value_of(w, i), 0.0);
                    if (!acked || back != value_of(w, i)) ++mismatches;
                    if (read_byte(link, address_of(w, i)) != value_of(w, i)) ++mismatches;
                }
            } catch (const std::exception&) {
                ++failures;
            }
        });
    }
    for (auto& t : workers) t.join();

    EXPECT_TRUE(checked.checker().violations().empty()) << checked.checker().report();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(model->counters().interleaved, 0u);
    EXPECT_EQ(model->counters().writes, std::size_t{WORKERS * ROUNDS});
}

}  // namespace
}  // namespace q47::test
