// The virtual compass's bootloader against an independent AN3155 host: stm32flash writes a whole
// 128 KiB image with verification to q47dpv-sim on a pseudo-terminal, reads it back, and starts
// it; the application then answers with the version the image announces. Skipped where
// stm32flash is not installed. Replies are sent unpaced so the test stays short.
#include <gtest/gtest.h>

#if defined(Q47_SIM_PATH) && !defined(_WIN32)

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "link/clock.h"
#include "link/link.h"
#include "link/log.h"
#include "link/protocol.h"
#include "process_helpers.h"
#include "sim/bootloader_model.h"
#include "sim/compass_model.h"
#include "sim/firmware_writer.h"
#include "sim/image_files.h"

namespace q47::sim {
namespace {

// The stm32flash program on the PATH, or empty.
std::string find_stm32flash() {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = dir + "/stm32flash";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

std::string temp_path(const std::string& name) {
    return (std::filesystem::path(::testing::TempDir()) /
            ("q47stm32_" + std::to_string(::getpid()) + "_" + name))
        .string();
}

TEST(Stm32flashTest, WritesVerifiesReadsBackAndStartsAWhole128KiBImage) {
    const std::string stm32flash = find_stm32flash();
    if (stm32flash.empty()) GTEST_SKIP() << "stm32flash is not installed";

    // A full flash: the sample firmware (version 03.04) followed by a pattern to the last byte.
    Bytes image = sample_firmware_image(3, 4, 4096);
    image.resize(FLASH_SIZE);
    for (std::size_t i = 4096; i < FLASH_SIZE; ++i)
        image[i] = static_cast<std::uint8_t>(i * 31 + (i >> 8));
    const std::string image_path = temp_path("image.bin"), back_path = temp_path("back.bin"),
                      flash_out = temp_path("flash_out.bin");
    write_image_file(image_path, image, "test image");
    std::remove(back_path.c_str());
    std::remove(flash_out.c_str());

    {
        test::SimProcess sim(Q47_SIM_PATH,
                             {"--start-in-bootloader", "--no-pacing", "--flash-out", flash_out});
        // A pty carries no parity, so 8n1. The read-back run syncs again on a synchronised
        // bootloader: its 0x7F is taken as a command byte, and stm32flash's recovery (a second
        // 0x7F, answered NACK) must work. The Go run resumes the connection without a sync (-c).
        auto write = test::run_process(
            {stm32flash, "-b", "57600", "-m", "8n1", "-w", image_path, "-v", sim.pty()}, 50.0);
        ASSERT_EQ(write.exit_code, 0) << write.out << write.err;
        EXPECT_NE(write.out.find("Device ID    : 0x0410"), std::string::npos) << write.out;
        EXPECT_NE(write.out.find("Wrote and verified address 0x08020000 (100.00%) Done."),
                  std::string::npos);

        auto read = test::run_process(
            {stm32flash, "-b", "57600", "-m", "8n1", "-r", back_path, sim.pty()}, 50.0);
        ASSERT_EQ(read.exit_code, 0) << read.out << read.err;
        EXPECT_EQ(read_image_file(back_path, FLASH_SIZE, "read-back"), image);

        auto go = test::run_process(
            {stm32flash, "-b", "57600", "-m", "8n1", "-c", "-g", "0x08000000", sim.pty()}, 50.0);
        ASSERT_EQ(go.exit_code, 0) << go.out << go.err;
        EXPECT_NE(go.out.find("Starting execution at address 0x08000000... done."),
                  std::string::npos)
            << go.out;

        // The application answers again and announces the flashed version.
        Log log;
        OsPortFacility facility;
        Link link(facility, steady_clock(), log);
        link.set_ser(std::shared_ptr<SerialPort>(open_os_port(sim.pty(), PortSettings{})));
        steady_clock().sleep(DEFAULT_START_DELAY + 0.2);
        EXPECT_EQ(read_byte(link, FIRMWARE_MAJOR_ADDRESS), 3);
        EXPECT_EQ(read_byte(link, FIRMWARE_MINOR_ADDRESS), 4);
        link.close_serial_safely();
        EXPECT_EQ(sim.stop(), 0);
    }
    EXPECT_EQ(read_image_file(flash_out, FLASH_SIZE, "flash output"), image);
    std::remove(image_path.c_str());
    std::remove(back_path.c_str());
    std::remove(flash_out.c_str());
}

// Against a bootloader as strict as a real STM32's: stm32flash's first byte is its 0x7F, so the
// write goes through; the read-back run then meets a synchronised bootloader that NACKs its
// 0x7F at once, which stm32flash takes as "not closed properly" and goes on.
TEST(Stm32flashTest, StrictSpeedDetectionTakesItsSyncAndNacksALaterOne) {
    const std::string stm32flash = find_stm32flash();
    if (stm32flash.empty()) GTEST_SKIP() << "stm32flash is not installed";
    const Bytes image = sample_firmware_image(2, 9, 4096);
    const std::string image_path = temp_path("strict_image.bin"),
                      back_path = temp_path("strict_back.bin");
    write_image_file(image_path, image, "test image");
    std::remove(back_path.c_str());
    test::SimProcess sim(Q47_SIM_PATH,
                         {"--start-in-bootloader", "--strict-bootloader", "--no-pacing"});
    auto write = test::run_process(
        {stm32flash, "-b", "57600", "-m", "8n1", "-w", image_path, "-v", sim.pty()}, 30.0);
    ASSERT_EQ(write.exit_code, 0) << write.out << write.err;
    auto read = test::run_process({stm32flash, "-b", "57600", "-m", "8n1", "-S", "0x08000000:4096",
                                   "-r", back_path, sim.pty()},
                                  30.0);
    ASSERT_EQ(read.exit_code, 0) << read.out << read.err;
    EXPECT_NE((read.out + read.err).find("not closed properly"), std::string::npos)
        << read.out << read.err;
    EXPECT_EQ(read_image_file(back_path, FLASH_SIZE, "read-back"), image);
    std::remove(image_path.c_str());
    std::remove(back_path.c_str());
}

// The program's fault switches reach its bootloader: stm32flash notices each one.
TEST(Stm32flashTest, FaultSwitchesMakeWritesOrVerificationFail) {
    const std::string stm32flash = find_stm32flash();
    if (stm32flash.empty()) GTEST_SKIP() << "stm32flash is not installed";
    const Bytes image = sample_firmware_image(1, 7, 4096);
    const std::string image_path = temp_path("fault_image.bin");
    write_image_file(image_path, image, "test image");
    struct Case {
        std::vector<std::string> options;
        std::string message;
    };
    const std::string wrong = "0x08000105=" + std::to_string(image[0x105] ^ 0xFF);
    const std::vector<Case> cases = {
        {{"--nack-write-always", "0x08000200"}, "Failed to write memory at address 0x08000200"},
        {{"--wrong-flash-byte", wrong}, "Failed to verify at address 0x08000105"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options[0]);
        std::vector<std::string> options{"--start-in-bootloader", "--no-pacing"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        test::SimProcess sim(Q47_SIM_PATH, options);
        auto run = test::run_process(
            {stm32flash, "-b", "57600", "-m", "8n1", "-w", image_path, "-v", sim.pty()}, 30.0);
        EXPECT_NE(run.exit_code, 0);
        EXPECT_NE((run.out + run.err).find(c.message), std::string::npos) << run.out << run.err;
    }
    std::remove(image_path.c_str());
}

}  // namespace
}  // namespace q47::sim

#endif  // Q47_SIM_PATH
