// The GPS transfers against the in-process virtual compass in virtual time: which dump replies are
// accepted; the upload's choice of bytes, its progress and pauses, its verify and fallback, a
// stopped acknowledgement; the slot write's addresses and read-back failures; and a download that
// never interleaves with a settings write.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "forwarding_port.h"
#include "gps/gps_transfers.h"
#include "link/error.h"
#include "link/protocol.h"
#include "losing_port.h"
#include "scripted_port.h"
#include "settings/settings_io.h"
#include "sim/compass_model.h"
#include "sim/sim_port.h"

namespace q47 {
namespace {

// Virtual time that writes every pause into a shared event list, next to the progress calls.
class EventClock : public VirtualClock {
  public:
    void sleep(double seconds) override {
        {
            std::lock_guard lock(mutex);
            events.push_back("sleep " + std::to_string(seconds));
        }
        VirtualClock::sleep(seconds);
    }
    void note(const std::string& event) {
        std::lock_guard lock(mutex);
        events.push_back(event);
    }
    std::mutex mutex;
    std::vector<std::string> events;
};

sim::Faults silent() {
    sim::Faults f;
    f.silent = true;
    return f;
}

// In front of the virtual compass: every call takes a little real time, so that two threads on one
// Link really overlap and a missing lock shows up as interleaved frames.
class SlowPort : public test::ForwardingPort {
  public:
    explicit SlowPort(std::shared_ptr<SerialPort> inner) : test::ForwardingPort(std::move(inner)) {}
    Bytes read(std::size_t n) override {
        pause();
        return inner_->read(n);
    }
    void write(const Bytes& data) override {
        inner_->write(data);
        pause();
    }

  private:
    static void pause() { std::this_thread::sleep_for(std::chrono::microseconds(300)); }
};

Bytes valid_reply(std::uint8_t seed) {
    Bytes reply;
    std::uint8_t check = 0;
    for (int i = 0; i < 640; ++i) {
        reply.push_back(static_cast<std::uint8_t>(seed + i * 13));
        check ^= reply.back();
    }
    reply.insert(reply.end(), {'d', 's', check, check, '*'});
    return reply;
}

class GpsTransfers : public ::testing::Test {
  protected:
    void SetUp() override {
        sim_port = std::shared_ptr<SerialPort>(facility.open("SIM0", PortSettings{}));
        link.set_ser(sim_port);
    }
    // An image whose data bytes run seed, seed + 13, ... with the XOR of the data as check byte.
    static GpsImage pattern(std::uint8_t seed) {
        GpsImage image{};
        for (std::size_t i = 0; i < GPS_CHECK_INDEX; ++i) {
            image[i] = static_cast<std::uint8_t>(seed + i * 13);
            image[GPS_CHECK_INDEX] ^= image[i];
        }
        return image;
    }
    // Fills the compass's GPS data (addresses 256-895) and returns the image a download gives.
    GpsImage fill_compass(std::uint8_t seed) {
        const GpsImage expected = pattern(seed);
        for (std::size_t i = 0; i < GPS_CHECK_INDEX; ++i)
            model->poke(static_cast<std::uint16_t>(GPS_START + i), expected[i]);
        return expected;
    }
    // What the compass stores at addresses 256-896.
    GpsImage compass_area() const {
        GpsImage image{};
        for (std::size_t i = 0; i < image.size(); ++i)
            image[i] = model->peek(static_cast<std::uint16_t>(GPS_START + i));
        return image;
    }
    std::string error_of(const std::function<void()>& run) {
        try {
            run();
        } catch (const Error& e) {
            return e.what();
        }
        return "";
    }
    std::vector<std::uint16_t> written_addresses() const {
        const Bytes all = static_cast<sim::SimPort&>(*sim_port).written();
        std::vector<std::uint16_t> out;
        for (std::size_t i = 0; i + 6 <= all.size(); i += 6)
            if (all[i] == 'W')
                out.push_back(static_cast<std::uint16_t>(all[i + 2] | (all[i + 3] << 8)));
        return out;
    }
    // The first letter of every frame sent, in order: "D" dump, "G" read, "W" write.
    std::string frame_kinds() const {
        const Bytes all = static_cast<sim::SimPort&>(*sim_port).written();
        std::string out;
        for (std::size_t i = 0; i + 6 <= all.size(); i += 6) out += static_cast<char>(all[i]);
        return out;
    }
    bool logged(const std::string& line) const {
        const auto lines = log.messages();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    std::shared_ptr<sim::CompassModel> model = std::make_shared<sim::CompassModel>();
    EventClock clock;
    Log log;
    sim::SimPortFacility facility{model, clock};
    Link link{facility, clock, log};
    std::shared_ptr<SerialPort> sim_port;
};

TEST(GpsResponse, AcceptanceTests) {
    const Bytes good = valid_reply(3);
    const GpsImage image = parse_gps_response(good);
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 640, good.begin()));
    EXPECT_EQ(image[GPS_CHECK_INDEX], good[642]);

