// The CLI's firmware commands end to end: "firmware info" on good and bad files, and "firmware
// update" against the virtual compass program on a pseudo-terminal (real time, small images).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <atomic>
#include <chrono>
#include <memory>
#include <sstream>
#include <thread>

#include "cli/commands.h"
#include "cli/firmware_commands.h"
#include "firmware/update_events.h"
#include "firmware_file_builder.h"
#include "link/clock.h"
#include "link/link.h"
#include "link/log.h"
#include "link/port_errors.h"
#include "link/serial_port.h"
#include "process_helpers.h"
#include "sim/compass_model.h"
#include "sim/firmware_writer.h"
#include "sim/sim_port.h"

#if defined(Q47_SIM_PATH) && defined(Q47_CLI_PATH)

namespace {

using q47::Bytes;
using q47::test::FileBuilder;
using q47::test::ProcessResult;
using q47::test::SimProcess;
using q47::test::write_bytes;

ProcessResult cli(std::vector<std::string> args, double timeout = 60.0) {
    args.insert(args.begin(), Q47_CLI_PATH);
    return q47::test::run_process(args, timeout);
}

// Stderr without its last line, which names the backup the update kept before the reset
// ("backup: {folder}" of a firmware-update backup); "(no backup line)" when it is not there.
std::string without_backup_line(const std::string& err) {
    const auto at = err.rfind("backup: ");
    if (at == std::string::npos || (at != 0 && err[at - 1] != '\n') ||
        err.find('\n', at) != err.size() - 1 ||
        err.find("_firmware-update\n", at) == std::string::npos)
        return "(no backup line) " + err;
    return err.substr(0, at);
}

// A scratch directory of its own for each test, removed at the end.
class CliFirmware : public ::testing::Test {
  public:
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("q47-cli-fw-" + std::to_string(std::random_device{}()));
    CliFirmware() { std::filesystem::create_directories(dir); }
    ~CliFirmware() override { std::filesystem::remove_all(dir); }

    std::string file(const std::string& name, const Bytes& data) {
        const std::string path = (dir / name).string();
        write_bytes(path, data);
        return path;
    }
    // At least 100 bytes: a vector table the compass can start from, and the version marker at
    // offset 64.
    static Bytes image(std::size_t size, const std::string& version) {
        Bytes out(std::max<std::size_t>(size, 100));
        for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i * 29 + 1);
        const Bytes table{0x00, 0x50, 0x00, 0x20, 0x41, 0x00, 0x00, 0x08};
        std::copy(table.begin(), table.end(), out.begin());
        const std::string marker = "VersionNumber=" + version;
        std::copy(marker.begin(), marker.end(), out.begin() + 64);
        return out;
    }
};

TEST_F(CliFirmware, InfoPrintsSizeVersionAndImage) {
    const auto path = file("good.vff", FileBuilder{image(1001, "02.07")}.build());
    const auto r = cli({"firmware", "info", path});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "file size: " + std::to_string(26 + 4 * 1001) +
                         "\nversion: 02.07\nimage: 1001 bytes\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(CliFirmware, BadFilesAreErrorsWithTheirMessage) {
    Bytes damaged = FileBuilder{image(200, "01.00")}.build();
    damaged[26 + 4 * 7 + 3] ^= 0x40;
    Bytes forged = FileBuilder{image(200, "01.00")}.build();
    forged[0] = 'v';
    const std::vector<std::pair<std::string, std::string>> cases{
        {file("short.vff", Bytes(29, 'V')), "Firmware file is too short."},
        {file("big.vff", Bytes(512001, 0)), "File is too large. It must be smaller than 512kB."},
        {file("forged.vff", forged), "Q47 DPV firmware file is not genuine."},
        {file("damaged.vff", damaged), "Q47 DPV firmware file is damaged."},
        // Well formed, but its image could not start: erased flash where the vector table goes.
        {file("erased.vff", FileBuilder{Bytes(64, 0xFF)}.build()),
         "This firmware file holds no program the compass can start"},
        {file("tiny.vff", FileBuilder{Bytes{0x41}}.build()),
         "This firmware file holds no program the compass can start"},
        {dir.string(), dir.string() + " is not a regular file"},
        {"/dev/zero", "/dev/zero is not a regular file"},
    };
    for (const auto& [path, message] : cases) {
        SCOPED_TRACE(path);
        const auto r = cli({"firmware", "info", path});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "error: " + message + "\n");
    }
    // The file is tested before any port is touched.
    const auto r = cli({"--port", "/dev/q47-no-such-port", "firmware", "update", cases[3].first});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "error: Q47 DPV firmware file is damaged.\n");
    const auto missing = cli({"firmware", "info", (dir / "none.vff").string()});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_NE(missing.err.find("No such file or directory"), std::string::npos);
    // Nothing reaches the compass for a file it could not start: the update ends before the port.
    SimProcess sim(Q47_SIM_PATH);
    const auto unstartable = cli({"--port", sim.pty(), "firmware", "update", cases[4].first});
    EXPECT_EQ(unstartable.exit_code, 1);
    EXPECT_EQ(unstartable.err,
              "error: This firmware file holds no program the compass can start\n");
    EXPECT_EQ(cli({"--port", sim.pty(), "version"}).out, "01.05\n");
}

