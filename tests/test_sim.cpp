// The virtual compass: the model's answers to every frame, its resynchronisation after noise, the
// fault switches, the in-process port's timing in virtual time, the interleaving detector under
// concurrent workers, and the pseudo-terminal program driven through the real termios backend.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "link/error.h"
#include "link/link.h"
#include "link/log.h"
#include "link/protocol.h"
#include "sim/compass_model.h"
#include "sim/sim_port.h"
#ifndef _WIN32
#include <sys/stat.h>

#include "process_helpers.h"
#include "sim_fixture.h"
#endif

namespace q47::sim {
namespace {

// Checks the simulated compass at three levels: bytes fed straight into a CompassModel, requests
// sent through the in-process port or a Link on a virtual clock, and the separate program reached
// over a pseudo-terminal. The small helpers below build requests with the protocol's own packet
// builders, while the expected replies are spelled out byte by byte, so a reply is compared with
// literal bytes. Most tests send a request, compare the reply, then look at the model's memory and
// counters to see what the request changed. Those counters and the stored bytes are shared state
// that builds up within a test, so the order of the exchanges decides the expected numbers.
// Replies must be read before the next request wherever the interleaving count matters.
Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}
// Takes the first sequence by value and appends to that copy, so calls can be nested and neither
// argument of the caller changes.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Bytes read_frame(std::uint16_t address) {
    return frame_bytes(build_read_packet(address));
}
Bytes write_frame(std::uint16_t address, int value) {
    return frame_bytes(build_write_packet(address, value));
}
// A read reply is five bytes: the letters v and a, the value, a zero byte and the closing star.
// For 0xEE that is 'v' 'a' EE 00 '*'.
Bytes value_reply(std::uint8_t v) {
    return {'v', 'a', v, 0x00, '*'};
}

// Puts the file in the test framework's temporary directory under a fixed prefix. The same name
// gives the same path on the next run, so a test that depends on a file being absent has to remove
// it first.
std::string temp_path(const std::string& name) {
    return (std::filesystem::path(::testing::TempDir()) / ("q47sim_" + name)).string();
}


// The boundary lies between 1023, the last stored byte, and 1024, the first address past the end.
// An address out of range gets no reply at all, neither an error nor a zero.
TEST_F(SimTest, ReadsAnswerWithTheStoredByteAndNothingAboveTheEeprom) {
    EXPECT_EQ(exchange(read_frame(FIRMWARE_MAJOR_ADDRESS)), value_reply(1));
    EXPECT_EQ(exchange(read_frame(FIRMWARE_MINOR_ADDRESS)), value_reply(5));
    EXPECT_EQ(exchange(read_frame(0)), value_reply(0));
    model->poke(1023, 0xEE);
    EXPECT_EQ(exchange(read_frame(1023)), value_reply(0xEE));
    EXPECT_TRUE(exchange(read_frame(1024)).empty());
    EXPECT_TRUE(exchange(read_frame(0xFFFF)).empty());
    // All six requests count as reads, including the two left unanswered. They are well formed, so
    // they count as frames too and not as garbled input.
    EXPECT_EQ(model->counters().reads, 6u);
    EXPECT_EQ(model->counters().frames, 6u);
    EXPECT_EQ(model->counters().garbled, 0u);
}

TEST_F(SimTest, WriteStoresTheByteAndAcknowledgesWithTheAddress) {
    // 0x0380 tells the low and high address bytes apart.
    EXPECT_EQ(exchange(write_frame(0x0380, 0xA5)), (Bytes{'w', 'a', 0x80, 0x03, '*'}));
    EXPECT_EQ(model->peek(0x0380), 0xA5);
    // An address made from the high byte alone would be 0x0003, so this byte must still be zero
    // after the write to 0x0380.
    EXPECT_EQ(model->peek(0x0003), 0x00);
    EXPECT_EQ(exchange(read_frame(0x0380)), value_reply(0xA5));
    EXPECT_EQ(model->counters().writes, 1u);
}

