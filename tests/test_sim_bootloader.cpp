// The virtual compass's bootloader in virtual time: the restart after the guarded reset, each
// AN3155 command's bytes on the wire, refused complements, checksums, addresses and sizes, both
// erase forms, Go starting the application with the flashed version, the line speed, and every
// bootloader fault switch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/error.h"
#include "link/protocol.h"
#include "sim/bootloader_model.h"
#include "sim/compass_model.h"
#include "sim/sim_port.h"
#ifndef _WIN32
#include <filesystem>

#include "link/link.h"
#include "link/log.h"
#include "process_helpers.h"
#include "sim_fixture.h"
#include "sim/firmware_writer.h"
#include "sim/image_files.h"
#endif

namespace q47::sim {
namespace {

// ACK and NACK are the one-byte answers that the tests below compare against after each protocol
// step.
constexpr std::uint8_t ACK = BL_ACK;
constexpr std::uint8_t NACK = BL_NACK;

// Takes the first argument by value and appends to that copy, so the caller's vector stays as it
// was.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// The code followed by its bitwise complement, so 0x44 goes out as 44 BB. Read Memory's count has
// the same two-byte form, so read_memory builds it with this function too.
Bytes command(std::uint8_t c) {
    return {c, static_cast<std::uint8_t>(c ^ 0xFF)};
}
// Four address bytes, most significant first, then their XOR. 0x20000000 becomes 20 00 00 00 20.
Bytes address_frame(std::uint32_t a) {
    Bytes b{static_cast<std::uint8_t>(a >> 24), static_cast<std::uint8_t>(a >> 16),
            static_cast<std::uint8_t>(a >> 8), static_cast<std::uint8_t>(a)};
    b.push_back(b[0] ^ b[1] ^ b[2] ^ b[3]);
    return b;
}
// N - 1, the data, and the XOR of both.
Bytes data_frame(const Bytes& data) {
    // Blocks must hold 1 to 256 bytes. 256 gives a count byte of 0xFF; an empty block would wrap
    // to 0xFF as well and announce 256 bytes that never follow.
    Bytes b{static_cast<std::uint8_t>(data.size() - 1)};
    b.insert(b.end(), data.begin(), data.end());
    std::uint8_t x = 0;
    // The loop runs over b, not data, so the count byte is part of the checksum. For 1, 2, 3, 4
    // the frame is 03 01 02 03 04 07.
    for (std::uint8_t v : b) x ^= v;
    b.push_back(x);
    return b;
}
// Steps of 7 modulo 256 never repeat within 256 bytes, because 7 is odd, so a shifted or swapped
// byte in a block shows up in a comparison. Seed 0x10 starts 10 17 1E 25.
Bytes pattern(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
    return b;
}
// Copies only the characters; no terminating zero is added.
Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}
// Turns the constant into Bytes, so it can be compared directly with what a port or the model
// returns.
Bytes reset_ack() {
    return Bytes(RESET_UPLOAD_ACK.begin(), RESET_UPLOAD_ACK.end());
}

// A compass in its bootloader (not yet synchronised) on one in-process port, in virtual time.
class BootloaderTest : public SimTest {
  protected:
    BootloaderTest() { model->start_in_bootloader(); }