// A FIFO as the input is refused at once instead of waiting for a writer, and a 1 GiB sparse file
// by its size without being read whole.
TEST_F(CliFirmware, AFifoOrAHugeFileIsRefusedAtOnce) {
    const std::string fifo = (dir / "pipe.vff").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto r = cli({"firmware", "info", fifo}, 3.0);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "error: " + fifo + " is not a regular file\n");

    const std::string huge = (dir / "huge.vff").string();
    { std::ofstream(huge, std::ios::binary).put('V'); }
    std::filesystem::resize_file(huge, std::uintmax_t{1} << 30);
    r = cli({"firmware", "info", huge}, 3.0);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "error: File is too large. It must be smaller than 512kB.\n");
}

// A version text with terminal commands in it reaches the terminal as '?'.
TEST_F(CliFirmware, ControlCharactersInTheVersionNeverReachTheTerminal) {
    Bytes img = image(200, "01.00");
    const std::string marker =
        "VersionNumber=\x1b"
        "c]0;x";
    std::copy(marker.begin(), marker.end(), img.begin() + 64);
    const auto r = cli({"firmware", "info", file("escape.vff", FileBuilder{img}.build())});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("version: ?c]0;\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
}

TEST_F(CliFirmware, UpdateUsageAndPortErrors) {
    const auto path = file("good.vff", FileBuilder{image(100, "01.00")}.build());
    EXPECT_EQ(
        cli({"--port", "/dev/null", "firmware", "update", path, "--force-mode", "rf"}).exit_code,
        2);  // --force-mode needs --force
    EXPECT_EQ(
        cli({"--port", "/dev/null", "firmware", "update", path, "--force", "--force-mode", "usb"})
            .exit_code,
        2);
    EXPECT_EQ(cli({"firmware", "update", path}).exit_code, 2);  // no --port
    const auto r = cli({"--port", "/dev/q47-no-such-port", "firmware", "update", path});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST_F(CliFirmware, UpdateAgainstTheVirtualCompass) {
    SimProcess sim(Q47_SIM_PATH);
    const auto path = file("new.vff", FileBuilder{image(3001, "03.04")}.build());
    const auto r = cli({"--port", sim.pty(), "firmware", "update", path});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Upload finished.\n");
    // Not a terminal: no progress bar, only the backup kept before the update.
    EXPECT_EQ(without_backup_line(r.err), "");
    // The compass runs the new firmware, which reports the version it carries.
    const auto v = cli({"--port", sim.pty(), "version"});
    EXPECT_EQ(v.out, "03.04\n") << v.err;
}

// The flash file the sim wrote on exit holds the image, zero-filled to a multiple of 4, and the
// rest of the flash erased.
void expect_flash_holds(const std::string& flash_path, const Bytes& image) {
    std::ifstream in(flash_path, std::ios::binary);
    const Bytes flash((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(flash.size(), 128u * 1024);
    Bytes filled = image;
    while (filled.size() % 4) filled.push_back(0);
    EXPECT_TRUE(std::equal(filled.begin(), filled.end(), flash.begin()));
    EXPECT_TRUE(std::all_of(flash.begin() + static_cast<std::ptrdiff_t>(filled.size()), flash.end(),
                            [](std::uint8_t b) { return b == 0xFF; }));
}

TEST_F(CliFirmware, NormalUpdateLeavesTheFilledImageInTheFlash) {
    const std::string flash = (dir / "flash.bin").string();
    const Bytes img = image(20001, "05.06");
    {
        SimProcess sim(Q47_SIM_PATH, {"--no-pacing", "--flash-out", flash});
        const auto path = file("new.vff", FileBuilder{img}.build());
        const auto r = cli({"--port", sim.pty(), "firmware", "update", path});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, "Upload finished.\n");
        EXPECT_EQ(sim.stop(), 0);
    }
    expect_flash_holds(flash, img);
}

TEST_F(CliFirmware, ForceUpdateOnACompassInItsBootloader) {
    for (const std::string mode : {"ir", "rf"}) {
        SCOPED_TRACE(mode);
        const std::string flash = (dir / ("flash-" + mode + ".bin")).string();
        const Bytes img = image(mode == "ir" ? 5003 : 9000, "06.01");
        {
            SimProcess sim(Q47_SIM_PATH,
                           {"--start-in-bootloader", "--no-pacing", "--flash-out", flash});
            const auto path = file("force.vff", FileBuilder{img}.build());
            const auto r = cli({"-v", "--port", sim.pty(), "firmware", "update", path, "--force",
                                "--force-mode", mode});
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(r.out, "Upload finished.\n");
            EXPECT_NE(r.err.find("] Force upload sync sent: 7F (attempt 1)"), std::string::npos);
            EXPECT_EQ(r.err.find("Reset-for-upload"), std::string::npos);  // no reset request
            EXPECT_NE(r.err.find("] Serial reopened on " + sim.pty() + " @ 57600"),
                      std::string::npos);
            EXPECT_EQ(sim.stop(), 0);
        }
        expect_flash_holds(flash, img);
    }
}

// A run that fails once the flash is erased leaves the compass in its bootloader; the CLI says
// so, and an update started again without --force says to use it instead of quoting bytes.
TEST_F(CliFirmware, AfterAFailedRunTheCompassInItsBootloaderNeedsForce) {
    SimProcess sim(Q47_SIM_PATH, {"--no-pacing", "--nack-write-always", "0x08000000"});
    const auto path = file("new.vff", FileBuilder{image(600, "03.04")}.build());
    auto r = cli({"--port", sim.pty(), "firmware", "update", path});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(without_backup_line(r.err),
              "error: Failed to program block at 0x08000000 after retries\n"
              "The compass has no working firmware now: run the update again with --force to "
              "load it.\n");

    // The backup's presence check meets the bootloader's NACKs: nothing is kept, and the reset
    // request is not sent.
    r = cli({"--port", sim.pty(), "firmware", "update", path});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.err,
              "error: The compass is in its bootloader: run the update again with --force\n");
}

// Against a bootloader whose speed detection locks on its first byte, as a real STM32's does: a
// stray byte before the reset acknowledgement still gives a finished update, and a garbled
// acknowledgement leaves the compass to the advised --force run, which finishes the update with no
// power cycle: nothing but sync bytes reached the waiting bootloader.
TEST_F(CliFirmware, StrictBootloaderStrayOrGarbledResetAcknowledgement) {
    const Bytes img = image(700, "04.02");
    const auto path = file("new.vff", FileBuilder{img}.build());
    {
        const std::string flash = (dir / "stray.bin").string();
        SimProcess sim(Q47_SIM_PATH, {"--no-pacing", "--strict-bootloader", "--reset-reply",
                                      "00 72 52 44 59 2A", "--flash-out", flash});
        const auto r = cli({"--port", sim.pty(), "firmware", "update", path});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, "Upload finished.\n");
        EXPECT_EQ(sim.stop(), 0);
        expect_flash_holds(flash, img);
    }
    const std::string flash = (dir / "garbled.bin").string();
    SimProcess sim(Q47_SIM_PATH, {"--no-pacing", "--strict-bootloader", "--reset-reply",
                                  "72 52 44 58 2A", "--flash-out", flash});
    auto r = cli({"--port", sim.pty(), "firmware", "update", path});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(without_backup_line(r.err),
              "error: Reset-for-upload acknowledgement mismatch. Expected 72 52 44 59 2A, got 72 "
              "52 44 58 2A.\nThe compass is probably waiting in its bootloader: run the update "
              "again with --force.\n");
    r = cli({"--port", sim.pty(), "firmware", "update", path, "--force"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Upload finished.\n");
    EXPECT_EQ(sim.stop(), 0);
    expect_flash_holds(flash, img);
}

#ifdef TIOCGEXCL
// A program that opens and locks every port it can (as some modem managers and terminal programs
// do) keeps trying from the moment the update has the port: it never gets it, since the update
// changes speeds on its open port and never lets it go, and the update finishes.
TEST_F(CliFirmware, ARacingOpenerNeverGetsThePortDuringAnUpdate) {
    SimProcess sim(Q47_SIM_PATH, {"--no-pacing"});
    const auto path = file("new.vff", FileBuilder{image(3000, "05.01")}.build());
    std::atomic<bool> done{false};
    std::atomic<int> refused{0};
    std::unique_ptr<q47::SerialPort> taken;
    std::thread rival([&] {
        bool update_has_it = false;
        while (!done && !taken) {
            if (!update_has_it) {
                // Only once the update holds the port (its exclusive mode is on): before that,
                // taking it would only keep the update from starting.
                const int fd = ::open(sim.pty().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
                int exclusive = 0;
                if (fd >= 0) {
                    (void)::ioctl(fd, TIOCGEXCL, &exclusive);
                    ::close(fd);
                }
                update_has_it = exclusive != 0;
            } else {
                try {
                    taken = q47::open_os_port(sim.pty(), q47::PortSettings{});
                } catch (const q47::PortInUse&) {
                    ++refused;
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const auto r = cli({"--port", sim.pty(), "firmware", "update", path});
    done = true;
    rival.join();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Upload finished.\n");
    EXPECT_GT(refused, 50);
}
#endif

TEST_F(CliFirmware, FailedUpdateReportsTheRunsMessageAfterTheReconnect) {
    SimProcess sim(Q47_SIM_PATH, {"--silent"});
    const auto path = file("new.vff", FileBuilder{image(200, "03.04")}.build());
    // Without a backup, which a silent compass would stop before the reset request.
    const auto r = cli({"-v", "--no-backup", "--port", sim.pty(), "firmware", "update", path});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, "");
    const std::string message =
        "Reset-for-upload acknowledgement mismatch. Expected 72 52 44 59 2A, got <none>.";
    EXPECT_NE(r.err.find("] Firmware update error: " + message + "\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("] Reconnecting to application firmware...\n"), std::string::npos);
    EXPECT_NE(r.err.find("] Serial reopened on " + sim.pty() + " @ 57600\n"), std::string::npos);
    // The reset request may have reached it: the compass is left to a force run.
    const std::string last = "error: " + message +
                             "\nThe compass is probably waiting in its bootloader: run the update "
                             "again with --force.\n";
    ASSERT_GE(r.err.size(), last.size());
    EXPECT_EQ(r.err.substr(r.err.size() - last.size()), last);
}

// In process: a stop during programming (as the signal handler asks for one) ends the command with
// where it stopped and the force-upload advice; the --force run then finishes the update.
TEST(CliFirmwareInProcess, AStopPrintsWhereItStoppedAndTheForceRunFinishes) {
    q47::VirtualClock clock;
    q47::Log log;
    auto model = std::make_shared<q47::sim::CompassModel>();
    q47::sim::SimPortFacility facility{model, clock};
    q47::Link link{facility, clock, log};
    link.set_ser(link.open_serial("SIM0", 57600));
    link.set_connected_port_name("SIM0");
    q47::FirmwareFileInfo file;
    file.image = q47::sim::sample_firmware_image(2, 7, 2000);
    log.set_listener([&link](const std::string& line) {
        if (line.find("Programming block at 0x08000000, attempt 1") != std::string::npos)
            link.request_stop();
    });
    std::ostringstream err;
    q47::cli::UpdateDisplay display;
    display.err = &err;
    try {
        q47::cli::run_firmware_update_command(link, log, file, false, 57600, display);
        ADD_FAILURE() << "the stop was not honoured";
    } catch (const q47::cli::CommandFailure& e) {
        EXPECT_EQ(e.exit_code(), q47::cli::EXIT_NEGATIVE);
        EXPECT_STREQ(e.what(), "Firmware update stopped at 0x08000100 while programming");
        EXPECT_EQ(e.note(),
                  "The compass has no working firmware now: run the update again with --force to "
                  "load it.");
    }
    log.set_listener(nullptr);
    link.clear_stop();
    const auto done = q47::cli::run_firmware_update_command(link, log, file, true, 57600, display);
    EXPECT_EQ(done.out, "Upload finished.\n");
    EXPECT_EQ(model->counters().starts, 1u);
}

// The advice names the option that reaches the compass from where the run left it: the force
// mode too when its bootloader took its speed at 115200.
TEST(CliFirmwareInProcess, TheAdviceFollowsWhereTheRunLeftTheCompass) {
    struct Case {
        bool lost, left, verified;
        int baud;
        std::string note;
    };
    const std::vector<Case> cases = {
        {true, true, false, 57600,
         "The compass has no working firmware now: run the update again with --force to load "
         "it."},
        {true, true, false, 115200,
         "The compass has no working firmware now: run the update again with --force "
         "--force-mode rf to load it."},
        {false, true, false, 57600,
         "The compass is probably waiting in its bootloader: run the update again with --force."},
        {false, true, true, 115200,
         "The compass is probably waiting in its bootloader: run the update again with --force "
         "--force-mode rf."},
        {false, false, true, 0,
         "The new firmware was written and verified; only the reconnect to the compass failed."},
        {false, false, false, 0, ""},
    };
    for (const auto& c : cases) {
        q47::FirmwareRunFailure failure;
        failure.firmware_lost = c.lost;
        failure.left_in_bootloader = c.left;
        failure.firmware_verified = c.verified;
        failure.bootloader_baudrate = c.baud;
        EXPECT_EQ(q47::cli::firmware_failure_note(failure), c.note);
    }
}

}  // namespace

#endif  // Q47_SIM_PATH && Q47_CLI_PATH