TEST_F(SimTest, GpsDumpSendsTheGpsAreaThenItsCheckByteTwice) {
    std::array<std::uint8_t, EEPROM_SIZE> image{};
    // Neighbouring bytes differ by 7 modulo 256, so a dump shifted by one byte fails at once. The
    // first byte of the area is index 256: 256 * 7 + 3 = 1795, which is 3 after the cast.
    for (std::size_t i = 0; i < EEPROM_SIZE; ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
    model->set_image(image);

    Bytes reply = exchange(frame_bytes(build_gps_dump_packet()));
    // 640 data bytes and a five-byte trailer make 645. This has to be a fatal assertion, because
    // the loop and the iterator arithmetic below index into the reply.
    ASSERT_EQ(reply.size(), 645u);
    // The check byte is the XOR of the 640 data bytes, starting from zero. Byte 255 holds 252 and
    // byte 896 holds 131; both are nonzero, so taking in either one by mistake would alter the
    // result.
    std::uint8_t check = 0;
    for (std::size_t i = 0; i < 640; ++i) {
        ASSERT_EQ(reply[i], image[256 + i]) << "offset " << i;
        check ^= reply[i];
    }
    // Bytes 255 and 896 lie outside the area and must not change the check byte.
    EXPECT_EQ(Bytes(reply.begin() + 640, reply.end()), (Bytes{'d', 's', check, check, '*'}));
}

TEST_F(SimTest, GuardedResetIsAcknowledgedAndEndsTheApplicationProtocol) {
    Bytes reply = exchange(frame_bytes(build_reset_upload_packet()));
    EXPECT_EQ(reply, Bytes(RESET_UPLOAD_ACK.begin(), RESET_UPLOAD_ACK.end()));
    // The reset is a lasting state of the model. From here on even valid reads get silence, and
    // the write below must leave address 5 at zero.
    EXPECT_TRUE(model->reset_requested());
    EXPECT_TRUE(exchange(read_frame(FIRMWARE_MAJOR_ADDRESS)).empty());
    EXPECT_TRUE(exchange(write_frame(5, 1)).empty());
    EXPECT_EQ(model->peek(5), 0);
}

TEST_F(SimTest, ResetWithAWrongGuardIsIgnoredAndCountedGarbled) {
    Bytes frame = frame_bytes(build_reset_upload_packet());
    // Inverting every bit guarantees that this byte differs from the right guard value, whatever
    // that value is.
    frame[2] ^= 0xFF;
    EXPECT_TRUE(exchange(frame).empty());
    EXPECT_FALSE(model->reset_requested());
    // The rejected frame is one stretch of noise, however many bytes are dropped while searching
    // it, and it never counts as a frame. The read below shows that the model has found its
    // footing again.
    EXPECT_EQ(model->counters().garbled, 1u);
    EXPECT_EQ(model->counters().frames, 0u);
    EXPECT_EQ(exchange(read_frame(FIRMWARE_MAJOR_ADDRESS)), value_reply(1));
}

// Noise before a frame: the model drops bytes one at a time until a frame parses, and counts each
// stretch of noise once.
TEST(CompassModelTest, ResynchronisesAfterNoiseAndCountsEachStretchOnce) {
    // Each row gives the raw input with the number of noise stretches and of whole frames it
    // holds. Every whole frame is the same version read, so the expected output is that one reply
    // repeated.
    struct Case {
        const char* name;
        Bytes input;
        std::size_t garbled;
        std::size_t frames;
    };
    const Bytes good = read_frame(FIRMWARE_MAJOR_ADDRESS);
    const std::vector<Case> cases = {
        {"clean frame", good, 0, 1},
        {"noise before", cat({0x01, 0x02, 0xFF}, good), 1, 1},
        {"wrong second letter", cat(text("GX"), good), 1, 1},
        {"no separator at byte 4", cat({'G', 'T', 0x39, 0x00, '$', 0x00}, good), 1, 1},
        // "WR" then a frame start inside: 'R' looks like a reset until its separator is missing.
        {"frame starting inside a broken one", cat({'W', 'R', 0x05}, good), 1, 1},
        {"two stretches", cat(cat(cat({0x00}, good), {0x13, 0x37}), good), 2, 2},
        {"noise after", cat(good, {0x10, 0x11, 0x12}), 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new model for each row starts the counters at zero and leaves no half-parsed bytes
        // from the row before.
        CompassModel model;
        Bytes reply = model.receive(c.input);
        Bytes expected;
        for (std::size_t i = 0; i < c.frames; ++i) expected = cat(expected, value_reply(1));
        EXPECT_EQ(reply, expected);
        EXPECT_EQ(model.counters().garbled, c.garbled);
        EXPECT_EQ(model.counters().frames, c.frames);
    }
}

TEST(CompassModelTest, FrameArrivingInPiecesIsKeptUntilComplete) {
    CompassModel model;
    // One noise byte, a write of 0x42 to 0x0102, then a read of the same address. The read can
    // only return 0x42 if the write was carried out first, so the stream also checks the order of
    // handling.
    const Bytes stream = cat(cat({0x7F}, write_frame(0x0102, 0x42)), read_frame(0x0102));
    Bytes replies;
    // One byte at a time, then the same stream in uneven pieces: same replies, same counts.
    for (std::uint8_t b : stream) {
        Bytes reply = model.receive({b});
        // Most calls return nothing. A reply appears only with the byte that completes a frame,
        // and joining the results shows that no reply is lost or sent twice.
        replies = cat(replies, reply);
    }
    EXPECT_EQ(replies, cat(Bytes{'w', 'a', 0x02, 0x01, '*'}, value_reply(0x42)));
    EXPECT_EQ(model.counters().frames, 2u);
    EXPECT_EQ(model.counters().garbled, 1u);

    CompassModel pieces;
    // The cuts fall after 4 and 9 bytes. The first piece is the noise byte and only three bytes of
    // the write frame, which is why it must produce no reply yet.
    Bytes a(stream.begin(), stream.begin() + 4), b(stream.begin() + 4, stream.begin() + 9),
        c(stream.begin() + 9, stream.end());
    EXPECT_TRUE(pieces.receive(a).empty());
    // Two separate statements fix the order: the second piece must reach the model before the
    // third.
    Bytes got = pieces.receive(b);
    got = cat(got, pieces.receive(c));
    EXPECT_EQ(got, replies);
    EXPECT_EQ(pieces.counters().garbled, 1u);
}

// Silence also means that no request takes effect: the write is not stored and the reset is not
// carried out, so the memory and the reset flag stay as they were.
TEST_F(SimTest, SilentCompassAnswersNothingAndChangesNothing) {
    Faults faults;
    faults.silent = true;
    model->set_faults(faults);
    EXPECT_TRUE(exchange(read_frame(FIRMWARE_MAJOR_ADDRESS)).empty());
    EXPECT_TRUE(exchange(write_frame(10, 99)).empty());
    EXPECT_TRUE(exchange(frame_bytes(build_gps_dump_packet())).empty());
    EXPECT_TRUE(exchange(frame_bytes(build_reset_upload_packet())).empty());
    EXPECT_EQ(model->peek(10), 0);
    EXPECT_FALSE(model->reset_requested());
    EXPECT_EQ(model->counters().frames, 4u);  // heard, just not answered
}

TEST_F(SimTest, StrayPrefixPrecedesEveryReplyAndTheProtocolStillFindsIt) {
    Faults faults;
    faults.stray_prefix = {0x00, 'v', 'a', 0x13};  // looks like the start of a reply
    model->set_faults(faults);
    // Two requests in one write show that the prefix is put before each reply and not just once
    // per batch.
    Bytes two = cat(read_frame(FIRMWARE_MAJOR_ADDRESS), write_frame(3, 4));
    EXPECT_EQ(exchange(two), cat(cat(faults.stray_prefix, value_reply(1)),
                                 cat(faults.stray_prefix, Bytes{'w', 'a', 3, 0, '*'})));
    // The prefix ends in 'v' 'a' 13, so a search that trusted the first two letters would return
    // 0x13, or 19. It has to go on to the real reply, whose value is 5.
    EXPECT_EQ(find_packet_value(exchange(read_frame(FIRMWARE_MINOR_ADDRESS))), 5);
}

TEST_F(SimTest, SplitReplyReachesTheHostOnePiecePerRead) {
    Faults faults;
    // The five-byte reply is cut into pieces of 2, 2 and 1 bytes: 'v' 'a', then 01 00, then the
    // star.
    faults.split_reply_at = 2;
    model->set_faults(faults);
    port.write(read_frame(FIRMWARE_MAJOR_ADDRESS));
    // A read asking for 256 bytes still returns only the current piece, although the whole reply
    // has been produced. Code that expects one read to bring a full reply fails here.
    EXPECT_EQ(port.read(256), (Bytes{'v', 'a'}));
    EXPECT_EQ(port.read(1), (Bytes{0x01}));  // a smaller read takes part of the piece
    EXPECT_EQ(port.read(256), (Bytes{0x00}));
    EXPECT_EQ(port.read(256), (Bytes{'*'}));
    EXPECT_TRUE(port.read(256).empty());

    // Held pieces are pending input too: discarding input drops them.
    port.write(read_frame(FIRMWARE_MAJOR_ADDRESS));
    port.reset_input_buffer();
    EXPECT_TRUE(port.read(256).empty());

    // The exchange keeps reading until the reply is whole; a 645-byte dump takes 7 reads of 100.
    faults.split_reply_at = 100;
    model->set_faults(faults);
    port.write(frame_bytes(build_gps_dump_packet()));
    std::size_t total = 0, reads = 0;
    // The loop stops at the first empty read, and that read is not counted because the increment
    // runs only after a piece with data. Six pieces of 100 and a last one of 45 give 645 bytes in
    // 7 reads.
    for (Bytes piece; !(piece = port.read(256)).empty(); ++reads) total += piece.size();
    EXPECT_EQ(total, 645u);
    EXPECT_EQ(reads, 7u);
}

TEST_F(SimTest, NoAckFromRefusesWritesAtAndAboveTheAddress) {
    Faults faults;
    // The limit is inclusive: 0x0FF is the last address that still works and 0x100 the first
    // refused. A refused write is neither acknowledged nor stored.
    faults.no_ack_from = 0x100;
    model->set_faults(faults);
    EXPECT_EQ(exchange(write_frame(0x0FF, 1)), (Bytes{'w', 'a', 0xFF, 0x00, '*'}));
    EXPECT_TRUE(exchange(write_frame(0x100, 2)).empty());
    EXPECT_TRUE(exchange(write_frame(0x300, 3)).empty());
    EXPECT_EQ(model->peek(0x0FF), 1);
    EXPECT_EQ(model->peek(0x100), 0);
    EXPECT_EQ(model->peek(0x300), 0);
}

TEST_F(SimTest, WrongReadbackChangesOnlyTheAnswerForThatAddress) {
    Faults faults;
    // The fault replaces the value in the read reply only. The write is acknowledged and memory
    // holds the true 7, so a host can notice the trouble only by reading back.
    faults.wrong_readback[20] = 0x99;
    model->set_faults(faults);
    EXPECT_EQ(exchange(write_frame(20, 7)), (Bytes{'w', 'a', 20, 0, '*'}));
    EXPECT_EQ(exchange(read_frame(20)), value_reply(0x99));
    EXPECT_EQ(model->peek(20), 7);
    EXPECT_EQ(exchange(read_frame(21)), value_reply(0));
}

TEST_F(SimTest, VanishedDeviceFailsThePortAndLeavesTheListing) {
    SimPortFacility facility(model, clock, {"SIM0", "SIM1"});
    auto opened = facility.open("SIM0", PortSettings{});
    Faults faults;
    // A read frame has 6 bytes, so the first request stays below 9 and is answered. The second
    // brings the total to 12 and passes the limit partway through.
    faults.vanish_after_bytes = 9;  // one whole frame, then part of the next
    model->set_faults(faults);

    opened->write(read_frame(FIRMWARE_MAJOR_ADDRESS));
    EXPECT_EQ(opened->read(256), value_reply(1));
    opened->write(read_frame(FIRMWARE_MINOR_ADDRESS));  // the write that reaches the count
    EXPECT_TRUE(model->vanished());
    // The unary plus turns each lambda into a plain function pointer. Without it the four lambdas
    // would have four different types and could not share one list.
    for (auto call :
         {+[](SerialPort& p) { p.read(256); }, +[](SerialPort& p) { p.write({0x00}); },
          +[](SerialPort& p) { p.flush(); }, +[](SerialPort& p) { p.reset_input_buffer(); }}) {
        try {
            call(*opened);
            // This records a failure without leaving the loop, so the remaining calls are still
            // tried.
            ADD_FAILURE() << "a call on a vanished port succeeded";
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), "SIM0: device disconnected");
        }
    }
    EXPECT_TRUE(facility.list_ports().empty());
    // Vanishing belongs to the model and not to one port name, so SIM1 fails as well although it
    // was never opened.
    EXPECT_THROW(facility.open("SIM1", PortSettings{}), Error);

    // Plugged in again: listed and openable, but the old handle stays dead.
    model->set_faults(Faults{});
    EXPECT_EQ(facility.list_ports(), (std::vector<std::string>{"SIM0", "SIM1"}));
    auto fresh = facility.open("SIM1", PortSettings{});
    fresh->write(read_frame(FIRMWARE_MAJOR_ADDRESS));
    EXPECT_EQ(fresh->read(256), value_reply(1));
    EXPECT_THROW(opened->read(256), Error);
    opened->close();  // closing a dead handle is fine
}

