// The firmware file (.vff): the size and signature tests, the unscrambling of the groups into the
// firmware image, and the search for the version text inside the image. Everything here is a pure
// function of the file's bytes; only parse_firmware_file_info touches the file system, to read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "link/bytes.h"

namespace q47 {

inline constexpr std::size_t FIRMWARE_FILE_MAX_SIZE = 512000;  // bytes, not 512 KiB
inline constexpr std::size_t FIRMWARE_FILE_MIN_SIZE = 30;      // the header and one group
inline constexpr std::size_t FIRMWARE_KEY_OFFSET = 18;
inline constexpr std::size_t FIRMWARE_KEY_LENGTH = 8;
inline constexpr std::size_t FIRMWARE_GROUPS_OFFSET = 26;
inline constexpr std::size_t FIRMWARE_GROUP_SIZE = 4;
inline constexpr const char* FIRMWARE_UNKNOWN_VERSION = "??.??";
inline constexpr const char* FIRMWARE_NOT_STARTABLE =
    "This firmware file holds no program the compass can start";

// Where the compass's microcontroller (an STM32F10x) finds the program it starts: the vector table
// at the start of flash holds the initial stack pointer, which must lie in RAM, and the reset
// handler's address, which must be a Thumb address (odd) inside the programmed image.
inline constexpr std::uint32_t FIRMWARE_STACK_LOWEST = 0x20000004;
inline constexpr std::uint32_t FIRMWARE_STACK_HIGHEST = 0x20020000;

struct FirmwareFileInfo {
    std::string version;        // at most five characters, or "??.??"
    std::size_t file_size = 0;  // the whole file, header included
    Bytes image;                // one byte per whole group, 1 to 127,993 bytes
};

// Tests and unscrambles a firmware file held in memory. Fails with Error carrying the user-visible
// reason ("File is too large. ...", "Firmware file is too short.", "... is not genuine.",
// "... is damaged."), in that order of testing.
FirmwareFileInfo parse_firmware_bytes(const Bytes& file);

// Reads the file (UTF-8 path; a regular file, at most one byte past the size limit, so a huge or
// endless input is never read whole), parses it and checks that the compass could start its
// image (check_firmware_startable). A file that cannot be read fails with the operating system's
// text, a path that is no regular file with "{path} is not a regular file".
FirmwareFileInfo parse_firmware_file_info(const std::string& path);

// Fails with FIRMWARE_NOT_STARTABLE unless the image begins with a vector table the compass can
// start from: an initial stack pointer that is a multiple of 4 from FIRMWARE_STACK_LOWEST to
// FIRMWARE_STACK_HIGHEST, and an odd reset vector whose address lies inside the image as it is
// programmed from the start of flash. An image shorter than the two words fails too. Erasing the
// flash for an image that cannot start would leave the compass without a working program.
void check_firmware_startable(const Bytes& image);

// The version text found in an image: after the "VersionNumber=" marker, else the leftmost
// "dd.dd", else "??.??". Control characters in the text after the marker come out as '?'. Never
// fails.
std::string extract_firmware_version(const Bytes& image);

}  // namespace q47
