// Duration of one read exchange against the virtual compass on a real pseudo-terminal, through the
// termios backend: the figure behind every byte-by-byte settings and GPS transfer.
// Run: ./build/bench/bench_exchange_pty   (reports mean, median and stddev of 50 exchanges)
#include <benchmark/benchmark.h>

#include <thread>

#include "link/link.h"
#include "link/protocol.h"
#include "sim/pty_server.h"

namespace {

void read_exchange_on_pty(benchmark::State& state) {
    auto model = std::make_shared<q47::sim::CompassModel>();
    q47::sim::PtyServer server(model);
    std::thread serving([&] { server.serve(); });
    q47::Log log;
    q47::OsPortFacility facility;
    q47::Link link(facility, q47::steady_clock(), log);
    link.set_ser(link.open_serial(server.slave_path(), q47::APP_BAUDRATE));
    for (auto _ : state) {
        auto value = q47::read_byte(link, 57);
        if (value != 1) state.SkipWithError("the virtual compass did not answer");
        benchmark::DoNotOptimize(value);
    }
    link.close_serial_safely();
    server.request_stop();
    serving.join();
}

}  // namespace

BENCHMARK(read_exchange_on_pty)
    ->Iterations(1)
    ->Repetitions(50)
    ->ReportAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