    Bytes longer = good;
    longer.resize(700, 0xEE);  // bytes after the reply are ignored
    EXPECT_EQ(parse_gps_response(longer), image);

    auto changed = [&good](std::size_t at, std::uint8_t value) {
        Bytes b = good;
        b[at] = value;
        return b;
    };
    Bytes shifted = good;
    shifted.insert(shifted.begin(), 0x00);  // one stray byte: the tags sit one place too late
    const std::vector<Bytes> refused = {
        {},
        Bytes(good.begin(), good.begin() + 644),
        changed(642, good[642] ^ 1),
        changed(643, good[643] ^ 1),
        changed(640, 'D'),
        changed(641, 'S'),
        changed(644, '#'),
        changed(17, good[17] ^ 0x40),  // the data no longer fits the check bytes
        shifted,
    };
    for (const Bytes& reply : refused) {
        try {
            parse_gps_response(reply);
            ADD_FAILURE() << "accepted a reply of " << reply.size() << " bytes";
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), "Compass not responding");
        }
    }
}

TEST_F(GpsTransfers, DownloadTakesTheWholeImageAndStopsWhenTheReplyIsComplete) {
    const GpsImage expected = fill_compass(0x41);
    const double start = clock.now();
    EXPECT_EQ(gps_download_from_compass(link), expected);
    EXPECT_LT(clock.now() - start, 0.5);  // not the 3.0 s deadline
    EXPECT_TRUE(logged("GPS download raw bytes received: 645"));
    const Bytes sent = static_cast<sim::SimPort&>(*sim_port).written();
    EXPECT_EQ(sent, (Bytes{'D', 'R', 0, 0, '#', 0}));
}

TEST_F(GpsTransfers, SilenceCostsTheWholeDeadlineAndLogsZero) {
    model->set_faults(silent());
    const double start = clock.now();
    EXPECT_EQ(error_of([&] { gps_download_from_compass(link); }), "Compass not responding");
    EXPECT_GE(clock.now() - start, GPS_DOWNLOAD_DEADLINE);
    EXPECT_LT(clock.now() - start, GPS_DOWNLOAD_DEADLINE + 0.11);
    EXPECT_TRUE(logged("GPS download raw bytes received: 0"));
}

TEST_F(GpsTransfers, AStrayByteBeforeTheReplyIsRefused) {
    fill_compass(0x10);
    sim::Faults stray;
    stray.stray_prefix = {0x00};
    model->set_faults(stray);
    EXPECT_EQ(error_of([&] { gps_download_from_compass(link); }), "Compass not responding");
    EXPECT_TRUE(logged("GPS download raw bytes received: 646"));
}

TEST_F(GpsTransfers, ADumpWithOneWrongCheckByteIsRefused) {
    for (std::size_t wrong : {642u, 643u}) {
        test::ScriptedPort port(clock);
        Bytes reply = valid_reply(9);
        reply[wrong] ^= 0x01;
        port.script(reply);
        link.set_ser(std::shared_ptr<SerialPort>(&port, [](SerialPort*) {}));
        EXPECT_EQ(error_of([&] { gps_download_from_compass(link); }), "Compass not responding");
    }
}