TEST_F(SimTest, ReadLastsTheTimeOutOnlyWhenItGetsFewerBytesThanAsked) {
    port.write(read_frame(FIRMWARE_MAJOR_ADDRESS));
    double start = clock.now();
    EXPECT_EQ(port.read(5), value_reply(1));
    // Exact equality is intended: a read whose bytes are all waiting must not move the clock at
    // all.
    EXPECT_EQ(clock.now(), start);

    port.write(read_frame(FIRMWARE_MAJOR_ADDRESS));
    start = clock.now();
    // Asking for more than the five waiting bytes makes the read last the full timeout before it
    // returns them. The tolerance only absorbs floating-point rounding.
    EXPECT_EQ(port.read(256), value_reply(1));
    EXPECT_NEAR(clock.now() - start, SERIAL_TIMEOUT, 1e-9);

    start = clock.now();
    EXPECT_TRUE(port.read(256).empty());
    EXPECT_NEAR(clock.now() - start, SERIAL_TIMEOUT, 1e-9);

    // A reply left unread is dropped by the discard every exchange starts with.
    port.write(read_frame(FIRMWARE_MAJOR_ADDRESS));
    port.reset_input_buffer();
    EXPECT_TRUE(port.read(256).empty());
    // Three requests of 6 bytes were written in this test. Discarding input drops waiting replies
    // but leaves the record of written bytes alone.
    EXPECT_EQ(port.written().size(), 18u);
}

