// The GPS file (.q4g): exactly 651 bytes, the magic "Q47DPV-V01" followed by the GPS memory image.
// Reading checks the size before the magic; saving replaces the file atomically (a temporary file
// beside it, flushed, then renamed over it), so a full disk or a crash never destroys the old file.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "gps/gps_image.h"
#include "link/bytes.h"
#include "link/file_io.h"

namespace q47 {

inline constexpr std::array<std::uint8_t, 10> GPS_HEADER{'Q', '4', '7', 'D', 'P',
                                                         'V', '-', 'V', '0', '1'};
inline constexpr std::size_t GPS_FILE_SIZE = GPS_HEADER.size() + GPS_SIZE;  // 651

// GPS_HEADER followed by the 641 image bytes.
Bytes gps_file_bytes(const GpsImage& image);
// The image in a file's bytes. Fails with "Incorrect file size. Q47 DPV GPS files are 651 bytes."
// or "Incorrect file. No GPS data found." (size tested first).
GpsImage parse_gps_file(const Bytes& file);
// The same test for an upload, where one message covers both faults: "Incorrect .q4g file".
GpsImage parse_gps_upload_file(const Bytes& file);

// The same tests on a file on disk (a file that cannot be read fails with the system's text).
GpsImage read_gps_file(const std::string& path);
GpsImage read_gps_upload_file(const std::string& path);
// Saves GPS_HEADER and the image atomically (write_file_atomically; input_path: the file the image
// came from, which must not be the one replaced).
void save_gps_file(const std::string& path, const GpsImage& image,
                   const std::string& input_path = {});

}  // namespace q47