TEST_F(GpsTransfers, SevenHundredBytesBeginningWithAValidReplyAreAccepted) {
    auto port = std::make_shared<test::ScriptedPort>(clock);
    Bytes reply = valid_reply(200);
    const GpsImage expected = parse_gps_response(reply);
    reply.resize(700, 0x55);
    port->script(Bytes(reply.begin(), reply.begin() + 300));  // split over two reads
    port->script(Bytes(reply.begin() + 300, reply.end()));
    link.set_ser(port);
    EXPECT_EQ(gps_download_from_compass(link), expected);
    EXPECT_EQ(port->reads, 2);
    EXPECT_EQ(port->events, (std::vector<std::string>{"reset_input", "write", "flush"}));
    EXPECT_TRUE(logged("GPS download raw bytes received: 700"));
}

TEST_F(GpsTransfers, UploadWritesOnlyTheDifferingBytesWithProgressAndBlockPauses) {
    const GpsImage compass = fill_compass(0x41);
    model->poke(GPS_END, compass[GPS_CHECK_INDEX]);
    // 150 bytes changed, spread over the area; the check byte is carried over, as an edit leaves
    // it, so it stays what the compass stores at 896 and must not be written.
    GpsImage data = compass;
    std::vector<std::uint16_t> changed;
    for (std::size_t k = 0; k < 150; ++k) {
        data[4 * k + 1] ^= 0x5A;
        changed.push_back(static_cast<std::uint16_t>(GPS_START + 4 * k + 1));
    }
    std::vector<std::size_t> done_values;
    const GpsUploadResult result = gps_upload_file_to_compass(
        link, data, "/tmp/reef.q4g", [&](std::size_t done, std::size_t total) {
            EXPECT_EQ(total, 150u);
            done_values.push_back(done);
            clock.note("progress " + std::to_string(done));
        });

    EXPECT_EQ(written_addresses(), changed);
    EXPECT_EQ(frame_kinds(), "DG" + std::string(150, 'W') + "DG");  // read, write, verify
    EXPECT_EQ(compass_area(), data);
    EXPECT_EQ(result.written, 150u);
    EXPECT_EQ(result.rewritten, 0u);
    EXPECT_TRUE(result.verified);
    EXPECT_EQ(done_values, (std::vector<std::size_t>{0, 1, 32, 64, 96, 128, 150}));
    EXPECT_TRUE(logged("GPS upload started: 150 bytes from /tmp/reef.q4g"));

    // The block pause counts bytes written, not offsets: after the 64th and the 128th write, each
    // right after that write's own pause and before its progress call.
    const auto& ev = clock.events;
    const std::string block = "sleep " + std::to_string(GPS_UPLOAD_BLOCK_PAUSE);
    std::vector<std::string> after_pauses;
    for (std::size_t i = 1; i + 1 < ev.size(); ++i) {
        if (ev[i] != block) continue;
        EXPECT_EQ(ev[i - 1], "sleep " + std::to_string(FAST_WRITE_PAUSE));
        after_pauses.push_back(ev[i + 1]);
    }
    EXPECT_EQ(after_pauses, (std::vector<std::string>{"progress 64", "progress 128"}));
}

TEST_F(GpsTransfers, UploadOfAFileThatDiffersEverywhereWritesAll641Bytes) {
    GpsImage data{};  // the compass is all zeros; no byte of the file is
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(1 + i % 255);
    std::vector<int> percents;
    const GpsUploadResult result =
        gps_upload_file_to_compass(link, data, "f.q4g", [&](std::size_t done, std::size_t total) {
            percents.push_back(gps_upload_percent(done, total));
        });
    EXPECT_EQ(result.written, 641u);
    EXPECT_TRUE(result.verified);
    const auto addresses = written_addresses();
    ASSERT_EQ(addresses.size(), 641u);
    for (std::size_t i = 0; i < addresses.size(); ++i) EXPECT_EQ(addresses[i], GPS_START + i);
    EXPECT_EQ(compass_area(), data);
    // The start, then 22 steps: done = 1, 32, 64, ..., 640, 641.
    ASSERT_EQ(percents.size(), 23u);
    EXPECT_EQ((std::vector<int>(percents.begin(), percents.begin() + 4)),
              (std::vector<int>{0, 0, 4, 9}));
    EXPECT_EQ((std::vector<int>(percents.end() - 3, percents.end())),
              (std::vector<int>{94, 99, 100}));
    EXPECT_EQ(std::count(clock.events.begin(), clock.events.end(),
                         "sleep " + std::to_string(GPS_UPLOAD_BLOCK_PAUSE)),
              10);
    EXPECT_EQ(gps_upload_status_text(32, 641), "Uploading GPS file to compass... 32/641");
}

