// The three GPS transfers on a Link: the download of the whole image with one dump request, the
// upload of a file's image (only the bytes the compass does not already hold, then checked with
// a second dump), and the write of one slot's changed bytes with read-back. They are the bodies
// of the desktop app's workers and of the CLI's gps commands. Each exchange takes the link's port
// lock, so they never interleave with another worker's frames. The log lines that belong to the
// transfers themselves are written to the link's log; everything a caller shows is handed to it
// through results, errors and the progress callback.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gps/gps_image.h"
#include "link/bytes.h"
#include "link/error.h"
#include "link/link.h"
#include "link/port_errors.h"

namespace q47 {

inline constexpr std::size_t GPS_REPLY_SIZE = 645;  // 640 data, 'd', 's', check, check, '*'
inline constexpr double GPS_DOWNLOAD_DEADLINE = 3.0;
inline constexpr std::size_t GPS_DOWNLOAD_READ_SIZE = 1024;
inline constexpr double GPS_DOWNLOAD_IDLE_PAUSE = 0.005;
inline constexpr double GPS_UPLOAD_BLOCK_PAUSE = 0.01;  // after every 64 bytes written
inline constexpr std::size_t GPS_UPLOAD_BLOCK = 64;
inline constexpr std::size_t GPS_UPLOAD_PROGRESS_STEP = 32;
inline constexpr double GPS_SLOT_READBACK_PAUSE = 0.08;
inline constexpr double GPS_SLOT_BYTE_PAUSE = 0.02;
// Between the write and the read-back of a byte that the upload's verify found wrong.
inline constexpr double GPS_VERIFY_REWRITE_PAUSE = 0.08;

// The accepted image in the collected bytes: at least 645 bytes, 'd' 's' at 640-641, '*' at 644,
// bytes 642 and 643 both the XOR of bytes 0-639. Fails with CompassRefused("Compass not
// responding").
GpsImage parse_gps_response(const Bytes& collected);

// Discards input, writes the dump request directly and collects for up to 3.0 s, logs
// "GPS download raw bytes received: {n}", then accepts or refuses. Port failures propagate.
GpsImage gps_download_from_compass(Link& link);

// Called with done = 0 before the first byte, then at done = 1, every multiple of 32, and the
// last; total is the number of bytes the upload writes.
using GpsUploadProgress = std::function<void(std::size_t done, std::size_t total)>;
// "Uploading GPS file to compass... {done}/{total}"
std::string gps_upload_status_text(std::size_t done, std::size_t total);
// done * 100 / total, the fraction dropped (0 when there is nothing to write).
int gps_upload_percent(std::size_t done, std::size_t total);

// What the compass's GPS area held before a write, for a backup: the 640 bytes of the transfer's
// first dump and the check byte stored at 896 (the dump's own check byte is the XOR of the data,
// not what the compass stores there). When no dump can be read, the 641 bytes are read one at a
// time instead. No image when the area could not be read whole; `problem` then says why.
// `failure`: the first failed exchange of the byte-by-byte reads, which end the area as unread.
struct GpsAreaHeld {
    std::optional<GpsImage> image;
    std::string problem;
    std::optional<PortFailure> failure;
};

// Called once with what the compass held, before the first byte is written (also when there turns
// out to be nothing to write). A failure it raises ends the transfer with nothing written: the
// caller's backup stops the write when it cannot be kept.
using GpsBeforeWrite = std::function<void(const GpsAreaHeld& held)>;

// Completes a transfer's first dump into the area as held: the check byte at 896 read (once more
// when the first read gave no value); without a dump, the whole area byte by byte in one
// ReadSeries. `check` is a value of 896 the caller has read already. Port failures and stop
// requests propagate.
GpsAreaHeld gps_area_held(Link& link, const std::optional<GpsImage>& dumped,
                          std::optional<std::uint8_t> check = std::nullopt);

struct GpsUploadOptions {
    // Write all 641 bytes without reading the compass first (the verify still runs). With
    // before_write the compass is read all the same, for the backup; every byte is still written.
    bool full = false;
    // Empty: no backup. Set: the upload reads what the compass holds, hands it over, and only then
    // writes.
    GpsBeforeWrite before_write{};
};

struct GpsUploadResult {
    std::size_t written = 0;    // bytes written with the fast write
    std::size_t rewritten = 0;  // bytes the verify found wrong and wrote again with read-back
    bool verified = false;      // the compass was read back and holds the file (always, on return)
    // The first port failure the upload went on past: a first dump or a verifying dump whose
    // exchange failed (the upload then writes every byte, or checks byte by byte), or a failed
    // read of the area or of the byte-by-byte check.
    std::optional<PortFailure> failure;
};

// A stop request (Link::request_stop) ended an upload or a slot write between two exchanges:
// `written` of the `total` bytes it meant to write had been written. `verifying`: every byte had
// been written, and the check that the compass holds them had not ended.
class GpsWriteStopped : public Stopped {
  public:
    GpsWriteStopped(const std::string& message, std::size_t written, std::size_t total,
                    bool verifying = false)
        : Stopped(message), written(written), total(total), verifying(verifying) {}
    std::size_t written;
    std::size_t total;
    bool verifying;
};

// Checks bytes of the GPS area one read at a time (for a compass whose dump cannot be read): the
// addresses GPS_START + offset, read in one ReadSeries. A byte that differs from `data` is written
// again with read-back. A read, or a read-back, that gives no value fails with
// CompassRefused("{what} could not be verified at 0x{address}"); a byte that still differs after
// its rewrite with CompassRefused("{what} verify failed at 0x{address}"), where {what} is "GPS
// upload" or "GPS slot write". Gives the number of bytes rewritten, with the first failure of its
// reads' exchanges (a read whose exchange failed gives no value). A stop request ends it between
// reads with Stopped.
struct GpsVerifyResult {
    std::size_t rewritten = 0;
    std::optional<PortFailure> failure;
};
GpsVerifyResult gps_verify_bytes(Link& link, const GpsImage& data,
                                 const std::vector<std::size_t>& offsets,
                                 const std::string& what = "GPS upload");
// The same, filling `result` as it goes: when the check fails (a read that gave no value, a byte
// still wrong), result.failure still holds the failed exchange behind it.
void gps_verify_bytes(Link& link, const GpsImage& data, const std::vector<std::size_t>& offsets,
                      const std::string& what, GpsVerifyResult& result);

// Offsets (0-640) at which the compass differs from `data`, in address order. The 640 data bytes
// come from one dump; the check byte at address 896 is read on its own, because the dump's check
// byte is the XOR of the data, not what the compass stores there. A read of 896 that gives no
// value counts as a difference. A refused dump fails with CompassRefused; port failures propagate.
std::vector<std::size_t> gps_offsets_differing(Link& link, const GpsImage& data);

// Uploads a file's image and checks it:
// 1. reads what the compass holds (gps_offsets_differing); if that fails, every byte is written;
//    options.before_write gets what it held (gps_area_held) before anything is written;
// 2. logs "GPS upload started: {total} bytes from {path}" and writes the differing bytes in
//    address order with the fast write, pausing after every 64 bytes written; a missing
//    acknowledgement ends it at once with CompassRefused("No write acknowledgement at
//    0x{address}");
// 3. reads the compass again; bytes that differ are written once more with read-back, then it
//    reads once more, and a byte that still differs fails with
//    CompassRefused("GPS upload verify failed at 0x{address}"). When a verifying dump cannot be
//    read ("GPS upload: verifying byte by byte: {error}" in the log), the bytes written are
//    checked one read at a time instead (gps_verify_bytes).
// When nothing differs, nothing is written ("GPS upload: the compass already holds this file").
// An upload returns only when the compass holds the file. A stop request ends it between two
// exchanges with GpsWriteStopped. Every exchange takes the port lock on its own. A port failure it
// goes on past comes back in the result (GpsUploadResult::failure); PortGone always ends it.
GpsUploadResult gps_upload_file_to_compass(Link& link, const GpsImage& data,
                                           const std::string& path,
                                           const GpsUploadProgress& progress,
                                           const GpsUploadOptions& options = {});
// The same, filling `result` as it goes: when the upload fails after it went on past a port
// failure, result.failure still holds that failure.
void gps_upload_file_to_compass(Link& link, const GpsImage& data, const std::string& path,
                                const GpsUploadProgress& progress, const GpsUploadOptions& options,
                                GpsUploadResult& result);

// Writes the bytes of slot `slot` of `copy` that differ from `compass` (an image of the compass's
// GPS area), each with read-back, to GPS_START + 32 * slot + i, in address order. Without an
// image, all 32 bytes are written. After the loop, if any read-back differed or gave no value,
// fails with CompassRefused("GPS slot write mismatch in {n} byte(s); first at 0x{address}"). Never
// writes another slot or the check byte. A stop request ends it between two bytes with
// GpsWriteStopped. Returns the number of bytes written. progress, when
// given, is called after each byte written with the count so far and the count to write.
std::size_t gps_write_slot_changes(Link& link, const GpsImage& copy, int slot,
                                   const std::optional<GpsImage>& compass,
                                   const GpsUploadProgress& progress = {});

// The slot write: dumps the compass's GPS area first (without logging it as a download) and
// writes only the slot's bytes that differ; when the dump fails, all 32 bytes as before.
// before_write: as for the upload, called with the dump (and 896) before the first byte.
// Gives the number of bytes written, with the first port failure it went on past (a dump whose
// exchange failed, a failed read of the area for before_write).
struct GpsSlotWriteResult {
    std::size_t written = 0;
    std::optional<PortFailure> failure;
};
GpsSlotWriteResult gps_write_selected_slot(Link& link, const GpsImage& copy, int slot,
                                           const GpsUploadProgress& progress = {},
                                           const GpsBeforeWrite& before_write = {});

}  // namespace q47
