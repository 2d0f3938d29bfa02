// The GPS transfers against the virtual compass on a real pseudo-terminal, paced at the line rate
// of 57600 baud, through the termios backend:
// - the download, from the dump request to the accepted image;
// - the upload of a file that differs from the compass in one slot (32 bytes), in every byte, or
//   not at all, and the upload with every byte written (the CLI's --full): each write waits out
//   one read time-out, about 0.104 s a byte, and each of the two reads of the compass (dump and
//   check byte) about 0.3 s;
// - the slot write of a changed name (the changed bytes, each with read-back).
// Before every iteration the compass is set back to the sample locations, untimed.
// Run: ./build/bench/bench_gps_pty   (or scripts/bench.sh gps)
#include <benchmark/benchmark.h>

#include <array>
#include <thread>

#include "gps/gps_image.h"
#include "gps/gps_transfers.h"
#include "link/link.h"
#include "sim/pty_server.h"

namespace {

// A virtual compass serving a pseudo-terminal on its own thread, and a Link on it.
class PtyCompass {
  public:
    PtyCompass() : server_(model_), serving_([this] { server_.serve(); }) {
        link_.set_ser(link_.open_serial(server_.slave_path(), q47::APP_BAUDRATE));
    }
    ~PtyCompass() {
        link_.close_serial_safely();
        server_.request_stop();
        serving_.join();
    }
    q47::Link& link() { return link_; }
    q47::sim::CompassModel& model() { return *model_; }

    // The compass's GPS area, addresses 256-896, becomes `image`.
    void hold(const q47::GpsImage& image) {
        for (std::size_t i = 0; i < image.size(); ++i)
            model_->poke(static_cast<std::uint16_t>(q47::GPS_START + i), image[i]);
    }
    bool holds(const q47::GpsImage& image) const {
        for (std::size_t i = 0; i < image.size(); ++i)
            if (model_->peek(static_cast<std::uint16_t>(q47::GPS_START + i)) != image[i])
                return false;
        return true;
    }

  private:
    std::shared_ptr<q47::sim::CompassModel> model_ = std::make_shared<q47::sim::CompassModel>();
    q47::sim::PtyServer server_;
    std::thread serving_;
    q47::Log log_;
    q47::OsPortFacility facility_;
    q47::Link link_{facility_, q47::steady_clock(), log_};
};

// Twenty named locations with the XOR of the data as check byte, as a download gives them.
q47::GpsImage sample_image() {
    q47::GpsImage image{};
    for (int slot = 0; slot < q47::GPS_SLOTS; ++slot)
        q47::update_selected_gps_slot_in_memory(
            image, slot,
            {"Spot " + std::to_string(slot + 1), std::to_string(slot * 4.25 - 40),
             std::to_string(slot * 8.5 - 80)});
    for (std::size_t i = 0; i < q47::GPS_CHECK_INDEX; ++i) image[q47::GPS_CHECK_INDEX] ^= image[i];
    return image;
}

// The sample with every byte of slot 6 changed; the check byte carried over, as an edit leaves it.
q47::GpsImage one_slot_changed() {
    q47::GpsImage image = sample_image();
    for (std::size_t i = 5 * q47::GPS_SLOT_SIZE; i < 6 * q47::GPS_SLOT_SIZE; ++i) image[i] ^= 0xA5;
    return image;
}

q47::GpsImage every_byte_changed() {
    q47::GpsImage image = sample_image();
    for (auto& b : image) b ^= 0xFF;
    return image;
}

void gps_download_on_pty(benchmark::State& state) {
    PtyCompass compass;
    const q47::GpsImage image = sample_image();
    compass.hold(image);
    for (auto _ : state) {
        q47::GpsImage got = q47::gps_download_from_compass(compass.link());
        if (got != image) state.SkipWithError("the downloaded image differs");
        benchmark::DoNotOptimize(got);
    }
}

// Uploads `file` onto a compass that holds the sample locations.
void upload(benchmark::State& state, const q47::GpsImage& file, q47::GpsUploadOptions options) {
    PtyCompass compass;
    const q47::GpsImage before = sample_image();
    q47::GpsUploadResult result;
    for (auto _ : state) {
        state.PauseTiming();
        compass.hold(before);
        state.ResumeTiming();
        result = q47::gps_upload_file_to_compass(compass.link(), file, "bench.q4g", {}, options);
        if (!result.verified || !compass.holds(file))
            state.SkipWithError("the compass does not hold the file");
    }
    state.counters["bytes_written"] = static_cast<double>(result.written);
}

void gps_upload_one_slot_differs_on_pty(benchmark::State& state) {
    upload(state, one_slot_changed(), {});
}

void gps_upload_every_byte_differs_on_pty(benchmark::State& state) {
    upload(state, every_byte_changed(), {});
}

void gps_upload_identical_on_pty(benchmark::State& state) {
    upload(state, sample_image(), {});
}

void gps_upload_full_on_pty(benchmark::State& state) {
    upload(state, one_slot_changed(), q47::GpsUploadOptions{true});
}

// "Save location to compass" after renaming slot 3: the dump, then the changed name bytes.
void gps_slot_write_changed_name_on_pty(benchmark::State& state) {
    PtyCompass compass;
    const q47::GpsImage before = sample_image();
    q47::GpsImage copy = before;
    const auto [lat, lon] = q47::get_slot_lat_lon(before, 2);
    q47::update_selected_gps_slot_in_memory(
        copy, 2, {"Blue Hole 3", q47::format_gps_coordinate(lat), q47::format_gps_coordinate(lon)});
    std::size_t written = 0;
    for (auto _ : state) {
        state.PauseTiming();
        compass.hold(before);
        state.ResumeTiming();
        written = q47::gps_write_selected_slot(compass.link(), copy, 2).written;
        if (!compass.holds(copy)) state.SkipWithError("the compass does not hold the new slot");
    }
    state.counters["bytes_written"] = static_cast<double>(written);
}

}  // namespace

BENCHMARK(gps_download_on_pty)
    ->Iterations(1)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(gps_upload_identical_on_pty)
    ->Iterations(1)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(gps_upload_one_slot_differs_on_pty)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

BENCHMARK(gps_slot_write_changed_name_on_pty)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

BENCHMARK(gps_upload_every_byte_differs_on_pty)
    ->Iterations(1)
    ->Repetitions(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

BENCHMARK(gps_upload_full_on_pty)
    ->Iterations(1)
    ->Repetitions(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