TEST_F(GpsTransfers, UploadOfTheFileTheCompassHoldsWritesNothingUnlessFull) {
    const GpsImage data = fill_compass(0x07);
    model->poke(GPS_END, data[GPS_CHECK_INDEX]);
    std::vector<std::pair<std::size_t, std::size_t>> calls;
    const auto progress = [&](std::size_t done, std::size_t total) {
        calls.emplace_back(done, total);
    };
    const GpsUploadResult result = gps_upload_file_to_compass(link, data, "same.q4g", progress);
    EXPECT_EQ(result.written, 0u);
    EXPECT_TRUE(result.verified);
    EXPECT_EQ(frame_kinds(), "DG");  // one dump and the read of the check byte
    EXPECT_EQ(calls, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 0}}));
    EXPECT_EQ(gps_upload_percent(0, 0), 0);
    const auto lines = log.messages();
    EXPECT_EQ(lines, (std::vector<std::string>{"GPS upload started: 0 bytes from same.q4g",
                                               "GPS upload: the compass already holds this file"}));

    // With full, every byte is written without a first look, then the verify reads it back.
    calls.clear();
    const std::size_t frames_before = frame_kinds().size();
    const GpsUploadResult full =
        gps_upload_file_to_compass(link, data, "same.q4g", progress, GpsUploadOptions{true});
    EXPECT_EQ(full.written, 641u);
    EXPECT_TRUE(full.verified);
    EXPECT_EQ(frame_kinds().substr(frames_before), std::string(641, 'W') + "DG");
    EXPECT_EQ(calls.back(), std::make_pair(std::size_t{641}, std::size_t{641}));
}

