// The three GPS transfers on a Link: the download of the whole image with one dump request, the
// upload of a file's image byte by byte, and the write of one slot with read-back. They are the
// bodies of the desktop app's workers and of the CLI's gps commands. Each exchange takes the
// link's port lock, so they never interleave with another worker's frames. The two log lines that
// belong to the transfers themselves are written to the link's log; everything a caller shows is
// handed to it through results, errors and the progress callback.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "gps/gps_image.h"
#include "link/bytes.h"
#include "link/error.h"
#include "link/link.h"

namespace q47 {

inline constexpr std::size_t GPS_REPLY_SIZE = 645;  // 640 data, 'd', 's', check, check, '*'
inline constexpr double GPS_DOWNLOAD_DEADLINE = 3.0;
inline constexpr std::size_t GPS_DOWNLOAD_READ_SIZE = 1024;
inline constexpr double GPS_DOWNLOAD_IDLE_PAUSE = 0.005;
inline constexpr double GPS_UPLOAD_BLOCK_PAUSE = 0.01;  // after every 64 bytes
inline constexpr std::size_t GPS_UPLOAD_BLOCK = 64;
inline constexpr std::size_t GPS_UPLOAD_PROGRESS_STEP = 32;
inline constexpr double GPS_SLOT_READBACK_PAUSE = 0.08;
inline constexpr double GPS_SLOT_BYTE_PAUSE = 0.02;

// The compass answered, but not as the transfer needs: a refused dump reply, a missing write
// acknowledgement during the upload, a slot that read back wrong. Port failures stay plain Errors,
// so a caller can tell "the compass said no" from "the link broke" (the CLI's exit codes do).
class GpsRefused : public Error {
  public:
    using Error::Error;
};

// The accepted image in the collected bytes: at least 645 bytes, 'd' 's' at 640-641, '*' at 644,
// bytes 642 and 643 both the XOR of bytes 0-639. Fails with GpsRefused("Compass not responding").
GpsImage parse_gps_response(const Bytes& collected);

// Discards input, writes the dump request directly and collects for up to 3.0 s, logs
// "GPS download raw bytes received: {n}", then accepts or refuses. Port failures propagate.
GpsImage gps_download_from_compass(Link& link);

// Called with done = 0 before the first byte, then at done = 1, every multiple of 32, and 641.
using GpsUploadProgress = std::function<void(std::size_t done, std::size_t total)>;
// "Uploading GPS file to compass... {done}/{total}"
std::string gps_upload_status_text(std::size_t done, std::size_t total);
// done * 100 / total, the fraction dropped.
int gps_upload_percent(std::size_t done, std::size_t total);

// Logs "GPS upload started: 641 bytes from {path}", then writes every byte with the fast write to
// GPS_START + offset, pausing after every 64 bytes. A missing acknowledgement ends it at once with
// GpsRefused("No write acknowledgement at 0x{address}"); the bytes before it stay written.
void gps_upload_file_to_compass(Link& link, const GpsImage& data, const std::string& path,
                                const GpsUploadProgress& progress);

// Writes the slot's 32 bytes of `copy`, each read back, to GPS_START + 32 * slot + i. After all
// 32, if any read-back differed or gave no value, fails with
// GpsRefused("GPS slot write mismatch in {n} byte(s); first at 0x{address}"). Never writes
// another slot or the check byte.
void gps_write_selected_slot(Link& link, const GpsImage& copy, int slot);

}  // namespace q47
