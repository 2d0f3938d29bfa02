// A whole firmware update through the termios backend against a virtual compass program on a
// pseudo-terminal (started by scripts/bench.sh firmware, paced at the line rate): the total time
// and the time of erase + program + verify, beside their floors for the same work. Prints
// "key value" lines for the script's table. Not a test: nothing here is asserted.
//
// Run: bench_firmware_update --port /dev/pts/N [--force BAUD] [--size N]
//      bench_firmware_update --write-image FILE [--size N]   (the filled image, for stm32flash)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "firmware/bootloader.h"
#include "firmware/bootloader_entry.h"
#include "firmware/firmware_update.h"
#include "link/link.h"
#include "link/log.h"
#include "sim/firmware_writer.h"

namespace {

using q47::Bytes;

// The virtual compass's stand-in image: reproducible filler behind a vector table the update's
// start check accepts. Only its size counts for the timing: every byte crosses the line.
Bytes bench_image(std::size_t size) {
    try {
        return q47::sim::sample_firmware_image(2, 0, size);
    } catch (const std::exception& e) {
        std::cerr << "bench_firmware_update: " << e.what() << "\n";
        std::exit(2);
    }
}

// Line time of n bytes at 11 bits a byte (start, 8 data, parity, stop).
double wire(double bytes, int baud) {
    return bytes * 11.0 / baud;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
    std::string port, image_out;
    int force_baud = 0;
    std::size_t size = 127993;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--port" && more)
            port = argv[++i];
        else if (a == "--force" && more)
            force_baud = std::atoi(argv[++i]);
        else if (a == "--size" && more)
            size = std::strtoul(argv[++i], nullptr, 10);
        else if (a == "--write-image" && more)
            image_out = argv[++i];
        else {
            std::cerr << "usage: bench_firmware_update --port P [--force BAUD] [--size N] | "
                         "--write-image FILE [--size N]\n";
            return 2;
        }
    }
    const Bytes image = bench_image(size);
    if (!image_out.empty()) {
        const Bytes filled = q47::filled_firmware_image(image);
        std::ofstream(image_out, std::ios::binary)
            .write(reinterpret_cast<const char*>(filled.data()),
                   static_cast<std::streamsize>(filled.size()));
        return 0;
    }

    q47::Log log;
    q47::OsPortFacility os;
    // The pty is not in the OS listing; the reconnect must find it all the same.
    struct Named : q47::PortFacility {
        q47::PortFacility& inner;
        std::string name;
        Named(q47::PortFacility& i, std::string n) : inner(i), name(std::move(n)) {}
        std::vector<std::string> list_ports() override {
            auto l = inner.list_ports();
            l.push_back(name);
            return l;
        }
        std::unique_ptr<q47::SerialPort> open(const std::string& n,
                                              const q47::PortSettings& s) override {
            return inner.open(n, s);
        }
    } facility(os, port);
    q47::Link link(facility, q47::steady_clock(), log);
    const bool force = force_baud != 0;
    const int baud = force ? force_baud : q47::APP_BAUDRATE;
    link.set_ser(link.open_serial(port, q47::APP_BAUDRATE));
    link.set_connected_port_name(port);

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    Clock::time_point erase_start{}, verify_end{};
    q47::FirmwareUpdateEvents events;
    events.transfer_progress = [&](q47::FirmwarePhase phase, std::size_t done, std::size_t total) {
        if (phase == q47::FirmwarePhase::erase) erase_start = Clock::now();
        if (phase == q47::FirmwarePhase::verify && done == total && total)
            verify_end = Clock::now();
    };
    const auto error = run_firmware_update(link, image, force, force_baud, events);
    const double total_s = seconds_since(start);
    link.close_serial_safely();
    if (error) {
        std::cerr << "update failed: " << error->message << "\n";
        return 1;
    }
    const double epv_s = std::chrono::duration<double>(verify_end - erase_start).count();

    // The work on the line: erase (4 bytes out, 2 ACKs), each block written (command, address,
    // N-1, N bytes, checksum out; 3 ACKs) and read back (command, address, count out; 3 ACKs and
    // 256 bytes), and the fixed pause of 0.01 s after each programmed block.
    const std::size_t filled = q47::filled_firmware_image(image).size();
    const std::size_t blocks = (filled + 255) / 256;
    const double host_bytes = 4.0 + (filled + 9.0 * blocks) + 9.0 * blocks;
    const double device_bytes = 2.0 + 3.0 * blocks + (3.0 + 256.0) * blocks;
    const double pauses = 0.01 * blocks;
    const double epv_floor_wire = wire(host_bytes + device_bytes, baud) + pauses;
    // The same transfer without the fixed pauses: what a host that does not pause (stm32flash)
    // needs for the same blocks.
    const double epv_floor_unpaused = wire(host_bytes + device_bytes, baud);
    // Around it: the reset request and its answer, the 4 s countdown and the sync (normal path),
    // or the first sync (force path); Go; the restore's 1.0 s and 0.3 s pauses; and, normal path
    // only, the wake and the version readout (four 6-byte frames with 5-byte answers).
    double fixed = 1.0 + 0.3 + wire(7 + 2, baud);
    double around = 2.0;  // sync and its ACK
    if (!force) {
        fixed += 4.0;
        around += 11.0 + 4 * 11.0;
    }
    const double total_floor_wire = epv_floor_wire + fixed + wire(around, baud);

    std::printf("path %s\n", force ? "force" : "normal");
    std::printf("baud %d\n", baud);
    std::printf("image_bytes %zu\n", image.size());
    std::printf("blocks %zu\n", blocks);
    std::printf("total_s %.3f\n", total_s);
    std::printf("total_floor_s %.3f\n", total_floor_wire);
    std::printf("epv_s %.3f\n", epv_s);
    std::printf("epv_floor_wire_s %.3f\n", epv_floor_wire);
    std::printf("epv_floor_unpaused_s %.3f\n", epv_floor_unpaused);
    return 0;
}