TEST_F(GpsTransfers, UploadComparesTheCheckByteWithAddress896NotWithTheDumpsXor) {
    // The dump's check byte is always the XOR of the data; what 896 stores is only seen by reading
    // it. A file edited after its download carries a stale check byte.
    const GpsImage compass = fill_compass(0x33);
    const std::uint8_t xor_of_data = compass[GPS_CHECK_INDEX];
    const std::uint8_t stale = static_cast<std::uint8_t>(xor_of_data ^ 0x81);
    struct Case {
        const char* name;
        std::uint8_t stored_at_896;
        std::uint8_t file_check;
        std::vector<std::uint16_t> written;
    };
    const std::vector<Case> cases = {
        {"same stale byte in file and compass", stale, stale, {}},
        {"file carries the XOR, compass an old byte", stale, xor_of_data, {GPS_END}},
        {"file carries an old byte, compass the XOR", xor_of_data, stale, {GPS_END}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model->poke(GPS_END, c.stored_at_896);
        GpsImage data = compass;
        data[GPS_CHECK_INDEX] = c.file_check;
        const std::size_t before = written_addresses().size();
        const GpsUploadResult result = gps_upload_file_to_compass(link, data, "c.q4g", {});
        const auto all = written_addresses();
        EXPECT_EQ(std::vector<std::uint16_t>(all.begin() + static_cast<std::ptrdiff_t>(before),
                                             all.end()),
                  c.written);
        EXPECT_TRUE(result.verified);
        EXPECT_EQ(model->peek(GPS_END), c.file_check);
    }
}

TEST_F(GpsTransfers, UploadRewritesAByteStoredWrongWithReadBack) {
    GpsImage data{};
    data.fill(0x6D);
    sim::Faults wrong;
    wrong.store_wrong[0x0123] = 1;  // acknowledged, stored inverted, once
    model->set_faults(wrong);
    const GpsUploadResult result = gps_upload_file_to_compass(link, data, "f.q4g", {});
    EXPECT_EQ(result.written, 641u);
    EXPECT_EQ(result.rewritten, 1u);
    EXPECT_TRUE(result.verified);
    EXPECT_EQ(compass_area(), data);
    // The verify's dump, the rewrite of 0x0123 with its read-back, and a second verify.
    EXPECT_EQ(frame_kinds(), "DG" + std::string(641, 'W') + "DG" + "WG" + "DG");
    EXPECT_EQ(written_addresses().back(), 0x0123);
    const auto& ev = clock.events;
    EXPECT_NE(std::find(ev.begin(), ev.end(), "sleep " + std::to_string(0.08)), ev.end());
}

TEST_F(GpsTransfers, UploadFailsAtAByteThatStaysWrong) {
    for (const std::uint16_t address : {std::uint16_t{0x0140}, GPS_END}) {
        SCOPED_TRACE(address);
        model->set_image({});
        GpsImage data{};
        data.fill(0x6D);
        sim::Faults wrong;
        wrong.store_wrong[address] = sim::FAULT_ALWAYS;
        wrong.store_wrong[static_cast<std::uint16_t>(address + 0x10)] = sim::FAULT_ALWAYS;
        model->set_faults(wrong);
        try {
            gps_upload_file_to_compass(link, data, "f.q4g", {});
            ADD_FAILURE() << "the upload passed";
        } catch (const CompassRefused& e) {
            EXPECT_EQ(e.what(), "GPS upload verify failed at 0x" + hex4(address));
        }
    }
}

TEST_F(GpsTransfers, UploadFallsBackToEveryByteWhenTheFirstDumpFails) {
    // Replies in 20-byte pieces: single-byte exchanges work, the 645-byte dump cannot arrive in
    // its 3 s. Either the compass recovers during the writes, or its dumps stay refused.
    for (const bool recovers : {true, false}) {
        SCOPED_TRACE(recovers);
        model->set_image({});
        sim::Faults pieces;
        pieces.split_reply_at = 20;
        model->set_faults(pieces);
        const GpsImage data = pattern(recovers ? 0x52 : 0x25);
        const std::size_t lines_before = log.messages().size();
        const GpsUploadResult result =
            gps_upload_file_to_compass(link, data, "f.q4g", [&](std::size_t done, std::size_t) {
                if (done == 1 && recovers) model->set_faults({});
            });
        EXPECT_EQ(result.written, 641u);
        EXPECT_TRUE(result.verified);  // by a dump, or one byte at a time when none can be read
        const auto all = log.messages();
        std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(lines_before),
                                       all.end());
        std::vector<std::string> expected = {
            "GPS upload: the compass's GPS area could not be read (Compass not responding); "
            "writing all 641 bytes",
            "GPS upload started: 641 bytes from f.q4g"};
        if (!recovers)
            expected.push_back("GPS upload: verifying byte by byte: Compass not responding");
        EXPECT_EQ(lines, expected);
        EXPECT_EQ(compass_area(), data);
    }
}

TEST_F(GpsTransfers, UploadFailsWhenItsVerifyCannotReadTheCompass) {
    // The verify's dump is refused and so is the first single-byte read: no success without proof.
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full);
        model->set_faults({});
        GpsImage data{};
        data.fill(static_cast<std::uint8_t>(full ? 0x44 : 0x55));
        const std::string message = error_of([&] {
            gps_upload_file_to_compass(
                link, data, "f.q4g",
                [&](std::size_t done, std::size_t total) {
                    if (done == total && done > 0) model->set_faults(silent());
                },
                GpsUploadOptions{full});
        });
        EXPECT_EQ(message, "GPS upload could not be verified at 0x0100");
    }
}

