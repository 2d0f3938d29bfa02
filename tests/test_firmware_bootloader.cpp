// The AN3155 client against the firmware test compass in virtual time: blocks, filled images and
// progress for the edge sizes, the retry of a NACKed block, three failed attempts, stray bytes,
// short and wrong read-backs, and the failures of unanswered commands and addresses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/bootloader.h"
#include "firmware_fixture.h"
#include "link/error.h"

namespace q47::test {
namespace {

// Adds nothing to the fixture and only names the group. GoogleTest builds a new fixture object per
// test, so a test starts from the fixture's own setup and must connect or synchronise for itself.
class Bootloader : public FirmwareFixture {};

// Turns an Error into its text so a test can compare the exact message. The fixed "(no error)"
// marks a normal return, so an unexpected success shows up as a mismatch. Exceptions of other
// types are not caught here and fail the test.
std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.what();
    }
    return "(no error)";
}

TEST_F(Bootloader, ProgramsAndVerifiesImagesOfTheEdgeSizes) {
    // `filled` is `size` rounded up to a multiple of four, so 1 becomes 4 and 257 becomes 260,
    // while 256 stays as it is. `blocks` holds the start addresses in the order they are written.
    struct Case {
        std::size_t size, filled;
        std::vector<std::uint32_t> blocks;
        std::vector<int> upload, verify;
    };
    // The upload reports 10 once ahead of the per-block values; the verify has no such first step.
    // In the two-block case 256 of 260 bytes are verified after the first block, which is 98.46
    // percent and is reported as 98.
    const Case cases[] = {
        {1, 4, {0x08000000}, {10, 100}, {100}},
        {256, 256, {0x08000000}, {10, 100}, {100}},
        {257, 260, {0x08000000, 0x08000100}, {10, 98, 100}, {98, 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        *device = FakeStm32(clock);
        // The device has just been replaced by a new one, so it has to be brought into its
        // bootloader and synchronised again before it takes commands.
        in_synced_bootloader();
        // The comparisons below are exact, so whatever earlier cases or the sync recorded has to
        // go first.
        upload_progress.clear();
        verify_progress.clear();
        events_seen.clear();

        const Bytes image = image_of(c.size);
        const Bytes filled = firmware_upload_chunks(link, image, events);
        // This must stop the test on a mismatch: a shorter result would put `filled.begin() +
        // c.size` past the end in the padding check.
        ASSERT_EQ(filled.size(), c.filled);
        EXPECT_TRUE(std::equal(image.begin(), image.end(), filled.begin()));
        EXPECT_TRUE(
            std::all_of(filled.begin() + c.size, filled.end(), [](auto b) { return b == 0; }));
        // The verify gets the filled image, not the original, so the zero padding is compared with
        // the flash as well.
        firmware_verify_chunks(link, filled, events);

        EXPECT_EQ(device->written, c.blocks);
        EXPECT_EQ(upload_progress, c.upload);
        EXPECT_EQ(verify_progress, c.verify);
        EXPECT_TRUE(std::equal(filled.begin(), filled.end(), device->flash().begin()));
        const std::string last = "Verifying firmware... " + std::to_string(c.filled) + "/" +
                                 std::to_string(c.filled) + " bytes";
        EXPECT_EQ(events_seen.back(), "status: " + last);
        EXPECT_TRUE(logged(last));  // shown and logged
    }
}

TEST_F(Bootloader, OneByteImageIsOneFourByteBlockAndAWholeBlockIsReadBack) {
    in_synced_bootloader();
    const Bytes filled = firmware_upload_chunks(link, {0xA7}, events);
    firmware_verify_chunks(link, filled, events);
    const auto& f = device->frames;
    // Erase, then the write: command, address, data frame N-1 = 3, the bytes, their XOR with 3.
    ASSERT_GE(f.size(), 8u);
    // A command goes out with its complement: 0x43 ^ 0xFF = 0xBC. The same holds for 31 CE and 11
    // EE below.
    EXPECT_EQ(f[0], (Bytes{0x43, 0xBC}));
    EXPECT_EQ(f[1], (Bytes{0xFF, 0x00}));
    EXPECT_EQ(f[2], (Bytes{0x31, 0xCE}));
    // The address is sent high byte first, followed by the XOR of its four bytes, here 0x08.
    EXPECT_EQ(f[3], (Bytes{0x08, 0x00, 0x00, 0x00, 0x08}));
    EXPECT_EQ(f[4], (Bytes{0x03, 0xA7, 0x00, 0x00, 0x00, 0x03 ^ 0xA7}));
    EXPECT_EQ(f[5], (Bytes{0x11, 0xEE}));
    EXPECT_EQ(f[6], (Bytes{0x08, 0x00, 0x00, 0x00, 0x08}));
    // The read length is also sent as N-1 with its complement, so 0xFF asks for 256 bytes although
    // the filled image has only four.
    EXPECT_EQ(f[7], (Bytes{0xFF, 0x00}));
    EXPECT_TRUE(logged("Bootloader TX: 03 A7 00 00 00 A4"));
    EXPECT_TRUE(logged("Programming block at 0x08000000, attempt 1"));
}

TEST_F(Bootloader, LargestImageTakesFiveHundredBlocks) {
    in_synced_bootloader();
    // 127993 is filled up to 127996 = 499 * 256 + 252, so the 500th block is a short one starting
    // at offset 127744.
    const Bytes image = image_of(127993);
    const Bytes filled = firmware_upload_chunks(link, image, events);
    EXPECT_EQ(filled.size(), 127996u);
    firmware_verify_chunks(link, filled, events);
    ASSERT_EQ(device->written.size(), 500u);
    EXPECT_EQ(device->written.back(), 0x08000000u + 499 * 256);
    // One value comes before the blocks and one follows for every block, which makes 501; the
    // verify has just the 500.
    EXPECT_EQ(upload_progress.size(), 501u);
    EXPECT_EQ(upload_progress.front(), 10);
    EXPECT_EQ(upload_progress.back(), 100);
    EXPECT_TRUE(std::is_sorted(upload_progress.begin(), upload_progress.end()));
    EXPECT_EQ(verify_progress.size(), 500u);
    EXPECT_EQ(verify_progress.back(), 100);
    EXPECT_TRUE(std::equal(filled.begin(), filled.end(), device->flash().begin()));
    EXPECT_EQ(device->flash()[127996], 0xFF);  // erased flash beyond the image stays erased
    EXPECT_EQ(events_seen.back(), "status: Verifying firmware... 127996/127996 bytes");
}

TEST_F(Bootloader, NackedBlockIsRetriedWithItsLogLine) {
    in_synced_bootloader();
    // The count is the number of refusals for that address, so the second attempt goes through.
    device->faults.nack_write_data[0x08000000] = 1;
    const Bytes filled = firmware_upload_chunks(link, image_of(300), events);
    // The refused attempt leaves no entry in `written`; the first block appears once.
    EXPECT_EQ(device->written, (std::vector<std::uint32_t>{0x08000000, 0x08000100}));
    const long first = index_of("Programming block at 0x08000000, attempt 1");
    const long retry = index_of(
        "Block write retry needed at 0x08000000: Program bytes not acknowledged at 0x08000000");
    const long second = index_of("Programming block at 0x08000000, attempt 2");
    // With `first` known not to be negative, the two strict comparisons below also rule out a
    // negative index for the later lines.
    ASSERT_GE(first, 0);
    EXPECT_LT(first, retry);
    EXPECT_LT(retry, second);
    EXPECT_FALSE(logged("Programming block at 0x08000100, attempt 2"));
    EXPECT_NO_THROW(firmware_verify_chunks(link, filled, events));
}

TEST_F(Bootloader, ThreeFailedAttemptsEndTheUpload) {
    in_synced_bootloader();
    // The third of four blocks is refused for good, so the test can show both that the earlier
    // blocks stay written and that the fourth is never begun.
    device->faults.nack_write_data[0x08000200] = sim::FAULT_ALWAYS;
    const std::string error =
        error_of([&] { firmware_upload_chunks(link, image_of(1024), events); });
    EXPECT_EQ(error, "Failed to program block at 0x08000200 after retries");
    EXPECT_EQ(device->written, (std::vector<std::uint32_t>{0x08000000, 0x08000100}));
    EXPECT_EQ(count_logged_prefix("Programming block at 0x08000200, attempt"), 3);
    // The retry line is logged after the last attempt too, although no further attempt follows it.
    EXPECT_EQ(count_logged_prefix("Block write retry needed at 0x08000200: "), 3);
    EXPECT_EQ(count_logged_prefix("Programming block at 0x08000300"), 0);
    // A failed upload must not start the half-written program: no go address was received and the
    // device still waits in its bootloader.
    EXPECT_FALSE(device->go_address.has_value());
    EXPECT_EQ(device->mode, FakeStm32::Mode::bootloader);
}

TEST_F(Bootloader, PortFailureDuringABlockIsRetried) {
    in_synced_bootloader();
    // The link hands out the general port type; the cast reaches the fake's `fail_writes` switch
    // and gives null for another kind of port.
    auto port = std::dynamic_pointer_cast<FakeStm32Port>(link.ser());
    ASSERT_TRUE(port);
    // The port refuses the writes of the first attempt at the first block, then works again.
    log.set_listener([&](const std::string& line) {
        // The attempt line is logged before the block's bytes are sent, so a switch flipped from
        // the listener already hits that attempt. The retry line comes before attempt 2 and turns
        // it back.
        if (line.find("Programming block at 0x08000000, attempt 1") != std::string::npos)
            port->fail_writes = true;
        if (line.find("Block write retry needed") != std::string::npos) port->fail_writes = false;
    });
    firmware_upload_chunks(link, image_of(8), events);
    EXPECT_TRUE(logged("Block write retry needed at 0x08000000: Write timeout"));
    EXPECT_TRUE(logged("Programming block at 0x08000000, attempt 2"));
    EXPECT_EQ(device->written, (std::vector<std::uint32_t>{0x08000000}));
}

TEST_F(Bootloader, StrayBytesBeforeTheAckAreLoggedAndSkipped) {
    in_synced_bootloader();
    // Neither byte is an ACK (0x79) or a NACK (0x1F), so neither may end the wait.
    device->stray_before_ack = {0x00, 0x55};
    EXPECT_NO_THROW(bootloader_send_command(link, 0x43));
    const auto m = messages();
    // Guards `m.end() - 4` below; only the last four lines count, as the sync has logged lines of
    // its own.
    ASSERT_GE(m.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(m.end() - 4, m.end()),
              (std::vector<std::string>{"Bootloader TX: 43 BC", "Bootloader RX: 0x00",
                                        "Bootloader RX: 0x55", "Bootloader RX: 0x79"}));
}

TEST_F(Bootloader, ShortReadBackFailsAfterItsTimeOut) {
    // With 512 bytes the first of two blocks comes short. With 4 bytes the 200 received would
    // cover the image, yet the read still fails because a whole block was requested.
    for (std::size_t size : {512u, 4u}) {
        SCOPED_TRACE(size);
        *device = FakeStm32(clock);
        in_synced_bootloader();
        const Bytes filled = firmware_upload_chunks(link, image_of(size), events);
        device->faults.short_read[0x08000000] = 200;
        const double start = clock.now();
        EXPECT_EQ(error_of([&] { firmware_verify_chunks(link, filled, events); }),
                  "Expected 256 bytes, received 200 bytes");
        // The clock is virtual: the missing 56 bytes are awaited for about 3 s before the read
        // gives up.
        EXPECT_GE(clock.now() - start, 3.0);
        EXPECT_LT(clock.now() - start, 3.3);
    }
}

TEST_F(Bootloader, WrongReadBackByteIsADifference) {
    in_synced_bootloader();
    const Bytes filled = firmware_upload_chunks(link, image_of(600), events);
    // Offset 599 is the last byte of the image and lies in the third block, at 599 - 512 = 87. XOR
    // with 0xFF guarantees a different value.
    device->faults.wrong_flash_byte[0x08000000 + 599] = filled[599] ^ 0xFF;
    EXPECT_EQ(error_of([&] { firmware_verify_chunks(link, filled, events); }),
              "The uploaded program does not match the firmware.");
    // A difference beyond the filled image (the rest of the last block) does not count.
    device->faults.wrong_flash_byte.clear();
    // Offset 700 is read back with that same third block, which spans 512 to 767, but lies beyond
    // the 600 bytes to compare.
    device->faults.wrong_flash_byte[0x08000000 + 700] = 0x00;
    EXPECT_NO_THROW(firmware_verify_chunks(link, filled, events));
}

TEST_F(Bootloader, UnansweredCommandAddressEraseAndReadRequestFailWithTheirTexts) {
    // The application firmware ignores bootloader bytes: the command goes unanswered for 1.5 s.
    connect();
    double start = clock.now();
    EXPECT_EQ(error_of([&] { firmware_upload_chunks(link, image_of(4), events); }),
              "Bootloader command 0x43 not acknowledged");
    EXPECT_GE(clock.now() - start, 1.5);
    EXPECT_LT(clock.now() - start, 1.7);

    // Leaves the application firmware, so the failures from here on are NACKs from a listening
    // bootloader rather than silence.
    in_synced_bootloader();
    EXPECT_EQ(error_of([&] { bootloader_go(link, 0x20000000); }),
              "Address 0x20000000 not acknowledged");
    EXPECT_TRUE(logged("Bootloader TX: 20 00 00 00 20"));
    EXPECT_TRUE(logged("Bootloader RX: 0x1F"));

    // Read-back of a block past the flash: the address is refused.
    EXPECT_EQ(error_of([&] { firmware_verify_chunks(link, Bytes(FLASH_SIZE + 4, 0xFF), events); }),
              "Address 0x08020000 not acknowledged");
}

// The global erase of a whole flash takes seconds on the device: its ACK is awaited 5.0 s, not the
// 1.5 s of the other commands. An ACK after 3 s programs the image; one that comes after the 5 s
// fails the upload with the erase's own message.
TEST_F(Bootloader, TheEraseIsAwaitedFiveSeconds) {
    in_synced_bootloader();
    // Chosen between the two limits: longer than the 1.5 s of other commands, shorter than the 5.0
    // s for the erase.
    device->erase_seconds = 3.0;
    double start = clock.now();
    EXPECT_NO_THROW(firmware_upload_chunks(link, image_of(8), events));
    EXPECT_GE(clock.now() - start, 3.0);
    EXPECT_EQ(device->written, std::vector<std::uint32_t>{0x08000000});

    device->erase_seconds = 5.2;
    // Drops the block written by the first upload, so the final check speaks for the second one
    // alone.
    device->written.clear();
    start = clock.now();
    EXPECT_EQ(error_of([&] { firmware_upload_chunks(link, image_of(8), events); }),
              "Flash erase command not acknowledged");
    EXPECT_GE(clock.now() - start, 5.0);
    EXPECT_TRUE(device->written.empty());  // nothing is programmed after a failed erase
}

TEST_F(Bootloader, ARefusedReadRequestFailsTheVerifyWithItsAddress) {
    in_synced_bootloader();
    const Bytes filled = firmware_upload_chunks(link, image_of(600), events);
    // The read command and address are still accepted; the refusal comes at the byte count, which
    // has its own message.
    device->refuse_read_count = true;
    EXPECT_EQ(error_of([&] { firmware_verify_chunks(link, filled, events); }),
              "Verify request not acknowledged at 0x08000000");
}

TEST_F(Bootloader, NackEndsAWaitAtOnceAndTheTimeOutIsKept) {
    in_synced_bootloader();
    double start = clock.now();
    // The valid complement of 0x31 would be 0xCE.
    bootloader_send(link, {0x31, 0x31});  // a bad complement: NACK
    // A NACK and a time-out both return false; only the elapsed time tells them apart.
    EXPECT_FALSE(bootloader_wait_ack(link, 1.0));
    EXPECT_LT(clock.now() - start, 0.01);
    start = clock.now();
    EXPECT_FALSE(bootloader_wait_ack(link, 1.0));  // nothing comes
    EXPECT_GE(clock.now() - start, 1.0);
    EXPECT_LT(clock.now() - start, 1.11);
}

TEST_F(Bootloader, ClosedPortFails) {
    // No test step has connected the link, so the send has to throw instead of dropping the byte.
    EXPECT_EQ(error_of([&] { bootloader_send(link, {0x7F}); }), "Serial port is not open");
}

}  // namespace
}  // namespace q47::test
