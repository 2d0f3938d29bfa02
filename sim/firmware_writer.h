// Writes scrambled firmware files (.vff) for tests and the demo; the desktop app and the CLI only
// ever read them. A file is the 18-byte signature "VelkorFirmwareFile", eight key bytes whose XOR
// is the key, then one 4-byte group per image byte: the byte XOR the key, two filler bytes, and
// the XOR of those three. Reading such a file back gives exactly the image.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "link/bytes.h"

namespace q47::sim {

inline constexpr char FIRMWARE_SIGNATURE[] = "VelkorFirmwareFile";
inline constexpr std::size_t FIRMWARE_SIGNATURE_SIZE = 18;
inline constexpr std::size_t FIRMWARE_KEY_BYTES = 8;
inline constexpr std::size_t FIRMWARE_HEADER_SIZE = FIRMWARE_SIGNATURE_SIZE + FIRMWARE_KEY_BYTES;
inline constexpr std::size_t FIRMWARE_GROUP_SIZE = 4;
inline constexpr std::size_t FIRMWARE_FILE_MAX = 512000;
// The largest image a file of FIRMWARE_FILE_MAX bytes holds.
inline constexpr std::size_t FIRMWARE_IMAGE_MAX =
    (FIRMWARE_FILE_MAX - FIRMWARE_HEADER_SIZE) / FIRMWARE_GROUP_SIZE;

struct FirmwareFileOptions {
    // Any values; the key is their XOR (0x5A for these).
    std::array<std::uint8_t, FIRMWARE_KEY_BYTES> key_bytes{0x13, 0x37, 0xC0, 0xDE,
                                                           0x42, 0x99, 0x0F, 0x06};
    std::uint32_t filler_seed = 1;  // the filler bytes come from this seed, reproducibly
    std::size_t tail = 0;           // 0-3 bytes after the last group, which readers ignore
};

// The XOR of the key bytes.
std::uint8_t firmware_key(const std::array<std::uint8_t, FIRMWARE_KEY_BYTES>& key_bytes);

// The file's bytes for an image of 1 to FIRMWARE_IMAGE_MAX bytes; other sizes (and a tail over 3
// or one that would push the file past FIRMWARE_FILE_MAX) raise q47::Error.
Bytes build_firmware_file(const Bytes& image, const FirmwareFileOptions& options = {});
// build_firmware_file written to `path`; failures raise q47::Error.
void write_firmware_file(const std::string& path, const Bytes& image,
                         const FirmwareFileOptions& options = {});

// A stand-in firmware image: a plausible vector table (stack pointer in RAM, reset handler in
// flash), reproducible filler, and the text "VersionNumber=MM.mm" (two digits each) that the
// version search of the app and the virtual compass both find. major and minor are 0-99; the
// size is at least 64 and at most FIRMWARE_IMAGE_MAX, else q47::Error.
Bytes sample_firmware_image(unsigned major, unsigned minor, std::size_t size = 16384);

}  // namespace q47::sim