TEST_F(GpsTransfers, UploadStopsAtOnceAtAMissingAcknowledgement) {
    sim::Faults stop;
    stop.no_ack_from = 0x0164;
    model->set_faults(stop);
    GpsImage data{};
    data.fill(0x77);
    std::size_t last_done = 0;
    const std::string message = error_of([&] {
        gps_upload_file_to_compass(link, data, "f.q4g",
                                   [&](std::size_t done, std::size_t) { last_done = done; });
    });
    EXPECT_EQ(message, "No write acknowledgement at 0x0164");
    EXPECT_EQ(last_done, 96u);
    for (std::uint16_t a = GPS_START; a < 0x0164; ++a) ASSERT_EQ(model->peek(a), 0x77) << a;
    EXPECT_EQ(model->peek(0x0164), 0);
    const auto addresses = written_addresses();
    EXPECT_EQ(addresses.size(), 101u);  // bytes 0-99 and the one that was not acknowledged
    EXPECT_EQ(addresses.back(), 0x0164);
}

TEST_F(GpsTransfers, SlotWriteWritesOnlyTheSlotsChangedBytesWithReadBack) {
    // The compass holds zeros: the slot's zero bytes (the high bytes of the coordinates) are
    // already right and are not written.
    GpsImage copy{};
    update_selected_gps_slot_in_memory(copy, 19, {"Last slot", "-90", "180"});
    copy[GPS_CHECK_INDEX] = 0x99;
    copy[5] = 0x42;  // another slot of the copy differs too, and is left alone
    std::vector<std::uint16_t> expected;
    for (std::size_t i = 0; i < 32; ++i)
        if (copy[19 * 32 + i] != 0) expected.push_back(static_cast<std::uint16_t>(0x0360 + i));
    ASSERT_LT(expected.size(), 32u);
    EXPECT_EQ(gps_write_selected_slot(link, copy, 19).written, expected.size());

    EXPECT_EQ(written_addresses(), expected);
    EXPECT_EQ(frame_kinds().substr(0, 3), "DWG");  // the dump first, then write and read back
    for (std::size_t i = 0; i < 32; ++i)
        EXPECT_EQ(model->peek(static_cast<std::uint16_t>(0x0360 + i)), copy[19 * 32 + i]);
    EXPECT_EQ(model->peek(GPS_END), 0);  // the check byte is never written
    EXPECT_EQ(model->peek(GPS_START + 5), 0);
    EXPECT_EQ(model->counters().reads, expected.size());
    EXPECT_FALSE(logged("GPS download raw bytes received: 645"));  // not a download

    // 0.08 s between each write and its read-back, 0.02 s after each byte.
    const auto n = static_cast<std::ptrdiff_t>(expected.size());
    EXPECT_EQ(std::count(clock.events.begin(), clock.events.end(), "sleep " + std::to_string(0.08)),
              n);
    EXPECT_EQ(std::count(clock.events.begin(), clock.events.end(), "sleep " + std::to_string(0.02)),
              n);
}

TEST_F(GpsTransfers, SlotWriteOfMatchingBytesWritesNothingAndARefusedDumpWritesAll) {
    GpsImage copy = fill_compass(0x19);
    EXPECT_EQ(gps_write_selected_slot(link, copy, 4).written, 0u);
    EXPECT_EQ(frame_kinds(), "D");

    // Without the compass's image every byte of the slot is written, as before.
    sim::Faults pieces;
    pieces.split_reply_at = 20;
    model->set_faults(pieces);
    update_selected_gps_slot_in_memory(copy, 4, {"Pieces", "3", "4"});
    EXPECT_EQ(gps_write_selected_slot(link, copy, 4).written, 32u);
    const auto addresses = written_addresses();
    ASSERT_EQ(addresses.size(), 32u);
    EXPECT_EQ(addresses.front(), GPS_START + 4 * 32);
    EXPECT_EQ(addresses.back(), GPS_START + 5 * 32 - 1);
    EXPECT_TRUE(
        logged("GPS slot write: the compass's GPS area could not be read (Compass not "
               "responding); writing all 32 bytes"));
}

