// Testing and unscrambling a firmware file, and finding its version text.
#include "firmware/firmware_file.h"

#include <algorithm>
#include <array>
#include <utility>

#include "firmware/bootloader.h"
#include "link/error.h"
#include "link/file_io.h"
#include "link/text.h"
#include "link/utf8.h"

namespace q47 {

namespace {

// The ten tested signature positions and their letters; the others are free.
constexpr std::array<std::pair<std::size_t, char>, 10> SIGNATURE{{{0, 'V'},
                                                                  {2, 'l'},
                                                                  {3, 'k'},
                                                                  {5, 'r'},
                                                                  {7, 'i'},
                                                                  {8, 'r'},
                                                                  {11, 'a'},
                                                                  {14, 'F'},
                                                                  {15, 'i'},
                                                                  {16, 'l'}}};

constexpr std::string_view VERSION_MARKER = "VersionNumber=";
constexpr std::size_t VERSION_LENGTH = 5;

bool is_digit(std::uint8_t c) {
    return c >= '0' && c <= '9';
}

// The caller must make sure that at + 3 is inside data, as nothing is checked here. Bytes 00 50 00
// 20 give 0x20005000. Each byte is widened before its shift, so a high bit in the last one cannot
// land in the sign of an int.
std::uint32_t little_endian_word(const Bytes& data, std::size_t at) {
    return static_cast<std::uint32_t>(data[at]) | static_cast<std::uint32_t>(data[at + 1]) << 8 |
           static_cast<std::uint32_t>(data[at + 2]) << 16 |
           static_cast<std::uint32_t>(data[at + 3]) << 24;
}

}  // namespace

// Works on bytes in memory and does not ask whether the image could start;
// parse_firmware_file_info adds that test. The size limits come first because the signature and
// key reads below index the file directly.
FirmwareFileInfo parse_firmware_bytes(const Bytes& file) {
    const std::size_t size = file.size();
    if (size > FIRMWARE_FILE_MAX_SIZE)
        throw Error("File is too large. It must be smaller than 512kB.");
    if (size < FIRMWARE_FILE_MIN_SIZE) throw Error("Firmware file is too short.");
    for (const auto& [offset, letter] : SIGNATURE)
        if (file[offset] != static_cast<std::uint8_t>(letter))
            throw Error("Q47 DPV firmware file is not genuine.");

    // The key is a single byte, the XOR of all the key bytes, and the same value unscrambles the
    // whole image.
    std::uint8_t key = 0;
    for (std::size_t i = 0; i < FIRMWARE_KEY_LENGTH; ++i) key ^= file[FIRMWARE_KEY_OFFSET + i];

    FirmwareFileInfo info;
    info.file_size = size;
    info.image.reserve((size - FIRMWARE_GROUPS_OFFSET) / FIRMWARE_GROUP_SIZE);
    // Each group yields one image byte: its first byte is the scrambled data, the next two count
    // only towards the check, and the fourth must be the XOR of those three. For 12 34 56 70 the
    // check holds (12 ^ 34 ^ 56 = 70), and with key 5A the image byte is 48. The bound at + 3 <
    // size leaves a cut-off last group unread.
    for (std::size_t at = FIRMWARE_GROUPS_OFFSET; at + 3 < size; at += FIRMWARE_GROUP_SIZE) {
        const std::uint8_t scrambled = file[at];
        if ((scrambled ^ file[at + 1] ^ file[at + 2]) != file[at + 3])
            throw Error("Q47 DPV firmware file is damaged.");
        info.image.push_back(scrambled ^ key);
    }
    info.version = extract_firmware_version(info.image);
    return info;
}

FirmwareFileInfo parse_firmware_file_info(const std::string& path) {
    // One byte past the limit is enough to refuse a longer file with the size message.
    FirmwareFileInfo info = parse_firmware_bytes(read_file_head(path, FIRMWARE_FILE_MAX_SIZE + 1));
    check_firmware_startable(info.image);
    return info;
}

// A Cortex-M image begins with its initial stack pointer and then the address of its reset
// handler, so eight bytes are the least that can be judged.
void check_firmware_startable(const Bytes& image) {
    if (image.size() < 8) throw Error(FIRMWARE_NOT_STARTABLE);
    const std::uint32_t stack = little_endian_word(image, 0);
    const std::uint32_t reset = little_endian_word(image, 4);
    const bool stack_in_ram =
        stack % 4 == 0 && stack >= FIRMWARE_STACK_LOWEST && stack <= FIRMWARE_STACK_HIGHEST;
    // Bit 0 of the reset word marks Thumb code and is not part of the address: 0x08000101 means a
    // handler at 0x08000100, offset 0x100 in the image. The lower bound is tested before the
    // subtraction, which would otherwise wrap around.
    const std::uint32_t handler = reset & ~std::uint32_t{1};
    const bool reset_in_image =
        (reset & 1) == 1 && handler >= BOOTLOADER_BASE && handler - BOOTLOADER_BASE < image.size();
    if (!stack_in_ram || !reset_in_image) throw Error(FIRMWARE_NOT_STARTABLE);
}

// Expects the unscrambled image. Text after the marker wins; without a marker, or when nothing is
// left of its text, the first digit pattern such as 02.15 anywhere in the image is taken.
std::string extract_firmware_version(const Bytes& image) {
    auto marker =
        std::search(image.begin(), image.end(), VERSION_MARKER.begin(), VERSION_MARKER.end());
    if (marker != image.end()) {
        auto from = marker + static_cast<std::ptrdiff_t>(VERSION_MARKER.size());
        // Near the end of the image the text is clipped to the bytes that remain.
        auto to = image.end() - from > static_cast<std::ptrdiff_t>(VERSION_LENGTH)
                      ? from + VERSION_LENGTH
                      : image.end();
        std::string text;
        for (auto it = from; it != to; ++it)
            if (*it < 0x80) text.push_back(static_cast<char>(*it));
        text = std::string(trim(text, [](char c) { return c == '\0' || c == ' '; }));
        text = std::string(trim(text, is_version_space));
        // The text is shown in the window, on terminals and in the log.
        if (!text.empty()) return printable_text(text);
    }
    // Adding to i, rather than subtracting from the size, keeps the bound right for an image
    // shorter than five bytes: the loop then does not run.
    for (std::size_t i = 0; i + VERSION_LENGTH <= image.size(); ++i) {
        if (is_digit(image[i]) && is_digit(image[i + 1]) && image[i + 2] == '.' &&
            is_digit(image[i + 3]) && is_digit(image[i + 4]))
            return std::string(image.begin() + static_cast<std::ptrdiff_t>(i),
                               image.begin() + static_cast<std::ptrdiff_t>(i + VERSION_LENGTH));
    }
    return FIRMWARE_UNKNOWN_VERSION;
}

}  // namespace q47
