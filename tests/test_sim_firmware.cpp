// The firmware file writer used by tests and the demo: its output checked byte by byte against the
// file format (signature letters, key bytes, 4-byte groups, tail), read back by a small reference
// reader that follows the format's reading rules, the size limits, the sample image with its
// version text, and the program's two writing options.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "link/error.h"
#include "sim/bootloader_model.h"
#include "sim/firmware_writer.h"
#include "sim/image_files.h"
#ifndef _WIN32
#include "process_helpers.h"
#endif

namespace q47::sim {
namespace {

// The reading rules of the format, written out independently of the writer: size limits, the
// ten tested signature letters, the key as the XOR of bytes 18-25, one image byte per whole group
// whose check byte matches, the tail ignored. No value for a file a reader refuses.
std::optional<Bytes> reference_read(const Bytes& file) {
    // The size test comes first because the fixed offsets below, up to byte 25, are read
    // unchecked. The least size of 30 is 18 letters, 8 key bytes and one 4-byte group, so an
    // accepted file yields at least one image byte.
    if (file.size() > 512000 || file.size() < 30) return std::nullopt;
    // Offsets into "VelkorFirmwareFile". The other eight letters go unexamined here, so a file
    // wrong only at offset 1, say, still reads; the comparison of all 18 letters in the one-byte
    // test covers those.
    const std::pair<std::size_t, char> letters[] = {{0, 'V'},  {2, 'l'}, {3, 'k'},  {5, 'r'},
                                                    {7, 'i'},  {8, 'r'}, {11, 'a'}, {14, 'F'},
                                                    {15, 'i'}, {16, 'l'}};
    for (auto [at, letter] : letters)
        if (file[at] != static_cast<std::uint8_t>(letter)) return std::nullopt;
    std::uint8_t key = 0;
    for (std::size_t i = 18; i < 26; ++i) key ^= file[i];
    Bytes image;
    // The bound asks for the group's last byte, so one to three leftover bytes end the loop. With
    // 33 bytes the group at 26 is read (29 < 33) and the next, at 30, is not (33 < 33 fails).
    for (std::size_t at = 26; at + 3 < file.size(); at += 4) {
        if ((file[at] ^ file[at + 1] ^ file[at + 2]) != file[at + 3]) return std::nullopt;
        image.push_back(file[at] ^ key);
    }
    return image;
}

using Version = std::pair<std::uint8_t, std::uint8_t>;

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

TEST(FirmwareWriterTest, OneByteImageGivesTheThirtyByteLayout) {
    FirmwareFileOptions options;
    // Each byte sets a different bit, so a key byte skipped or counted twice would change the
    // result from 0xFF.
    options.key_bytes = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};  // key 0xFF
    const Bytes file = build_firmware_file({0x3C}, options);
    ASSERT_EQ(file.size(), 30u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 18), text("VelkorFirmwareFile"));
    EXPECT_EQ(Bytes(file.begin() + 18, file.begin() + 26),
              Bytes(options.key_bytes.begin(), options.key_bytes.end()));
    EXPECT_EQ(firmware_key(options.key_bytes), 0xFF);
    EXPECT_EQ(file[26], 0x3C ^ 0xFF);  // the scrambled byte
    // The two filler bytes have no expected value of their own; only their XOR with the scrambled
    // byte is fixed.
    EXPECT_EQ(file[29], file[26] ^ file[27] ^ file[28]);
    EXPECT_EQ(reference_read(file), (Bytes{0x3C}));
}

TEST(FirmwareWriterTest, EveryGroupHoldsTheScrambledByteFillersAndCheck) {
    Bytes image(1000);
    // 13 is odd, so i * 13 modulo 256 takes every byte value once in 256 steps, and 1000 bytes
    // cover them all.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 13);
    const FirmwareFileOptions options;
    const std::uint8_t key = firmware_key(options.key_bytes);
    const Bytes file = build_firmware_file(image, options);
    ASSERT_EQ(file.size(), 26 + 4 * image.size());
    bool fillers_vary = false;
    for (std::size_t i = 0; i < image.size(); ++i) {
        const std::size_t at = 26 + 4 * i;
        EXPECT_EQ(file[at] ^ key, image[i]) << i;
        EXPECT_EQ(file[at + 3], file[at] ^ file[at + 1] ^ file[at + 2]) << i;
        // One group whose first filler differs from that of group 0 is enough; a writer that
        // repeats a constant filler leaves the flag false.
        if (file[at + 1] != file[26 + 1]) fillers_vary = true;
    }
    EXPECT_TRUE(fillers_vary);
    EXPECT_EQ(reference_read(file), image);
}