TEST_F(SimTest, ClosedPortRefusesReadsAndWrites) {
    port.close();
    EXPECT_FALSE(port.is_open());
    for (auto call :
         {+[](SimPort& p) { p.read(1); }, +[](SimPort& p) { p.write(read_frame(0)); }}) {
        try {
            call(port);
            ADD_FAILURE() << "a call on a closed port succeeded";
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), "Port is closed");
        }
    }
    // The refused write contained a valid frame, so a zero here shows that nothing reached the
    // model.
    EXPECT_EQ(model->counters().frames, 0u);
}

TEST(SimPortFacilityTest, ListsOpensAndRefusesLikeTheOperatingSystem) {
    auto model = std::make_shared<CompassModel>();
    VirtualClock clock;
    SimPortFacility facility(model, clock, {"SIM0", "SIM1"});
    // SIM1 stays in the listing but cannot be opened, as a port can be visible and still fail.
    facility.set_unopenable({"SIM1"});
    EXPECT_EQ(facility.list_ports(), (std::vector<std::string>{"SIM0", "SIM1"}));

    PortSettings settings;
    settings.baudrate = 115200;
    auto port = facility.open("SIM0", settings);
    EXPECT_TRUE(port->is_open());
    EXPECT_EQ(port->baudrate(), 115200);
    EXPECT_EQ(port->name(), "SIM0");
    // A port that is listed but unopenable and one that does not exist must give the same message,
    // differing only in the name.
    for (const std::string name : {"SIM1", "COM9"}) {
        try {
            facility.open(name, settings);
            ADD_FAILURE() << name << " opened";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "could not open " + name + ": No such file or directory");
        }
    }
    facility.set_listed({"SIM2"});
    EXPECT_EQ(facility.list_ports(), (std::vector<std::string>{"SIM2"}));
    // SIM0 opened earlier in this test. Once the listing is replaced, it is refused like an
    // unknown name.
    EXPECT_THROW(facility.open("SIM0", settings), Error);
    // Every attempt is recorded in order, whether it failed or not. The listing count below covers
    // only the two direct calls, so opening a port must not add to it.
    EXPECT_EQ(facility.opened(), (std::vector<std::string>{"SIM0", "SIM1", "COM9", "SIM0"}));
    EXPECT_EQ(facility.list_calls(), 2u);
}