TEST_F(GpsTransfers, SlotWriteReportsAWrongReadBackAtTheFirstAddress) {
    sim::Faults wrong;
    wrong.wrong_readback = {{0x0360, 0xEE}};
    model->set_faults(wrong);
    GpsImage copy{};
    update_selected_gps_slot_in_memory(copy, 19, {"x", "-1", "1"});  // 0x0360 holds 0xFF
    EXPECT_EQ(error_of([&] { gps_write_selected_slot(link, copy, 19); }),
              "GPS slot write mismatch in 1 byte(s); first at 0x0360");
}

TEST_F(GpsTransfers, SlotWriteCountsMissingReadBacksAfterSendingAllBytes) {
    link.set_ser(std::make_shared<test::LosingPort>(
        sim_port, clock, std::set<std::uint16_t>{0x012F, 0x0125, 0x0139}));
    GpsImage copy{};
    update_selected_gps_slot_in_memory(copy, 1, {"Three lost", "10", "20"});
    EXPECT_EQ(error_of([&] { gps_write_selected_slot(link, copy, 1); }),
              "GPS slot write mismatch in 3 byte(s); first at 0x0125");
    // Every changed byte was sent, the last one too.
    const auto changed =
        std::count_if(copy.begin() + 32, copy.begin() + 64, [](std::uint8_t b) { return b != 0; });
    EXPECT_EQ(static_cast<std::ptrdiff_t>(written_addresses().size()), changed);
    EXPECT_EQ(model->peek(0x013F), copy[63]);
}

TEST_F(GpsTransfers, PortFailurePassesThroughWithItsOwnText) {
    sim::Faults unplug;
    unplug.vanish_after_bytes = 6 + 6 * 4 + 3;  // the dump, two bytes, then gone in the third
    model->set_faults(unplug);
    GpsImage copy{};
    copy.fill(0x11);
    EXPECT_EQ(error_of([&] { gps_write_selected_slot(link, copy, 0); }),
              "SIM0: device disconnected");
    EXPECT_EQ(error_of([&] { gps_download_from_compass(link); }), "SIM0: device disconnected");
    link.close_serial_safely();
    EXPECT_EQ(error_of([&] { gps_download_from_compass(link); }), "Serial port is not open");
}

// A device that went during the first dump is not written to: no fallback to every byte, and
// the failure is the port's own.
TEST_F(GpsTransfers, ADeviceGoneDuringTheFirstDumpEndsUploadAndSlotWriteAtOnce) {
    const std::function<void()> runs[] = {
        [&] { gps_upload_file_to_compass(link, pattern(0x33), "f.q4g", {}); },
        [&] { gps_write_selected_slot(link, pattern(0x33), 0); },
    };
    for (const auto& run : runs) {
        model->set_image({});
        sim::Faults unplug;
        unplug.vanish_after_bytes = 3;  // inside the dump's request
        model->set_faults(unplug);
        const std::size_t lines_before = log.messages().size();
        EXPECT_EQ(error_of(run), "SIM0: device disconnected");
        const auto all = log.messages();
        for (auto line = all.begin() + static_cast<std::ptrdiff_t>(lines_before); line != all.end();
             ++line)
            EXPECT_EQ(line->find("writing all"), std::string::npos) << *line;
        EXPECT_EQ(compass_area(), GpsImage{});
        model->set_faults({});
        sim_port = std::shared_ptr<SerialPort>(facility.open("SIM0", PortSettings{}));
        link.set_ser(sim_port);
    }
}

// In front of the virtual compass: its next `failing` writes fail as a write that timed out does.
class TimingOutPort : public test::ForwardingPort {
  public:
    using test::ForwardingPort::ForwardingPort;
    void write(const Bytes& data) override {
        if (failing > 0) {
            --failing;
            throw Error("Write timeout");
        }
        inner_->write(data);
    }
    std::size_t failing = 0;
};

