// Line-rate pacing of the virtual compass: the pacer's arithmetic in virtual time, and the program
// on a pseudo-terminal never carrying a request or a reply faster than a real line at the host's
// speed.
#include <gtest/gtest.h>

#include <chrono>

#include "link/protocol.h"
#include "link/serial_port.h"
#include "sim/line_pacer.h"
#ifndef _WIN32
#include "process_helpers.h"
#endif

namespace q47::sim {
namespace {

TEST(LinePacerTest, ByteTimeIsElevenBitTimes) {
    EXPECT_DOUBLE_EQ(byte_time(57600), 11.0 / 57600);
    EXPECT_DOUBLE_EQ(byte_time(115200), 11.0 / 115200);
    // A 256-byte block at 57600 baud: about 49 ms.
    EXPECT_NEAR(256 * byte_time(57600), 0.0489, 0.0001);
}

TEST(LinePacerTest, ReleasesBytesAsTheirTimeOnTheLinePasses) {
    const double t = byte_time(57600);
    LinePacer pacer(57600);
    pacer.start(10.0);
    EXPECT_EQ(pacer.due(10.0, 5), 0u);  // nothing has crossed yet
    EXPECT_EQ(pacer.due(10.0 + 0.99 * t, 5), 0u);
    EXPECT_EQ(pacer.due(10.0 + t, 5), 1u);
    EXPECT_DOUBLE_EQ(pacer.next_due(), 10.0 + t);
    EXPECT_EQ(pacer.due(10.0 + 3.5 * t, 5), 3u);
    pacer.sent(3);
    EXPECT_EQ(pacer.due(10.0 + 3.5 * t, 2), 0u);
    EXPECT_DOUBLE_EQ(pacer.next_due(), 10.0 + 4 * t);
    EXPECT_EQ(pacer.due(10.0 + 100 * t, 2), 2u);  // never more than queued
    pacer.sent(2);

    // After an idle second the line banks no time: the next reply takes its full time again.
    pacer.start(11.0);
    EXPECT_EQ(pacer.due(11.0, 1), 0u);
    EXPECT_EQ(pacer.due(11.0 + t, 1), 1u);

    // A busy line is not restarted by more bytes; a new speed applies to bytes not yet sent.
    LinePacer busy(57600);
    busy.start(0.0);
    busy.sent(10);  // delivered early, e.g. after a stall: the line is busy until 10 t
    busy.start(t);
    EXPECT_EQ(busy.due(10 * t, 1), 0u);
    busy.set_baudrate(115200);
    EXPECT_EQ(busy.baudrate(), 115200);
    EXPECT_EQ(busy.due(10 * t + byte_time(115200), 1), 1u);
}

#if defined(Q47_SIM_PATH) && !defined(_WIN32)

// Seconds until a GPS dump reply (645 bytes) has fully arrived on the program's pty.
double dump_seconds(const std::string& path, int baudrate) {
    PortSettings settings;
    settings.baudrate = baudrate;
    auto port = open_os_port(path, settings);
    const auto start = std::chrono::steady_clock::now();
    port->write(frame_bytes(build_gps_dump_packet()));
    Bytes got;
    while (got.size() < 645) {
        Bytes more = port->read(645 - got.size());
        if (more.empty()) break;
        got.insert(got.end(), more.begin(), more.end());
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(got.size(), 645u);
    port->close();
    return seconds;
}

TEST(SimProgramPacingTest, RepliesTakeAtLeastTheirLineTimeAtTheHostsSpeed) {
    test::SimProcess sim(Q47_SIM_PATH);
    // Lower bounds only: a loaded machine may be slower, never faster than the line.
    EXPECT_GE(dump_seconds(sim.pty(), 57600), 644 * byte_time(57600));
    const double fast = dump_seconds(sim.pty(), 115200);
    EXPECT_GE(fast, 644 * byte_time(115200));
}

TEST(SimProgramPacingTest, RequestsReachTheCompassOnlyAfterTheirLineTime) {
    // A Write Memory block of 256 bytes: N, the data and the checksum are 258 bytes on the line,
    // and the compass can acknowledge them only once the last has crossed it.
    test::SimProcess sim(Q47_SIM_PATH, {"--start-in-bootloader"});
    auto port = open_os_port(sim.pty(), PortSettings{});
    auto answer = [&port](const Bytes& request) {
        port->write(request);
        return port->read(1);
    };
    ASSERT_EQ(answer({0x7F}), Bytes{0x79});
    ASSERT_EQ(answer({0x31, 0xCE}), Bytes{0x79});
    ASSERT_EQ(answer({0x08, 0x00, 0x00, 0x00, 0x08}), Bytes{0x79});
    Bytes frame{0xFF};
    frame.resize(257, 0x00);
    frame.push_back(0xFF);  // the XOR of 0xFF and 256 zero bytes
    const auto start = std::chrono::steady_clock::now();
    port->write(frame);
    Bytes ack;
    for (int i = 0; i < 10 && ack.empty(); ++i) ack = port->read(1);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(ack, Bytes{0x79});
    EXPECT_GE(seconds, 259 * byte_time(57600));
    port->close();
}

TEST(SimProgramPacingTest, NoPacingStillServesWholeReplies) {
    // How fast is for the benchmarks to measure; here only that the option serves correctly.
    test::SimProcess sim(Q47_SIM_PATH, {"--no-pacing"});
    dump_seconds(sim.pty(), 57600);
}

#endif

}  // namespace
}  // namespace q47::sim