TEST(CompassModelTest, ImageFilesRoundTripAndBadFilesFailClearly) {
    CompassModel source;
    source.poke(300, 0xAB);
    // 1023 is the last address, so a file cut one byte short would lose this value.
    source.poke(1023, 0xCD);
    const std::string path = temp_path("image.bin");
    source.save_image(path);
    EXPECT_EQ(std::filesystem::file_size(path), EEPROM_SIZE);
    CompassModel loaded;
    loaded.load_image(path);
    EXPECT_EQ(loaded.image(), source.image());

    // Returns the error text, or a fixed phrase if nothing was thrown. That phrase matches none of
    // the expected messages, so an action that wrongly succeeds fails the comparison.
    auto message_of = [](auto&& action) -> std::string {
        try {
            action();
        } catch (const Error& e) {
            return e.what();
        }
        return "no error";
    };
    const std::string short_path = temp_path("short.bin");
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // on disk before it is loaded.
    std::ofstream(short_path, std::ios::binary) << std::string(1000, 'x');
    EXPECT_EQ(message_of([&] { loaded.load_image(short_path); }),
              "Compass image " + short_path + " has 1000 bytes; an image has exactly 1024");
    const std::string long_path = temp_path("long.bin");
    std::ofstream(long_path, std::ios::binary) << std::string(2048, 'x');
    EXPECT_NE(message_of([&] { loaded.load_image(long_path); }).find("more than 1024 bytes"),
              std::string::npos);
    EXPECT_EQ(loaded.image(), source.image());  // a failed load changes nothing

    // The parent directory does not exist, so loading and saving both fail with the same system
    // reason, and only the start of the message tells them apart.
    const std::string missing = temp_path("no/such/dir/image.bin");
    EXPECT_EQ(message_of([&] { loaded.load_image(missing); }),
              "Cannot read compass image " + missing + ": No such file or directory");
    EXPECT_EQ(message_of([&] { loaded.save_image(missing); }),
              "Cannot write compass image " + missing + ": No such file or directory");
    std::remove(path.c_str());
    std::remove(short_path.c_str());
    std::remove(long_path.c_str());
}

