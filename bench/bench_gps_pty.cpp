// The GPS transfers against the virtual compass on a real pseudo-terminal, through the termios
// backend: the download from the dump request to the accepted image, and the upload of a whole
// GPS file (641 fast writes, each waiting out one read time-out: about 641 x 0.104 s).
// Run: ./build/bench/bench_gps_pty   (or scripts/bench-gps.sh)
#include <benchmark/benchmark.h>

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

  private:
    std::shared_ptr<q47::sim::CompassModel> model_ = std::make_shared<q47::sim::CompassModel>();
    q47::sim::PtyServer server_;
    std::thread serving_;
    q47::Log log_;
    q47::OsPortFacility facility_;
    q47::Link link_{facility_, q47::steady_clock(), log_};
};

q47::GpsImage sample_image() {
    q47::GpsImage image{};
    for (int slot = 0; slot < q47::GPS_SLOTS; ++slot)
        q47::update_selected_gps_slot_in_memory(
            image, slot,
            {"Spot " + std::to_string(slot + 1), std::to_string(slot * 4.25 - 40),
             std::to_string(slot * 8.5 - 80)});
    return image;
}

void gps_download_on_pty(benchmark::State& state) {
    PtyCompass compass;
    const q47::GpsImage image = sample_image();
    for (std::size_t i = 0; i < q47::GPS_CHECK_INDEX; ++i)
        compass.model().poke(static_cast<std::uint16_t>(q47::GPS_START + i), image[i]);
    for (auto _ : state) {
        q47::GpsImage got = q47::gps_download_from_compass(compass.link());
        if (!std::equal(got.begin(), got.begin() + q47::GPS_CHECK_INDEX, image.begin()))
            state.SkipWithError("the downloaded image differs");
        benchmark::DoNotOptimize(got);
    }
}

void gps_upload_on_pty(benchmark::State& state) {
    PtyCompass compass;
    const q47::GpsImage image = sample_image();
    for (auto _ : state) {
        q47::gps_upload_file_to_compass(compass.link(), image, "bench.q4g", {});
        if (compass.model().peek(q47::GPS_END) != image[q47::GPS_CHECK_INDEX])
            state.SkipWithError("the upload did not reach the last byte");
    }
}

}  // namespace

BENCHMARK(gps_download_on_pty)
    ->Iterations(1)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(gps_upload_on_pty)
    ->Iterations(1)
    ->Repetitions(2)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
