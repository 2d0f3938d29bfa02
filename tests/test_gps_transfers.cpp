// The GPS transfers against the in-process virtual compass in virtual time: which dump replies are
// accepted, the upload's progress and pauses, a stopped acknowledgement, the slot write's addresses
// and read-back failures, and a download that never interleaves with a settings write.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gps/gps_transfers.h"
#include "link/error.h"
#include "link/protocol.h"
#include "forwarding_port.h"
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
    // Fills the compass's GPS area (addresses 256-895) and returns the expected image.
    GpsImage fill_compass(std::uint8_t seed) {
        GpsImage expected{};
        for (std::size_t i = 0; i < GPS_CHECK_INDEX; ++i) {
            expected[i] = static_cast<std::uint8_t>(seed + i * 13);
            model->poke(static_cast<std::uint16_t>(GPS_START + i), expected[i]);
            expected[GPS_CHECK_INDEX] ^= expected[i];
        }
        return expected;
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

TEST_F(GpsTransfers, UploadWritesEveryByteWithProgressAndBlockPauses) {
    GpsImage data{};
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i ^ 0x3C);
    std::vector<std::size_t> done_values;
    std::vector<int> percents;
    gps_upload_file_to_compass(link, data, "/tmp/reef.q4g",
                               [&](std::size_t done, std::size_t total) {
                                   EXPECT_EQ(total, 641u);
                                   done_values.push_back(done);
                                   percents.push_back(gps_upload_percent(done, total));
                                   clock.note("progress " + std::to_string(done));
                               });

    std::vector<std::size_t> expected_done = {0, 1};
    for (std::size_t d = 32; d <= 640; d += 32) expected_done.push_back(d);
    expected_done.push_back(641);
    EXPECT_EQ(done_values, expected_done);  // the start, then 22 steps
    EXPECT_EQ(percents.size(), 23u);
    EXPECT_EQ(percents[1], 0);
    EXPECT_EQ(percents[2], 4);
    EXPECT_EQ(percents[3], 9);
    EXPECT_EQ(percents[percents.size() - 3], 94);
    EXPECT_EQ(percents[percents.size() - 2], 99);
    EXPECT_EQ(percents.back(), 100);
    EXPECT_EQ(gps_upload_status_text(32, 641), "Uploading GPS file to compass... 32/641");

    for (std::size_t i = 0; i < data.size(); ++i)
        ASSERT_EQ(model->peek(static_cast<std::uint16_t>(GPS_START + i)), data[i]) << i;
    EXPECT_EQ(log.messages().front(), "GPS upload started: 641 bytes from /tmp/reef.q4g");

    // Ten block pauses, each right before the progress call of a multiple of 64.
    const auto& ev = clock.events;
    EXPECT_EQ(std::count(ev.begin(), ev.end(), "sleep " + std::to_string(GPS_UPLOAD_BLOCK_PAUSE)),
              10);
    for (std::size_t i = 0; i < ev.size(); ++i) {
        if (ev[i] != "sleep " + std::to_string(GPS_UPLOAD_BLOCK_PAUSE)) continue;
        ASSERT_LT(i + 1, ev.size());
        const std::size_t done = std::stoul(ev[i + 1].substr(9));
        EXPECT_EQ(done % 64, 0u) << ev[i + 1];
        EXPECT_EQ(ev[i - 1], "sleep " + std::to_string(0.004));  // after the fast write's own pause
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

TEST_F(GpsTransfers, SlotWriteWritesOnlyTheSlotsAddressesWithReadBack) {
    GpsImage copy{};
    update_selected_gps_slot_in_memory(copy, 19, {"Last slot", "-90", "180"});
    copy[GPS_CHECK_INDEX] = 0x99;
    gps_write_selected_slot(link, copy, 19);

    const auto addresses = written_addresses();
    ASSERT_EQ(addresses.size(), 32u);
    for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(addresses[i], 0x0360 + i);
    for (std::size_t i = 0; i < 32; ++i)
        EXPECT_EQ(model->peek(static_cast<std::uint16_t>(0x0360 + i)), copy[19 * 32 + i]);
    EXPECT_EQ(model->peek(GPS_END), 0);  // the check byte is never written
    EXPECT_EQ(model->counters().reads, 32u);

    // 0.08 s between each write and its read-back, 0.02 s after each byte.
    EXPECT_EQ(std::count(clock.events.begin(), clock.events.end(), "sleep " + std::to_string(0.08)),
              32);
    EXPECT_EQ(std::count(clock.events.begin(), clock.events.end(), "sleep " + std::to_string(0.02)),
              32);
}

TEST_F(GpsTransfers, SlotWriteReportsAWrongReadBackAtTheFirstAddress) {
    sim::Faults wrong;
    wrong.wrong_readback = {{0x0360, 0xEE}};
    model->set_faults(wrong);
    GpsImage copy{};
    update_selected_gps_slot_in_memory(copy, 19, {"x", "1", "1"});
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
    EXPECT_EQ(written_addresses().size(), 32u);
    EXPECT_EQ(model->peek(0x013F), copy[63]);
}

TEST_F(GpsTransfers, PortFailurePassesThroughWithItsOwnText) {
    sim::Faults unplug;
    unplug.vanish_after_bytes = 6 * 5;  // gone during the third byte's write
    model->set_faults(unplug);
    EXPECT_EQ(error_of([&] { gps_write_selected_slot(link, GpsImage{}, 0); }),
              "SIM0: device disconnected");
    EXPECT_EQ(error_of([&] { gps_download_from_compass(link); }), "SIM0: device disconnected");
    link.close_serial_safely();
    EXPECT_EQ(error_of([&] { gps_download_from_compass(link); }), "Serial port is not open");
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