// A port failure that a transfer goes on past (a dump that fails before it is refused or read, a
// single read that fails) comes back with its result, also when the transfer then fails.
TEST_F(GpsTransfers, APortFailureATransferGoesOnPastComesBackWithItsResult) {
    const auto port = std::make_shared<TimingOutPort>(sim_port);
    link.set_ser(port);
    const PortFailure timeout{PortFailure::Kind::other, "Write timeout"};
    auto expect_timeout = [&](const std::optional<PortFailure>& failure) {
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind, timeout.kind);
        EXPECT_EQ(failure->message, timeout.message);
    };
    // The first dump's request fails, or the verifying dump's once every byte is written.
    for (const bool verifying : {false, true}) {
        SCOPED_TRACE(verifying ? "the verifying dump" : "the first dump");
        model->set_image({});
        const GpsImage data = pattern(verifying ? 0x61 : 0x52);
        port->failing = verifying ? 0 : 1;
        const GpsUploadResult result = gps_upload_file_to_compass(
            link, data, "f.q4g", [&](std::size_t done, std::size_t total) {
                if (verifying && done == total) port->failing = 1;
            });
        // The zero area holds three bytes of the second pattern already.
        EXPECT_EQ(result.written, verifying ? 638u : 641u);
        EXPECT_TRUE(result.verified);
        expect_timeout(result.failure);
        EXPECT_EQ(compass_area(), data);
    }
    {
        SCOPED_TRACE("a verify that cannot read the compass");
        model->set_image({});
        GpsUploadResult result;
        EXPECT_EQ(error_of([&] {
                      gps_upload_file_to_compass(
                          link, pattern(0x25), "f.q4g",
                          [&](std::size_t done, std::size_t total) {
                              if (done == total) port->failing = 1000;
                          },
                          {}, result);
                  }),
                  "GPS upload could not be verified at 0x0100");
        expect_timeout(result.failure);
        port->failing = 0;
    }
    {
        SCOPED_TRACE("the slot write's dump");
        model->set_image({});
        port->failing = 1;
        const GpsSlotWriteResult result = gps_write_selected_slot(link, pattern(0x33), 3);
        EXPECT_EQ(result.written, 32u);
        expect_timeout(result.failure);
    }
    {
        SCOPED_TRACE("the area read byte by byte, and the byte-by-byte check");
        port->failing = 1;
        const GpsAreaHeld held = gps_area_held(link, std::nullopt);
        EXPECT_FALSE(held.image);
        expect_timeout(held.failure);
        port->failing = 1;
        GpsVerifyResult verify;
        EXPECT_EQ(error_of([&] {
                      gps_verify_bytes(link, pattern(0x33), {0, 1}, "GPS slot write", verify);
                  }),
                  "GPS slot write could not be verified at 0x0100");
        expect_timeout(verify.failure);
    }
    {
        SCOPED_TRACE("no failure");
        model->set_image({});
        const GpsUploadResult result = gps_upload_file_to_compass(link, pattern(0x44), "f.q4g", {});
        EXPECT_TRUE(result.verified);
        EXPECT_FALSE(result.failure);
        EXPECT_FALSE(gps_verify_bytes(link, pattern(0x44), {0, 640}).failure);
    }
}

TEST_F(GpsTransfers, DownloadDuringSaveAllNeverInterleavesFrames) {
    const GpsImage expected = fill_compass(0x21);
    link.set_ser(std::make_shared<SlowPort>(sim_port));
    LastReadRaw last;
    bool settings_ok = false;
    std::thread settings([&] {
        try {
            settings_ok =
                write_all_settings(link, ui_to_raw_values(default_displayed_values()), last).all_ok;
        } catch (const Error&) {
        }
    });
    int accepted = 0;
    for (int i = 0; i < 6; ++i) {
        try {
            if (gps_download_from_compass(link) == expected) ++accepted;
        } catch (const Error&) {
            // counted as not accepted; the thread must still be joined
        }
    }
    settings.join();
    EXPECT_EQ(accepted, 6);
    EXPECT_TRUE(settings_ok);
    EXPECT_EQ(model->counters().interleaved, 0u);
    EXPECT_EQ(model->counters().garbled, 0u);
}

}  // namespace
}  // namespace q47