    // A failed ASSERT leaves only this helper, not the calling test, so after a failed sync the
    // test's later steps still run and fail too.
    void sync() { ASSERT_EQ(exchange({BL_SYNC}), Bytes{ACK}); }
    // A whole Write Memory; returns the answer to the data frame.
    Bytes write_memory(std::uint32_t address, const Bytes& data) {
        // These helpers return a value, which rules out ASSERT. A refused step is recorded as a
        // failure, but the remaining frames are still sent.
        EXPECT_EQ(exchange(command(BL_WRITE_MEMORY)), Bytes{ACK});
        EXPECT_EQ(exchange(address_frame(address)), Bytes{ACK});
        return exchange(data_frame(data));
    }
    // A whole Read Memory; returns what follows the count's acknowledgement.
    Bytes read_memory(std::uint32_t address, std::size_t n) {
        // Any address can be passed here, but n must be 1 to 256 to fit the one-byte count.
        EXPECT_EQ(exchange(command(BL_READ_MEMORY)), Bytes{ACK});
        EXPECT_EQ(exchange(address_frame(address)), Bytes{ACK});
        Bytes reply = exchange(command(static_cast<std::uint8_t>(n - 1)));
        EXPECT_FALSE(reply.empty());
        // A refusal is handed back unchanged, so the caller's comparison shows the NACK. The check
        // for an empty reply also keeps begin() + 1 below within the vector.
        if (reply.empty() || reply[0] != ACK) return reply;
        return Bytes(reply.begin() + 1, reply.end());
    }
    // Looks at the model's flash directly instead of through Read Memory, so writes and read
    // faults can be checked independently of the read command. The range must lie inside the
    // flash; it is not checked here.
    Bytes flash_at(std::uint32_t address, std::size_t n) {
        Bytes f = model->flash();
        auto from = f.begin() + (address - FLASH_BASE);
        return Bytes(from, from + static_cast<std::ptrdiff_t>(n));
    }
};

TEST(CompassRestartTest, AcknowledgedResetRestartsIntoTheBootloaderAfterTheResetDelay) {
    auto model = std::make_shared<CompassModel>();
    VirtualClock clock;
    SimPort port(model, clock, "SIM0", APP_BAUDRATE);
    port.write(frame_bytes(build_reset_upload_packet()));
    EXPECT_EQ(port.read(5), reset_ack());
    EXPECT_EQ(model->mode(), DeviceMode::restarting);
    EXPECT_EQ(model->counters().resets, 1u);

    // While the compass restarts, a sync byte is lost.
    clock.advance(DEFAULT_RESET_DELAY - 0.2);
    // Sent about 0.2 s before the restart ends. The read's time-out uses 0.1 s of that, so the
    // mode check below still falls inside the restart.
    port.write({BL_SYNC});
    EXPECT_TRUE(port.read(1).empty());  // its time-out takes 0.1 s
    EXPECT_EQ(model->mode(clock.now()), DeviceMode::restarting);

    // The host's 4 s countdown is far longer than the restart.
    clock.advance(4.0);
    // No byte has been sent since the clock moved, so the current time is passed in for the mode
    // to be judged by.
    EXPECT_EQ(model->mode(clock.now()), DeviceMode::bootloader);
    EXPECT_FALSE(model->bootloader_synchronised());
    port.write({BL_SYNC});
    EXPECT_EQ(port.read(1), Bytes{ACK});
    EXPECT_TRUE(model->bootloader_synchronised());
    // The request is still remembered in the bootloader; starting the application with Go is what
    // clears it, as the Go test checks.
    EXPECT_TRUE(model->reset_requested());
}

TEST(CompassRestartTest, ResetDelayIsASetting) {
    CompassModel model;
    model.set_reset_delay(2.0);
    // The reset arrives at 10.0 s with a delay of 2.0 s. At 11.9 s the compass is still restarting
    // and drops the sync; at exactly 12.0 s it answers, so the end of the delay already counts as
    // the bootloader.
    EXPECT_EQ(model.receive(frame_bytes(build_reset_upload_packet()), false, 10.0), reset_ack());
    EXPECT_TRUE(model.receive({BL_SYNC}, false, 11.9).empty());
    EXPECT_EQ(model.receive({BL_SYNC}, false, 12.0), Bytes{ACK});
}

TEST_F(BootloaderTest, NoiseBeforeTheSyncIsIgnoredAndTheSyncIsAcknowledged) {
    // None of these bytes is 0x7F, so they neither draw an answer nor synchronise the bootloader,
    // and the real sync afterwards is the only one counted.
    EXPECT_TRUE(exchange({0x00, 0x55, 0xF0}).empty());
    EXPECT_FALSE(model->bootloader_synchronised());
    sync();
    EXPECT_EQ(model->bootloader_counters().syncs, 1u);
}

// Strict speed detection, as on a real STM32: the first byte after a start is the speed measure.
// Anything but 0x7F leaves the bootloader deaf until a power cycle; once synchronised, each
// further 0x7F is answered NACK at once and commands still work.
TEST_F(BootloaderTest, StrictSpeedDetectionLocksOnTheFirstByte) {
    Faults strict;
    strict.strict_speed_detection = true;
    // The switch is set after the bootloader has started but before any byte has arrived, so the
    // next byte is still the one that gets measured.
    model->set_faults(strict);
    // The frame begins with 'G' (0x47), which is enough to lock the detection. The sync and the
    // command that follow are correct and still get no answer.
    EXPECT_TRUE(exchange({'G', 'T', 57, 0, '#', 0}).empty());  // an application frame
    EXPECT_TRUE(model->bootloader_deaf());
    EXPECT_TRUE(exchange({BL_SYNC}).empty());
    EXPECT_TRUE(exchange(command(BL_GET_VERSION)).empty());
    EXPECT_FALSE(model->bootloader_synchronised());

    // The power cycle comes back in the bootloader, since the sync works without another
    // start_in_bootloader(). The strict switch survives it too, as the immediate NACKs below show.
    model->power_cycle();
    EXPECT_FALSE(model->bootloader_deaf());
    sync();
    EXPECT_EQ(exchange({BL_SYNC}), Bytes{NACK});
    EXPECT_EQ(exchange({BL_SYNC}), Bytes{NACK});
    EXPECT_EQ(exchange(command(BL_GET_VERSION)), (Bytes{ACK, 0x22, 0x00, 0x00, ACK}));
}

TEST_F(BootloaderTest, InformationCommandsAnswerAsAnStm32F1MediumDensityPart) {
    sync();
    // Get: N = 7, version 2.2, the seven commands, ACK.
    EXPECT_EQ(exchange(command(BL_GET)),
              (Bytes{ACK, 0x07, 0x22, 0x00, 0x01, 0x02, 0x11, 0x21, 0x31, 0x43, ACK}));
    // Get Version: version and two option bytes.
    EXPECT_EQ(exchange(command(BL_GET_VERSION)), (Bytes{ACK, 0x22, 0x00, 0x00, ACK}));
    // Get ID: N = 1, product ID 0x0410 most significant byte first.
    EXPECT_EQ(exchange(command(BL_GET_ID)), (Bytes{ACK, 0x01, 0x04, 0x10, ACK}));
    // Only the three commands count; the sync has a counter of its own.
    EXPECT_EQ(model->bootloader_counters().commands, 3u);
}

TEST_F(BootloaderTest, WrongComplementsUnknownCommandsAndASecondSyncAreRefused) {
    sync();
    struct Case {
        const char* name;
        Bytes sent;
        Bytes answer;
    };
    // The cases share one session, so their order matters: the first repeated sync leaves a
    // command byte pending, and the second is taken as its complement. The complement of 0x7F is
    // 0x80, so the pair is refused.
    const std::vector<Case> cases = {
        {"complement wrong", {BL_GET, 0x00}, {NACK}},
        {"extended erase is not supported", command(0x44), {NACK}},
        {"write protect is not supported", command(0x63), {NACK}},
        // A sync to a synchronised bootloader is a command byte; the next byte is no complement.
        {"first repeated sync waits for a complement", {BL_SYNC}, {}},
        {"second repeated sync", {BL_SYNC}, {NACK}},
        {"a command still works afterwards", command(BL_GET_VERSION), {ACK, 0x22, 0x00, 0x00, ACK}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(exchange(c.sent), c.answer);
    }
    // Wrong complement, two unsupported commands and the second repeated sync make four. The first
    // repeated sync got no answer, so it adds none.
    EXPECT_EQ(model->bootloader_counters().nacks, 4u);
}

TEST_F(BootloaderTest, WriteMemoryStoresTheBlockAndReadMemorySendsItBack) {
    sync();
    // 256 bytes is the largest block one Write Memory can carry.
    const Bytes block = pattern(256, 3);
    EXPECT_EQ(write_memory(FLASH_BASE, block), Bytes{ACK});
    // This short block starts right behind the first one, so the 7-byte read below can cross from
    // one into the other. That read starts at offset 0xFE, which shows that reads, unlike writes,
    // need no word alignment.
    EXPECT_EQ(write_memory(FLASH_BASE + 0x100, {1, 2, 3, 4}), Bytes{ACK});
    EXPECT_EQ(flash_at(FLASH_BASE, 256), block);
    // The two bytes after the written word are still 0xFF, the erased state, so nothing beyond the
    // block was touched.
    EXPECT_EQ(flash_at(FLASH_BASE + 0x100, 6), (Bytes{1, 2, 3, 4, 0xFF, 0xFF}));
    EXPECT_EQ(model->bootloader_counters().blocks_written, 2u);

    EXPECT_EQ(read_memory(FLASH_BASE, 256), block);
    // The count is N - 1 and its complement: 0xFF 0x00 asks for 256 bytes; an odd size works.
    EXPECT_EQ(read_memory(FLASH_BASE + 0xFE, 7), (Bytes{block[254], block[255], 1, 2, 3, 4, 0xFF}));
    // The last bytes of the flash can be read.
    EXPECT_EQ(read_memory(FLASH_BASE + FLASH_SIZE - 4, 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_F(BootloaderTest, WriteMemoryRefusesBadAddressesSizesChecksumsAndProgrammedFlash) {
    sync();
    // Programs one word for the overwrite case further down. ASSERT is used because that case
    // means nothing if this write fails.
    ASSERT_EQ(write_memory(FLASH_BASE + 0x400, {0x11, 0x22, 0x33, 0x44}), Bytes{ACK});
    const Bytes before = model->flash();

    struct AddressCase {
        const char* name;
        Bytes frame;
    };
    Bytes bad_xor = address_frame(FLASH_BASE);
    // Index 4 is the checksum byte. The address itself stays valid, so the checksum is the only
    // reason to refuse the frame.
    bad_xor[4] ^= 0x01;
    const std::vector<AddressCase> address_cases = {
        {"address checksum wrong", bad_xor},
        {"address not word-aligned", address_frame(FLASH_BASE + 2)},
        {"address below the flash", address_frame(FLASH_BASE - 4)},
        {"address past the flash", address_frame(FLASH_BASE + FLASH_SIZE)},
        {"address in RAM", address_frame(0x20000000)},
    };
    // These are refused at the address step, before any data is sent. The next round starts with a
    // new command, so a NACK must have ended the old one.
    for (const auto& c : address_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(exchange(command(BL_WRITE_MEMORY)), Bytes{ACK});
        EXPECT_EQ(exchange(c.frame), Bytes{NACK});
    }

    struct DataCase {
        const char* name;
        std::uint32_t address;
        Bytes frame;
    };
    Bytes bad_sum = data_frame(pattern(8, 1));
    bad_sum.back() ^= 0x80;
    // The addresses here pass their own check, so each refusal comes from the data frame. The
    // block at the end has 4 bytes inside the flash and 4 past it; the overwrite differs from the
    // programmed word only in its last byte, 0x45 for 0x44.
    const std::vector<DataCase> data_cases = {
        {"data checksum wrong", FLASH_BASE, bad_sum},
        {"length not a multiple of 4", FLASH_BASE, data_frame(pattern(6, 1))},
        {"block runs past the end of the flash", FLASH_BASE + FLASH_SIZE - 4,
         data_frame(pattern(8, 1))},
        {"different data over programmed flash", FLASH_BASE + 0x400,
         data_frame({0x11, 0x22, 0x33, 0x45})},
    };
    for (const auto& c : data_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(exchange(command(BL_WRITE_MEMORY)), Bytes{ACK});
        EXPECT_EQ(exchange(address_frame(c.address)), Bytes{ACK});
        EXPECT_EQ(exchange(c.frame), Bytes{NACK});
    }
    // Comparing the whole flash also catches a partial write, such as the 4 bytes of the
    // overrunning block that would have fitted.
    EXPECT_EQ(model->flash(), before);
    // After each refusal the bootloader waits for the next command.
    EXPECT_EQ(exchange(command(BL_GET_ID)), (Bytes{ACK, 0x01, 0x04, 0x10, ACK}));
}

TEST_F(BootloaderTest, ReadMemoryRefusesBadCountsAndAddresses) {
    sync();
    struct Case {
        const char* name;
        std::uint32_t address;
        Bytes count;
        bool address_ok;
    };
    // The complement of 0xFF is 0x00, so FF 01 is wrong. The second case asks for 256 bytes with
    // only 128 left and is refused as a whole, not answered with a shorter read.
    const std::vector<Case> cases = {
        {"count complement wrong", FLASH_BASE, {0xFF, 0x01}, true},
        {"range past the end of the flash", FLASH_BASE + FLASH_SIZE - 128, command(0xFF), true},
        {"address outside the flash", 0x1FFFF000, command(0x0F), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(exchange(command(BL_READ_MEMORY)), Bytes{ACK});
        // A refused address ends the command, so no count may follow; it would be taken as the
        // start of a new command.
        if (!c.address_ok) {
            EXPECT_EQ(exchange(address_frame(c.address)), Bytes{NACK});
            continue;
        }
        EXPECT_EQ(exchange(address_frame(c.address)), Bytes{ACK});
        EXPECT_EQ(exchange(c.count), Bytes{NACK});
    }
}

TEST_F(BootloaderTest, GlobalEraseAndPageListEraseClearOnlyWhatTheySay) {
    sync();
    // Marks the start of pages 0 to 3, so the erased pages 1 and 3 each have a programmed
    // neighbour that must survive.
    for (std::uint32_t page = 0; page < 4; ++page)
        ASSERT_EQ(write_memory(FLASH_BASE + page * FLASH_PAGE_SIZE, pattern(8, 0x10)), Bytes{ACK});

    // Pages 1 and 3: N = 1, the page numbers, and the XOR of N and the pages.
    EXPECT_EQ(exchange(command(BL_ERASE)), Bytes{ACK});
    // N is the number of pages minus one. The checksum works out as 01 ^ 01 ^ 03 = 03.
    EXPECT_EQ(exchange({0x01, 0x01, 0x03, 0x01 ^ 0x01 ^ 0x03}), Bytes{ACK});
    EXPECT_EQ(flash_at(FLASH_BASE, 8), pattern(8, 0x10));
    EXPECT_EQ(flash_at(FLASH_BASE + FLASH_PAGE_SIZE, 8), Bytes(8, 0xFF));
    EXPECT_EQ(flash_at(FLASH_BASE + 2 * FLASH_PAGE_SIZE, 8), pattern(8, 0x10));
    EXPECT_EQ(flash_at(FLASH_BASE + 3 * FLASH_PAGE_SIZE, 8), Bytes(8, 0xFF));

    // Refused: a wrong page-list checksum, a page past the 128 of the flash, 0xFF not followed
    // by 0x00. Nothing is erased.
    const std::vector<Bytes> refused = {{0x00, 0x02, 0x03}, {0x00, 0x80, 0x80}, {0xFF, 0xFF}};
    // The first frame names page 2 with checksum 03 where 00 ^ 02 = 02 is right. The second has a
    // correct checksum but names page 128, while the pages run from 0 to 127.
    for (const auto& frame : refused) {
        EXPECT_EQ(exchange(command(BL_ERASE)), Bytes{ACK});
        EXPECT_EQ(exchange(frame), Bytes{NACK});
    }
    // Page 2 is the one the frame with the wrong checksum named, so its data shows that the
    // refusal came before any erasing.
    EXPECT_EQ(flash_at(FLASH_BASE + 2 * FLASH_PAGE_SIZE, 8), pattern(8, 0x10));

    // The last page can be erased by number.
    EXPECT_EQ(exchange(command(BL_ERASE)), Bytes{ACK});
    EXPECT_EQ(exchange({0x00, 0x7F, 0x7F}), Bytes{ACK});

    // Global: 0xFF 0x00 erases everything.
    EXPECT_EQ(exchange(command(BL_ERASE)), Bytes{ACK});
    EXPECT_EQ(exchange({0xFF, 0x00}), Bytes{ACK});
    EXPECT_EQ(model->flash(), Bytes(FLASH_SIZE, 0xFF));
    // The page list, the last page and the global erase count; the three refused frames do not.
    EXPECT_EQ(model->bootloader_counters().erases, 3u);
}

// The switch for an update that resets the compass's data: only a global erase clears the
// settings and the GPS area, the firmware version stays; without the switch the EEPROM is kept.
TEST_F(BootloaderTest, EraseClearsDataSwitchClearsTheEepromOnAGlobalEraseOnly) {
    // Gives each cell a value that depends on its address, modulo 256: address 100 would get 301 -
    // 256 = 45. The two version cells are skipped so that their original values can be checked at
    // the end.
    auto fill = [&] {
        for (std::uint16_t a = 0; a < EEPROM_SIZE; ++a)
            if (a != FIRMWARE_MAJOR_ADDRESS && a != FIRMWARE_MINOR_ADDRESS)
                model->poke(a, static_cast<std::uint8_t>(a * 3 + 1));
    };
    // Must use the same formula and skip the same two cells as fill, or it would report a change
    // that never happened.
    auto eeprom_kept = [&] {
        for (std::uint16_t a = 0; a < EEPROM_SIZE; ++a)
            if (a != FIRMWARE_MAJOR_ADDRESS && a != FIRMWARE_MINOR_ADDRESS &&
                model->peek(a) != static_cast<std::uint8_t>(a * 3 + 1))
                return false;
        return true;
    };
    const std::uint8_t major = model->peek(FIRMWARE_MAJOR_ADDRESS);
    const std::uint8_t minor = model->peek(FIRMWARE_MINOR_ADDRESS);
    fill();
    sync();
    const Bytes global_erase = {0xFF, 0x00};

    // Without the switch a global erase touches the flash only.
    EXPECT_EQ(exchange(command(BL_ERASE)), Bytes{ACK});
    EXPECT_EQ(exchange(global_erase), Bytes{ACK});
    EXPECT_TRUE(eeprom_kept());

    Faults faults;
    faults.erase_clears_data = true;
    // Changing the switches does not end the session: the commands below work without a new sync.
    model->set_faults(faults);
    // A page-list erase and a refused global erase leave the data.
    EXPECT_EQ(exchange(command(BL_ERASE)), Bytes{ACK});
    EXPECT_EQ(exchange({0x00, 0x05, 0x05}), Bytes{ACK});
    EXPECT_EQ(exchange(command(BL_ERASE)), Bytes{ACK});
    EXPECT_EQ(exchange({0xFF, 0xFF}), Bytes{NACK});
    EXPECT_TRUE(eeprom_kept());

    EXPECT_EQ(exchange(command(BL_ERASE)), Bytes{ACK});
    EXPECT_EQ(exchange(global_erase), Bytes{ACK});
    // Cleared EEPROM cells read 0, unlike erased flash, which reads 0xFF. ASSERT stops at the
    // first wrong address instead of reporting every cell.
    for (std::uint16_t a = 0; a < EEPROM_SIZE; ++a) {
        if (a == FIRMWARE_MAJOR_ADDRESS || a == FIRMWARE_MINOR_ADDRESS) continue;
        ASSERT_EQ(model->peek(a), 0) << "address " << a;
    }
    EXPECT_EQ(model->peek(FIRMWARE_MAJOR_ADDRESS), major);
    EXPECT_EQ(model->peek(FIRMWARE_MINOR_ADDRESS), minor);
    // One global erase without the switch and one with it. The page-list erase and the refused
    // frame are not counted here.
    EXPECT_EQ(model->bootloader_counters().global_erases, 2u);
}

TEST_F(BootloaderTest, GoStartsTheApplicationWhichAnnouncesTheFlashedVersion) {
    sync();
    Bytes image = cat(pattern(64, 0x20), text("..VersionNumber=02.07.."));
    // The pattern and the text make 87 bytes. Padding to 128 gives a multiple of 4, which Write
    // Memory requires, and still fits in one block.
    image.resize(128, 0x00);
    ASSERT_EQ(write_memory(FLASH_BASE, image), Bytes{ACK});

    EXPECT_EQ(exchange(command(BL_GO)), Bytes{ACK});
    EXPECT_EQ(exchange(address_frame(FLASH_BASE)), Bytes{ACK});
    EXPECT_EQ(model->mode(), DeviceMode::starting);
    // The exchange's read took 0.1 s: the application is not up yet, and the frame is lost.
    EXPECT_TRUE(exchange(frame_bytes(build_read_packet(FIRMWARE_MAJOR_ADDRESS))).empty());

    // Waits the full start delay again on top of the time already spent, so the application is
    // certainly up for the next read.
    clock.advance(DEFAULT_START_DELAY);
    EXPECT_EQ(exchange(frame_bytes(build_read_packet(FIRMWARE_MAJOR_ADDRESS))),
              (Bytes{'v', 'a', 2, 0x00, '*'}));
    // Starting the application put the version found in the flash into the EEPROM: "02.07" gives
    // major 2, read over the wire above, and minor 7 here.
    EXPECT_EQ(model->peek(FIRMWARE_MINOR_ADDRESS), 7);
    EXPECT_EQ(model->mode(), DeviceMode::application);
    EXPECT_FALSE(model->reset_requested());
    EXPECT_EQ(model->counters().starts, 1u);
}

TEST_F(BootloaderTest, GoRefusesAddressesOutsideTheFlash) {
    sync();
    EXPECT_EQ(exchange(command(BL_GO)), Bytes{ACK});
    // The frame's checksum is correct, so the address alone causes the refusal, and the compass
    // must stay in its bootloader.
    EXPECT_EQ(exchange(address_frame(0x20000000)), Bytes{NACK});
    EXPECT_EQ(model->mode(), DeviceMode::bootloader);
}

TEST(CompassStartTest, ImageWithoutAVersionKeepsTheOldOneAndErasedFlashRunsNothing) {
    struct Case {
        const char* name;
        Bytes image;
        DeviceMode mode;
        std::uint8_t major;
    };
    // Major version 1 is what a new model starts with. It stays in all three cases, since none of
    // the images holds a readable version.
    const std::vector<Case> cases = {
        {"no marker", Bytes(64, 0x00), DeviceMode::application, 1},
        {"marker without a version", text("VersionNumber=ab.cd"), DeviceMode::application, 1},
        {"erased flash", {}, DeviceMode::halted, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CompassModel model;
        model.set_flash(c.image);
        model.start_in_bootloader();
        // Sync, Go command and address go in as one run of 8 bytes. The model works through them
        // in order and answers each of the three steps with its own ACK.
        Bytes go = cat(cat({BL_SYNC}, command(BL_GO)), address_frame(FLASH_BASE));
        EXPECT_EQ(model.receive(go, false, 0.0), (Bytes{ACK, ACK, ACK}));
        // The bytes arrived at 0.0 s, so this asks for the mode at the exact moment the start
        // delay ends, which already counts as started.
        EXPECT_EQ(model.mode(DEFAULT_START_DELAY), c.mode);
        EXPECT_EQ(model.peek(FIRMWARE_MAJOR_ADDRESS), c.major);
        Bytes probe = frame_bytes(build_read_packet(FIRMWARE_MAJOR_ADDRESS));
        // A running application answers the read; a halted compass stays silent. The reply must
        // therefore be empty exactly when the mode is halted.
        EXPECT_EQ(model.receive(probe, false, 1.0).empty(), c.mode == DeviceMode::halted);
    }
}

TEST(FlashedVersionTest, FindsTheVersionAfterTheMarker) {
    struct Case {
        std::string image;
        std::optional<std::pair<std::uint8_t, std::uint8_t>> version;
    };
    // Both numbers are decimal, may have leading zeros and end at the first other character, so
    // "3.1b" gives 3.1. Each must fit in a byte, hence 255 passes and 256 does not. A missing
    // minor number, a space after the equals sign or an incomplete marker means no version.
    const std::vector<Case> cases = {
        {"xxVersionNumber=02.15yy", std::make_pair(2, 15)},
        {"VersionNumber=1.5", std::make_pair(1, 5)},
        {"VersionNumber=255.9", std::make_pair(255, 9)},
        {"VersionNumber=3.1b", std::make_pair(3, 1)},
        {"VersionNumber=256.1", std::nullopt},
        {"VersionNumber=02", std::nullopt},
        {"VersionNumber= 1.05", std::nullopt},
        {"Version=02.15", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        EXPECT_EQ(find_flashed_version(text(c.image)), c.version);
    }
}

TEST(BootloaderSpeedTest, SyncsAtTheHostsSpeedAndIgnoresBytesAtAnotherSpeed) {
    auto model = std::make_shared<CompassModel>();
    model->start_in_bootloader();
    VirtualClock clock;
    SimPort fast(model, clock, "SIM0", 115200);
    fast.write({BL_SYNC});
    EXPECT_EQ(fast.read(1), Bytes{ACK});
    fast.write(command(BL_GET_ID));
    EXPECT_EQ(fast.read(5), (Bytes{ACK, 0x01, 0x04, 0x10, ACK}));
    // Closed first, so that the same virtual port can be opened again at another speed.
    fast.close();

    SimPort slow(model, clock, "SIM0", 57600);
    // The bootloader is still synchronised from the 115200 session, where this same command was
    // answered. The silence here is therefore due to the speed alone.
    slow.write(command(BL_GET_ID));
    EXPECT_TRUE(slow.read(5).empty());
}

TEST_F(BootloaderTest, WriteDataFaultRefusesOnceOrAlways) {
    Faults faults;
    // The key is the address of the block and the value is how many writes to refuse. Each refusal
    // uses one up, while FAULT_ALWAYS never runs out.
    faults.nack_write_data[FLASH_BASE] = 1;
    faults.nack_write_data[FLASH_BASE + 0x100] = FAULT_ALWAYS;
    model->set_faults(faults);
    sync();
    // write_memory also checks the ACKs for the command and the address, so the refusal comes at
    // the data step.
    EXPECT_EQ(write_memory(FLASH_BASE, pattern(256, 1)), Bytes{NACK});
    EXPECT_EQ(flash_at(FLASH_BASE, 4), Bytes(4, 0xFF));
    EXPECT_EQ(write_memory(FLASH_BASE, pattern(256, 1)), Bytes{ACK});
    // The used-up entry stays in the map with a count of 0; at() would throw if it had been
    // removed.
    EXPECT_EQ(model->faults().nack_write_data.at(FLASH_BASE), 0u);
    for (int attempt = 0; attempt < 3; ++attempt)
        EXPECT_EQ(write_memory(FLASH_BASE + 0x100, pattern(4, 1)), Bytes{NACK});
    EXPECT_EQ(flash_at(FLASH_BASE + 0x100, 4), Bytes(4, 0xFF));
}

TEST_F(BootloaderTest, WrongFlashByteAndShortReadFaultsAffectOnlyReads) {
    sync();
    ASSERT_EQ(write_memory(FLASH_BASE, pattern(256, 9)), Bytes{ACK});
    Faults faults;
    // The pattern's byte 5 is 9 + 35 = 44 (0x2C), so a 0x00 there is a visible change.
    faults.wrong_flash_byte[FLASH_BASE + 5] = 0x00;
    faults.short_read[FLASH_BASE + 0x100] = 200;
    model->set_faults(faults);

    Bytes expected = pattern(256, 9);
    expected[5] = 0x00;
    EXPECT_EQ(read_memory(FLASH_BASE, 256), expected);
    // The stored flash is unchanged; the wrong byte appears only in the answer to the read.
    EXPECT_EQ(flash_at(FLASH_BASE, 256), pattern(256, 9));
    // 200 data bytes arrive instead of 256, after the ACK that read_memory strips. They are 0xFF
    // because this block was never written.
    EXPECT_EQ(read_memory(FLASH_BASE + 0x100, 256), Bytes(200, 0xFF));
}

TEST(CompassResetFaultTest, MissingShortOrWrongResetAcknowledgement) {
    struct Case {
        const char* name;
        Faults faults;
        Bytes reply;
        DeviceMode mode;
    };
    // no_reset_ack suppresses the restart along with the answer, while reset_reply only replaces
    // the bytes sent and the compass still restarts.
    Faults none;
    none.no_reset_ack = true;
    Faults short_ack;
    short_ack.reset_reply = Bytes{'r', 0x52, 0x44};
    Faults wrong_ack;
    wrong_ack.reset_reply = Bytes{'r', 0x52, 0x44, 0x58, '*'};
    const std::vector<Case> cases = {
        {"no acknowledgement, no restart", none, {}, DeviceMode::application},
        {"short acknowledgement", short_ack, {'r', 0x52, 0x44}, DeviceMode::restarting},
        {"wrong acknowledgement", wrong_ack, {'r', 0x52, 0x44, 0x58, '*'}, DeviceMode::restarting},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CompassModel model;
        model.set_faults(c.faults);
        EXPECT_EQ(model.receive(frame_bytes(build_reset_upload_packet()), false, 0.0), c.reply);
        EXPECT_EQ(model.mode(), c.mode);
    }
}

TEST_F(BootloaderTest, LinkVanishesAfterItsByteCountInTheBootloaderToo) {
    sync();
    Faults faults;
    faults.vanish_after_bytes = 4;
    model->set_faults(faults);
    EXPECT_EQ(exchange(command(BL_WRITE_MEMORY)), Bytes{ACK});
    // Uses the port directly because the write itself does not fail when the link goes; the loss
    // is reported as an Error by the next read.
    port.write(address_frame(FLASH_BASE));  // the third byte is the last that arrives
    EXPECT_TRUE(model->vanished());
    EXPECT_THROW(port.read(1), Error);
}

TEST_F(BootloaderTest, SilentBootloaderAnswersNothing) {
    Faults faults;
    faults.silent = true;
    model->set_faults(faults);
    EXPECT_TRUE(exchange({BL_SYNC}).empty());
    model->set_faults(Faults{});
    // The ACK also proves that the silent bootloader did not synchronise on the earlier 0x7F. Had
    // it done so, this one would be taken as a command byte and get no answer.
    sync();
}

#if defined(Q47_SIM_PATH) && !defined(_WIN32)

// The program in real time on its pty: the whole normal path with short restart delays, the flash
// given with --flash-in, and Go bringing back the application with the flashed version.
TEST(SimProgramBootloaderTest, ResetSyncGoAndTheFlashedVersionOnThePty) {
    const std::string flash_in =
        (std::filesystem::path(::testing::TempDir()) / "q47simbl_flash_in.bin").string();
    write_image_file(flash_in, sample_firmware_image(5, 6, 1024), "test flash");
    test::SimProcess sim(Q47_SIM_PATH,
                         {"--flash-in", flash_in, "--reset-delay", "0.1", "--start-delay", "0.1"});
    auto port = open_os_port(sim.pty(), PortSettings{});
    // A real port may deliver an answer in pieces, so this keeps reading until n bytes are there.
    // After 20 tries it returns what it has, so a missing answer fails the comparison instead of
    // hanging the test.
    auto exchange = [&port](const Bytes& request, std::size_t n) {
        port->write(request);
        Bytes got;
        for (int i = 0; i < 20 && got.size() < n; ++i) {
            Bytes more = port->read(n - got.size());
            got.insert(got.end(), more.begin(), more.end());
        }
        return got;
    };
    EXPECT_EQ(exchange(frame_bytes(build_reset_upload_packet()), 5), reset_ack());
    // Real time passes here: the sleep must outlast the 0.1 s reset delay, because a sync sent
    // during the restart is lost.
    steady_clock().sleep(0.3);
    EXPECT_EQ(exchange({BL_SYNC}, 1), Bytes{ACK});
    EXPECT_EQ(exchange(command(BL_GET_ID), 5), (Bytes{ACK, 0x01, 0x04, 0x10, ACK}));
    // The address follows at once, without waiting for the command's ACK, so both ACKs are
    // collected together.
    EXPECT_EQ(exchange(cat(command(BL_GO), address_frame(FLASH_BASE)), 2), (Bytes{ACK, ACK}));
    steady_clock().sleep(0.3);
    // The raw port is closed before the pty is opened a second time for the Link.
    port->close();

    Log log;
    OsPortFacility facility;
    Link link(facility, steady_clock(), log);
    link.set_ser(std::shared_ptr<SerialPort>(open_os_port(sim.pty(), PortSettings{})));
    // The version is now read through the host's own Link code, not with hand-built frames. 5 and
    // 6 are the numbers given to the sample image, so they came from the file passed with
    // --flash-in.
    EXPECT_EQ(read_byte(link, FIRMWARE_MAJOR_ADDRESS), 5);
    EXPECT_EQ(read_byte(link, FIRMWARE_MINOR_ADDRESS), 6);
    link.close_serial_safely();
    EXPECT_EQ(sim.stop(), 0);
    std::remove(flash_in.c_str());
}

TEST(SimProgramBootloaderTest, NoResetAckOptionLeavesTheApplicationRunning) {
    test::SimProcess sim(Q47_SIM_PATH, {"--no-reset-ack"});
    auto port = open_os_port(sim.pty(), PortSettings{});
    port->write(frame_bytes(build_reset_upload_packet()));
    // Nothing may arrive, so this read runs into its time-out.
    EXPECT_TRUE(port->read(5).empty());
    port->write(frame_bytes(build_read_packet(FIRMWARE_MAJOR_ADDRESS)));
    // No wait is needed before this read, because the application never stopped. It still reports
    // major version 1, the model's initial value.
    EXPECT_EQ(port->read(5), (Bytes{'v', 'a', 1, 0x00, '*'}));
    port->close();
}

#endif

}  // namespace
}  // namespace q47::sim
