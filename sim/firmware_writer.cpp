// Firmware file writing: the scrambling a reader undoes, group by group.
#include "sim/firmware_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "link/error.h"
#include "sim/image_files.h"

namespace q47::sim {

namespace {

// A small reproducible generator for filler bytes (a 32-bit xorshift).
class Filler {
  public:
    // Xorshift maps a state of zero to zero, so a zero seed would give nothing but zero bytes; it
    // is swapped for a fixed nonzero constant.
    explicit Filler(std::uint32_t seed) : state_(seed ? seed : 0x9E3779B9u) {}
    std::uint8_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return static_cast<std::uint8_t>(state_ >> 24);
    }

  private:
    std::uint32_t state_;
};

// Stores the low byte first: 0x20005000 becomes 00 50 00 20. There is no range check, so the
// caller must leave four bytes from `at` inside the image.
void put_le32(Bytes& image, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) image[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

// The order of the bytes does not matter and equal pairs cancel out. The default key bytes run
// through 0x13, 0x24, 0xE4, 0x3A, 0x78, 0xE1, 0xEE to 0xE8.
std::uint8_t firmware_key(const std::array<std::uint8_t, FIRMWARE_KEY_BYTES>& key_bytes) {
    std::uint8_t key = 0;
    for (std::uint8_t b : key_bytes) key ^= b;
    return key;
}

Bytes build_firmware_file(const Bytes& image, const FirmwareFileOptions& options) {
    if (image.empty() || image.size() > FIRMWARE_IMAGE_MAX)
        throw Error("A firmware image has 1 to " + std::to_string(FIRMWARE_IMAGE_MAX) +
                    " bytes, not " + std::to_string(image.size()));
    // The largest image, 127993 bytes, gives 26 + 511972 = 511998 bytes, so it still takes a tail
    // of 2 but not of 3.
    const std::size_t size =
        FIRMWARE_HEADER_SIZE + image.size() * FIRMWARE_GROUP_SIZE + options.tail;
    if (options.tail > 3 || size > FIRMWARE_FILE_MAX)
        throw Error("A firmware file tail has 0 to 3 bytes and the file at most " +
                    std::to_string(FIRMWARE_FILE_MAX) + " bytes");

    Bytes file;
    file.reserve(size);
    file.insert(file.end(), FIRMWARE_SIGNATURE, FIRMWARE_SIGNATURE + FIRMWARE_SIGNATURE_SIZE);
    file.insert(file.end(), options.key_bytes.begin(), options.key_bytes.end());
    const std::uint8_t key = firmware_key(options.key_bytes);
    Filler filler(options.filler_seed);
    for (std::uint8_t byte : image) {
        const std::uint8_t scrambled = byte ^ key;
        // The two draws are separate statements to fix their order, which keeps the file
        // reproducible for a seed. The fourth byte makes the XOR of the whole group zero.
        const std::uint8_t first = filler.next();
        const std::uint8_t second = filler.next();
        file.insert(file.end(), {scrambled, first, second,
                                 static_cast<std::uint8_t>(scrambled ^ first ^ second)});
    }
    for (std::size_t i = 0; i < options.tail; ++i) file.push_back(filler.next());
    return file;
}

void write_firmware_file(const std::string& path, const Bytes& image,
                         const FirmwareFileOptions& options) {
    write_image_file(path, build_firmware_file(image, options), "firmware file");
}

Bytes sample_firmware_image(unsigned major, unsigned minor, std::size_t size) {
    if (major > 99 || minor > 99)
        throw Error("A sample firmware version has two numbers of 0 to 99, not " +
                    std::to_string(major) + "." + std::to_string(minor));
    if (size < 64 || size > FIRMWARE_IMAGE_MAX)
        throw Error("A sample firmware image has 64 to " + std::to_string(FIRMWARE_IMAGE_MAX) +
                    " bytes, not " + std::to_string(size));
    Bytes image(size);
    // As minor stays below 100, each version gets its own seed, and the 1 keeps 00.00 off zero:
    // 01.06 gives 107.
    Filler filler(major * 100 + minor + 1);
    std::generate(image.begin(), image.end(), [&filler] { return filler.next(); });
    // The vector table: initial stack pointer at the top of 20 KiB of RAM, then the reset handler
    // (odd: Thumb code) after the table, inside the image.
    put_le32(image, 0, 0x20005000);
    // The handler sits at offset 0x100 only if the image reaches that far; a smaller one has it at
    // offset 8, right after these two words.
    put_le32(image, 4, size > 0x100 ? 0x08000101 : 0x08000009);
    char version[32];
    std::snprintf(version, sizeof version, "VersionNumber=%02u.%02u", major, minor);
    // A NUL on both sides, as the text stands in a C string table of the firmware.
    const std::size_t at = std::min<std::size_t>(size / 2, size - std::strlen(version) - 2);
    // The text has 19 characters, so in the smallest image, 64 bytes, it starts at 32 with the
    // NULs at 31 and 51, clear of the vector table.
    image[at - 1] = 0x00;
    std::memcpy(image.data() + at, version, std::strlen(version));
    image[at + std::strlen(version)] = 0x00;
    return image;
}

}  // namespace q47::sim