// Two exchanges driven by hand without the link's lock: the second request arrives while the
// first reply is still waiting, which is what the counter must catch.
TEST_F(SimTest, InterleavedRequestsAreCounted) {
    port.write(read_frame(FIRMWARE_MAJOR_ADDRESS));
    port.write(write_frame(40, 4));
    // The write came in while the five bytes of the read reply were still unread. The count
    // records the overlap, but both requests are served and the replies wait in order.
    EXPECT_EQ(model->counters().interleaved, 1u);
    EXPECT_EQ(port.read(256), cat(value_reply(1), Bytes{'w', 'a', 40, 0, '*'}));

    // Two requests in one write count as well; a request after the reply was read does not.
    port.write(cat(read_frame(1), read_frame(2)));
    EXPECT_EQ(model->counters().interleaved, 2u);
    // The read drains both replies. Without it the next request would count as interleaved too.
    port.read(256);
    port.write(read_frame(3));
    EXPECT_EQ(model->counters().interleaved, 2u);
}

TEST(SimConcurrencyTest, WorkersSharingOneLinkNeverInterleave) {
    auto model = std::make_shared<CompassModel>();
    VirtualClock clock;
    Log log;
    SimPortFacility facility(model, clock);
    Link link(facility, clock, log);
    link.set_ser(facility.open("SIM0", PortSettings{}));

    // Being compile-time constants, these can be used in the lambdas without a capture and in the
    // braced conversions to an unsigned size further down.
    constexpr int WORKERS = 4, WRITES_EACH = 25;
    // Each worker owns 25 addresses of its own, from 300 for worker 0 up to 300 + 3 * 25 + 24 =
    // 399 for worker 3. A mismatch therefore cannot come from another worker's legitimate write.
    auto address_of = [](int worker, int i) {
        return static_cast<std::uint16_t>(300 + worker * WRITES_EACH + i);
    };
    // At the same step, values of different workers differ by a multiple of 61 that is never zero
    // modulo 256, so a reply delivered to the wrong worker shows up. Worker 3 at step 24 gives
    // 352, masked to 96.
    auto value_of = [](int worker, int i) { return (worker * 61 + i * 7 + 1) & 0xFF; };
    // Workers only add to this atomic counter. It is checked in the main thread after all of them
    // have been joined.
    std::atomic<int> mismatches{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < WORKERS; ++w) {
        workers.emplace_back([&, w] {
            // Each round is a write with read-back and a plain read: ~50 calls per worker. No
            // pause, so that only the exchange holding the lock moves the shared virtual clock.
            for (int i = 0; i < WRITES_EACH; ++i) {
                auto [acked, back] =
                    write_eeprom_value(link, address_of(w, i), value_of(w, i), 0.0);
                if (!acked || back != value_of(w, i)) ++mismatches;
                if (read_byte(link, address_of(w, i)) != value_of(w, i)) ++mismatches;
            }
        });
    }
    for (auto& t : workers) t.join();

    EXPECT_EQ(mismatches.load(), 0);
    const Counters counters = model->counters();
    EXPECT_EQ(counters.interleaved, 0u);
    EXPECT_EQ(counters.garbled, 0u);
    // Four workers with 25 rounds each make 100 writes. Every round reads twice, once as read-back
    // and once plainly, so 200 reads are expected; a lost or repeated exchange would change these
    // totals.
    EXPECT_EQ(counters.writes, std::size_t{WORKERS * WRITES_EACH});
    EXPECT_EQ(counters.reads, std::size_t{2 * WORKERS * WRITES_EACH});
    for (int w = 0; w < WORKERS; ++w)
        for (int i = 0; i < WRITES_EACH; ++i)
            EXPECT_EQ(model->peek(address_of(w, i)), value_of(w, i));
}

