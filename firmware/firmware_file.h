// The firmware file (.vff): the size and signature tests, the unscrambling of the groups into the
// firmware image, and the search for the version text inside the image. Everything here is a pure
// function of the file's bytes; only parse_firmware_file_info touches the file system, to read it.
#pragma once

#include <cstddef>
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

struct FirmwareFileInfo {
    std::string version;        // at most five characters, or "??.??"
    std::size_t file_size = 0;  // the whole file, header included
    Bytes image;                // one byte per whole group, 1 to 127,993 bytes
};

// Tests and unscrambles a firmware file held in memory. Fails with Error carrying the user-visible
// reason ("File is too large. ...", "Firmware file is too short.", "... is not genuine.",
// "... is damaged."), in that order of testing.
FirmwareFileInfo parse_firmware_bytes(const Bytes& file);

// Reads the file whole (UTF-8 path) and parses it. A file that cannot be read fails with the
// operating system's text.
FirmwareFileInfo parse_firmware_file_info(const std::string& path);

// The version text found in an image: after the "VersionNumber=" marker, else the leftmost
// "dd.dd", else "??.??". Never fails.
std::string extract_firmware_version(const Bytes& image);

}  // namespace q47