TEST(FirmwareWriterTest, KeysFillersAndTailsVaryTheFileButNotTheImage) {
    const Bytes image = sample_firmware_image(2, 15, 300);
    struct Case {
        const char* name;
        FirmwareFileOptions options;
    };
    FirmwareFileOptions zero_key;
    // Equal bytes cancel in pairs under XOR, which gives key 0x00 although no key byte is zero.
    zero_key.key_bytes = {0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x44, 0x44};
    FirmwareFileOptions other_seed;
    other_seed.filler_seed = 77;
    FirmwareFileOptions tail3;
    tail3.tail = 3;
    const Case cases[] = {{"default", {}},
                          {"key 0x00", zero_key},
                          {"filler seed", other_seed},
                          {"three tail bytes", tail3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = build_firmware_file(image, c.options);
        EXPECT_EQ(file.size(), 26 + 4 * image.size() + c.options.tail);
        EXPECT_EQ(reference_read(file), image);
    }
    // Key 0x00 leaves the image bytes as they are in the groups.
    const Bytes plain = build_firmware_file(image, zero_key);
    EXPECT_EQ(plain[26], image[0]);
    // Only the seed differs from the defaults here, so the seed alone must change the file.
    EXPECT_NE(build_firmware_file(image, other_seed), build_firmware_file(image));
}

TEST(FirmwareWriterTest, ImageSizesOutsideWhatAFileCanHoldAreRefused) {
    EXPECT_THROW(build_firmware_file({}), Error);
    const Bytes largest(FIRMWARE_IMAGE_MAX, 0xAB);
    // (512000 - 26) / 4 rounds down to 127993. Those groups end at 26 + 4 * 127993 = 511998, which
    // leaves room for two tail bytes; a third would make 512001.
    EXPECT_EQ(FIRMWARE_IMAGE_MAX, 127993u);
    FirmwareFileOptions tail2;
    tail2.tail = 2;
    const Bytes file = build_firmware_file(largest, tail2);
    EXPECT_EQ(file.size(), 512000u);  // the largest file a reader accepts
    EXPECT_EQ(reference_read(file), largest);
    FirmwareFileOptions tail3;
    tail3.tail = 3;
    EXPECT_THROW(build_firmware_file(largest, tail3), Error);
    EXPECT_THROW(build_firmware_file(Bytes(FIRMWARE_IMAGE_MAX + 1, 0)), Error);
    FirmwareFileOptions tail4;
    tail4.tail = 4;
    // A reader would take four tail bytes for another group. The one-byte image keeps the size
    // limit out of this case.
    EXPECT_THROW(build_firmware_file({1}, tail4), Error);
}

TEST(SampleFirmwareTest, CarriesItsVersionTextAndAVectorTable) {
    const Bytes image = sample_firmware_image(2, 1, 4096);
    ASSERT_EQ(image.size(), 4096u);
    EXPECT_EQ(find_flashed_version(image), Version(2, 1));
    const std::string as_text(image.begin(), image.end());
    // The length of 21 counts both NULs around the 19 characters. Without it the string would end
    // at the first NUL, and an empty string is found in any text.
    EXPECT_NE(as_text.find(std::string("\0VersionNumber=02.01\0", 21)), std::string::npos);
    // Two little-endian words: the initial stack pointer 0x20005000, then the reset address
    // 0x08000101, whose low bit marks Thumb code.
    EXPECT_EQ(Bytes(image.begin(), image.begin() + 8),
              (Bytes{0x00, 0x50, 0x00, 0x20, 0x01, 0x01, 0x00, 0x08}));
    EXPECT_EQ(sample_firmware_image(2, 1, 4096), image);  // reproducible
    // 64 bytes is the smallest size accepted here, as 63 is refused below.
    EXPECT_EQ(find_flashed_version(sample_firmware_image(0, 9, 64)), Version(0, 9));
    EXPECT_THROW(sample_firmware_image(100, 0), Error);
    EXPECT_THROW(sample_firmware_image(1, 0, 63), Error);
}

#if defined(Q47_SIM_PATH) && !defined(_WIN32)

std::string temp_path(const std::string& name) {
    return (std::filesystem::path(::testing::TempDir()) / ("q47simfw_" + name)).string();
}

TEST(SimProgramFirmwareTest, WritesSampleAndGivenImagesAsFirmwareFiles) {
    const std::string sample = temp_path("sample.vff"), raw = temp_path("raw.bin"),
                      written = temp_path("written.vff");
    auto result = test::run_process({Q47_SIM_PATH, "--write-sample-firmware", sample, "--version",
                                     "03.12", "--sample-size", "2048"},
                                    10.0);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "Wrote " + sample + " (2048 image bytes, version 03.12)\n");
    auto image = reference_read(read_image_file(sample, FIRMWARE_FILE_MAX, "test file"));
    // Stops the test on a refused file, since the next line dereferences the optional.
    ASSERT_TRUE(image);
    EXPECT_EQ(*image, sample_firmware_image(3, 12, 2048));

    // An arbitrary image without version text, ending in a zero byte that must survive the round
    // trip.
    const Bytes given = {0xDE, 0xAD, 0xBE, 0xEF, 0x00};
    write_image_file(raw, given, "test image");
    result = test::run_process({Q47_SIM_PATH, "--write-firmware", raw, written}, 10.0);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    // An empty optional compares unequal to the bytes, so a refused file fails here too.
    EXPECT_EQ(reference_read(read_image_file(written, FIRMWARE_FILE_MAX, "test file")), given);
    for (const auto& p : {sample, raw, written}) std::remove(p.c_str());
}

#endif

}  // namespace
}  // namespace q47::sim