#if defined(Q47_SIM_PATH) && !defined(_WIN32)

// The program on a real pseudo-terminal, through the termios backend. Real time.
std::shared_ptr<SerialPort> attach_os_port(Link& link, const std::string& path) {
    // The same open port is given to the link and returned. The tests below ignore the returned
    // pointer and close the port through the link.
    std::shared_ptr<SerialPort> port = open_os_port(path, PortSettings{});
    link.set_ser(port);
    return port;
}

TEST(SimProgramTest, ServesTheFactoryImageOnItsPty) {
    test::SimProcess sim(Q47_SIM_PATH);
    Log log;
    OsPortFacility facility;
    Link link(facility, steady_clock(), log);
    attach_os_port(link, sim.pty());
    EXPECT_EQ(read_byte(link, FIRMWARE_MAJOR_ADDRESS), 1);
    EXPECT_EQ(read_byte(link, FIRMWARE_MINOR_ADDRESS), 5);
    link.close_serial_safely();
    // Stopping returns the program's exit code. The link is closed first so that the host side is
    // finished before the program ends.
    EXPECT_EQ(sim.stop(), 0);
}

TEST(SimProgramTest, LoadsVersionsLinksAndSavesOnExit) {
    CompassModel start;
    start.poke(300, 0xAB);
    const std::string load = temp_path("prog_load.bin"), save = temp_path("prog_save.bin"),
                      device = temp_path("prog_link");
    start.save_image(load);
    // Removes a file left by an earlier run, so the image loaded at the end can only come from
    // this run's save on exit.
    std::remove(save.c_str());
    {
        // The command line uses both option forms, with a separate value and with an equals sign.
        // The version options must override bytes of the loaded image and leave the rest, such as
        // address 300, untouched.
        test::SimProcess sim(Q47_SIM_PATH, {"--load", load, "--save", save, "--major", "2",
                                            "--minor=10", "--link", device});
        EXPECT_TRUE(std::filesystem::is_symlink(device));
        Log log;
        OsPortFacility facility;
        Link link(facility, steady_clock(), log);
        // Opens the device through the symbolic link, which shows that the link leads to a usable
        // terminal. The second session below uses the terminal's own path.
        attach_os_port(link, device);
        EXPECT_EQ(read_byte(link, FIRMWARE_MAJOR_ADDRESS), 2);
        EXPECT_EQ(read_byte(link, FIRMWARE_MINOR_ADDRESS), 10);
        EXPECT_EQ(read_byte(link, 300), 0xAB);
        auto [acked, back] = write_eeprom_value(link, 301, 0x5A, 0.0);
        EXPECT_TRUE(acked);
        EXPECT_EQ(back, 0x5A);
        link.close_serial_safely();

        // A second session on the same device works too: the program holds the pty open.
        attach_os_port(link, sim.pty());
        EXPECT_EQ(read_byte(link, 301), 0x5A);
        link.close_serial_safely();
        EXPECT_EQ(sim.stop(), 0);
    }
    // Looks at the link itself without following it. A plain existence test would also report
    // false for a link left dangling after the terminal was gone.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(device)));
    CompassModel saved;
    saved.load_image(save);
    EXPECT_EQ(saved.peek(301), 0x5A);
    EXPECT_EQ(saved.peek(300), 0xAB);
    // The version given on the command line is part of the image, so it is saved together with the
    // byte written during the session.
    EXPECT_EQ(saved.peek(FIRMWARE_MAJOR_ADDRESS), 2);
    std::remove(load.c_str());
    std::remove(save.c_str());
}

TEST(SimProgramTest, BadOptionsAndFilesFailWithAMessage) {
    const std::string too_big = temp_path("too_big.bin");
    {
        std::ofstream out(too_big, std::ios::binary);
        out << std::string(128 * 1024 + 1, '\xFF');
    }
    struct Case {
        std::vector<std::string> args;
        int exit_code;  // 1: a file or the device failed; 2: bad command line
        std::string message;
    };
    // Several values sit just past their limit: 256 where a byte is needed, 0x10000 = 65536 where
    // 65535 is the maximum, and 100 for a minor version that ends at 99.
    const std::vector<Case> cases = {
        {{"--load", temp_path("absent.bin")}, 1, "q47dpv-sim: Cannot read compass image"},
        {{"--flash-in", temp_path("absent.bin")}, 1, "q47dpv-sim: Cannot read flash image"},
        {{"--major", "256"}, 2, "--major: needs a number from 0 to 255, not '256'"},
        {{"--link"}, 2, "--link: 1 required"},
        {{"--bogus"}, 2, "--bogus"},
        {{"--wrong-flash-byte", "0x08000000"}, 2, "needs ADDRESS=VALUE"},
        {{"--short-read", "0x08000000=257"}, 2, "needs ADDRESS=VALUE"},
        {{"--store-wrong-always", "0x10000"}, 2, "needs a number from 0 to 65535"},
        {{"--reset-reply", "7"}, 2, "needs hexadecimal byte pairs"},
        {{"--write-sample-firmware", temp_path("x.vff"), "--version", "1.100"},
         2,
         "needs MM.mm with numbers of 0 to 99"},
        {{"--version", "01.02"}, 2, "--version requires --write-sample-firmware"},
        {{"--write-firmware", temp_path("absent.bin"), temp_path("x.vff")},
         1,
         "Cannot read firmware image"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{Q47_SIM_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // The time limit keeps a program that wrongly accepts its options and starts serving from
        // hanging the test.
        auto result = test::run_process(argv, 10.0);
        EXPECT_EQ(result.exit_code, c.exit_code) << c.message;
        // Only a fragment of the error output is compared, since usage text may surround it.
        // Standard output must stay empty, so errors never mix with regular output.
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
    // Asking for help is a success: it exits with 0 and writes to standard output, unlike the bad
    // command lines above.
    auto help = test::run_process({Q47_SIM_PATH, "--help"}, 10.0);
    EXPECT_EQ(help.exit_code, 0);
    for (const char* option : {"--load FILE",
                               "--save FILE",
                               "--major N",
                               "--minor N",
                               "--silent",
                               "--split N",
                               "--link PATH",
                               "--no-pacing",
                               "--start-in-bootloader",
                               "--flash-in FILE",
                               "--flash-out FILE",
                               "--reset-delay",
                               "--start-delay",
                               "--no-reset-ack",
                               "--reset-reply",
                               "--nack-write-once",
                               "--nack-write-always",
                               "--wrong-flash-byte",
                               "--short-read",
                               "--vanish-after",
                               "--store-wrong-once ADDRESS",
                               "--store-wrong-always ADDRESS",
                               "--write-firmware IMAGE FILE",
                               "--write-sample-firmware FILE",
                               "--version MM.mm",
                               "--sample-size"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

// A FIFO named as an input file would hold the program in its open until a writer came, and a
// device would be read forever: every file the program reads is refused at once with the reason.
TEST(SimProgramTest, AnInputFileThatIsAFifoIsRefusedAtOnce) {
    const std::string fifo = temp_path("input.fifo");
    // Creating a FIFO fails if the name already exists, so one left by an aborted run has to go
    // first.
    std::remove(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--load", fifo}, "compass image"},
        {{"--flash-in", fifo}, "flash image"},
        {{"--write-firmware", fifo, temp_path("fifo.vff")}, "firmware image"},
    };
    for (const auto& [args, what] : cases) {
        SCOPED_TRACE(args[0]);
        std::vector<std::string> argv{Q47_SIM_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        const test::ProcessResult result = test::run_process(argv, 10.0);
        // A program blocked in its open would be ended by the 10-second limit. Checking this first
        // tells a hang apart from a wrong exit code.
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err,
                  "q47dpv-sim: Cannot read " + what + " " + fifo + ": not a regular file\n");
        EXPECT_EQ(result.out, "");
    }
    // The third case names an output file. Refusing the input must happen before that file is
    // created, so no empty result is left behind.
    EXPECT_FALSE(std::filesystem::exists(temp_path("fifo.vff")));
    std::remove(fifo.c_str());
}

#endif  // Q47_SIM_PATH

}  // namespace
}  // namespace q47::sim
