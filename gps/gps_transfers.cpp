// The GPS transfers: one dump request for the whole image; the upload of a file's image, which
// compares it with a dump first, writes only what differs with the fast write and checks the
// result with another dump; and the write of one slot's changed bytes with read-back.
#include "gps/gps_transfers.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "link/error.h"
#include "link/port_errors.h"
#include "link/protocol.h"

namespace q47 {

GpsImage parse_gps_response(const Bytes& collected) {
    const CompassRefused refused("Compass not responding");
    if (collected.size() < GPS_REPLY_SIZE) throw refused;
    if (collected[640] != 'd' || collected[641] != 's' || collected[644] != REPLY_END)
        throw refused;
    std::uint8_t check = 0;
    for (std::size_t i = 0; i < GPS_CHECK_INDEX; ++i) check ^= collected[i];
    if (collected[642] != check || collected[643] != check) throw refused;
    GpsImage image{};
    std::copy_n(collected.begin(), GPS_CHECK_INDEX, image.begin());
    image[GPS_CHECK_INDEX] = collected[642];
    return image;
}

namespace {

// Sends the dump request and collects the reply for up to 3.0 s, under the port lock.
Bytes collect_gps_dump(Link& link) {
    Bytes collected;
    // Held across the discard, the request and the whole collection: the reply has no tag, so
    // another worker's frame in between would corrupt it or steal it.
    std::lock_guard exchange(link.port_mutex());
    auto port = link.ser();
    if (!port || !port->is_open()) throw Error("Serial port is not open");
    port->reset_input_buffer();
    port->write(frame_bytes(build_gps_dump_packet()));
    port->flush();

    Clock& clock = link.clock();
    const double deadline = clock.now() + GPS_DOWNLOAD_DEADLINE;
    while (clock.now() < deadline) {
        Bytes chunk = port->read(GPS_DOWNLOAD_READ_SIZE);
        if (chunk.empty()) {
            clock.sleep(GPS_DOWNLOAD_IDLE_PAUSE);
            continue;
        }
        collected.insert(collected.end(), chunk.begin(), chunk.end());
        if (collected.size() >= GPS_REPLY_SIZE && collected[GPS_REPLY_SIZE - 1] == REPLY_END) break;
    }
    return collected;
}

std::uint16_t gps_address(std::size_t offset) {
    return static_cast<std::uint16_t>(GPS_START + offset);
}

// The port failure behind a failed dump, or none when the compass's reply was refused: a reply
// that was not the dump says nothing about the port.
std::optional<PortFailure> port_failure_of(const Error& e) {
    if (dynamic_cast<const CompassRefused*>(&e)) return std::nullopt;
    return PortFailure::of(e);
}

}  // namespace

GpsImage gps_download_from_compass(Link& link) {
    const Bytes collected = collect_gps_dump(link);
    link.log("GPS download raw bytes received: " + std::to_string(collected.size()));
    return parse_gps_response(collected);
}

namespace {

std::vector<std::size_t> offsets_differing(const GpsImage& dumped,
                                           std::optional<std::uint8_t> check,
                                           const GpsImage& data) {
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < GPS_CHECK_INDEX; ++i)
        if (dumped[i] != data[i]) offsets.push_back(i);
    if (check != data[GPS_CHECK_INDEX]) offsets.push_back(GPS_CHECK_INDEX);
    return offsets;
}

}  // namespace

std::vector<std::size_t> gps_offsets_differing(Link& link, const GpsImage& data) {
    const GpsImage dumped = parse_gps_response(collect_gps_dump(link));
    return offsets_differing(dumped, read_byte(link, GPS_END), data);
}

GpsAreaHeld gps_area_held(Link& link, const std::optional<GpsImage>& dumped,
                          std::optional<std::uint8_t> check) {
    GpsAreaHeld held;
    if (dumped) {
        if (!check) check = read_byte(link, GPS_END);
        if (!check) {
            held.problem = "the check byte at 0x" + hex4(GPS_END) + " got no answer";
            return held;
        }
        held.image = *dumped;
        (*held.image)[GPS_CHECK_INDEX] = *check;
        return held;
    }
    // A compass whose dump cannot be read (stray bytes before its replies, a link that echoes)
    // still answers single reads, one series so that a late reply is not taken for the next.
    ReadSeries series(link, false);
    for (std::size_t offset = 0; offset < GPS_SIZE; ++offset) {
        if (link.stop_requested())
            throw GpsWriteStopped("GPS area read stopped before anything was written", 0, 0);
        const std::size_t index =
            series.read(gps_address(offset), "GPS byte 0x" + hex4(gps_address(offset)));
        if (!series.value(index)) break;  // a compass that has stopped answering ends it here
    }
    SeriesResult read = series.finish();
    held.failure = read.failure;
    const std::vector<std::optional<std::uint8_t>>& values = read.values;
    GpsImage image{};
    for (std::size_t offset = 0; offset < GPS_SIZE; ++offset) {
        if (offset >= values.size() || !values[offset]) {
            held.problem = "the compass's GPS area could not be read (no answer at 0x" +
                           hex4(gps_address(offset)) + ")";
            return held;
        }
        image[offset] = *values[offset];
    }
    held.image = image;
    return held;
}

std::string gps_upload_status_text(std::size_t done, std::size_t total) {
    return "Uploading GPS file to compass... " + std::to_string(done) + "/" + std::to_string(total);
}

int gps_upload_percent(std::size_t done, std::size_t total) {
    if (total == 0) return 0;
    return static_cast<int>(done * 100 / total);
}

GpsUploadResult gps_upload_file_to_compass(Link& link, const GpsImage& data,
                                           const std::string& path,
                                           const GpsUploadProgress& progress,
                                           const GpsUploadOptions& options) {
    GpsUploadResult result;
    gps_upload_file_to_compass(link, data, path, progress, options, result);
    return result;
}

void gps_upload_file_to_compass(Link& link, const GpsImage& data, const std::string& path,
                                const GpsUploadProgress& progress, const GpsUploadOptions& options,
                                GpsUploadResult& result) {
    result = GpsUploadResult{};
    std::vector<std::size_t> offsets;
    bool compared = false;
    if (!options.full || options.before_write) {
        std::optional<GpsImage> dumped;
        std::optional<std::uint8_t> check;
        try {
            dumped = parse_gps_response(collect_gps_dump(link));
            check = read_byte(link, GPS_END);
        } catch (const PortGone&) {
            throw;  // a device that has gone takes no writes either
        } catch (const Error& e) {
            // Without the compass's image every byte is written, as an upload always did.
            dumped.reset();
            keep_first(result.failure, port_failure_of(e));
            link.log("GPS upload: the compass's GPS area could not be read (" +
                     std::string(e.what()) + "); writing all " + std::to_string(GPS_SIZE) +
                     " bytes");
        }
        if (options.before_write) {
            const GpsAreaHeld held = gps_area_held(link, dumped, check);
            keep_first(result.failure, held.failure);
            options.before_write(held);
        }
        if (dumped && !options.full) {
            offsets = offsets_differing(*dumped, check, data);
            compared = true;
        }
    }
    if (!compared) {
        offsets.resize(GPS_SIZE);
        for (std::size_t i = 0; i < GPS_SIZE; ++i) offsets[i] = i;
    }

    const std::size_t total = offsets.size();
    if (progress) progress(0, total);
    link.log("GPS upload started: " + std::to_string(total) + " bytes from " + path);
    if (total == 0) {
        // The dump that found no difference is the check: there is nothing to verify.
        link.log("GPS upload: the compass already holds this file");
        result.verified = true;
        return;
    }
    for (std::size_t done = 1; done <= total; ++done) {
        if (link.stop_requested())
            throw GpsWriteStopped("GPS upload stopped after " + std::to_string(done - 1) + " of " +
                                      std::to_string(total) + " bytes",
                                  done - 1, total);
        const std::size_t offset = offsets[done - 1];
        write_eeprom_value_fast(link, gps_address(offset), data[offset]);
        if (done % GPS_UPLOAD_BLOCK == 0) link.clock().sleep(GPS_UPLOAD_BLOCK_PAUSE);
        if (progress && (done == 1 || done % GPS_UPLOAD_PROGRESS_STEP == 0 || done == total))
            progress(done, total);
    }
    result.written = total;

    // The verify: a dump of the whole area; when a dump cannot be read (a compass whose replies
    // carry stray bytes, a link that echoes), the bytes written, one read at a time.
    auto stop_check = [&] {
        if (link.stop_requested())
            throw GpsWriteStopped("GPS upload stopped before the compass was checked", total,
                                  total, true);
    };
    auto dump_check = [&]() -> std::optional<std::vector<std::size_t>> {
        stop_check();
        try {
            return gps_offsets_differing(link, data);
        } catch (const PortGone&) {
            throw;
        } catch (const Stopped&) {
            throw;
        } catch (const Error& e) {
            keep_first(result.failure, port_failure_of(e));
            link.log("GPS upload: verifying byte by byte: " + std::string(e.what()));
            return std::nullopt;
        }
    };
    auto byte_check = [&](const std::vector<std::size_t>& checked) {
        GpsVerifyResult verify;
        // The failure behind a byte that could not be checked is kept before the refusal passes.
        struct KeepFailure {
            GpsUploadResult& result;
            const GpsVerifyResult& verify;
            ~KeepFailure() { keep_first(result.failure, verify.failure); }
        } keep{result, verify};
        try {
            gps_verify_bytes(link, data, checked, "GPS upload", verify);
            result.rewritten += verify.rewritten;
        } catch (const GpsWriteStopped&) {
            throw;
        } catch (const Stopped&) {
            throw GpsWriteStopped("GPS upload stopped before the compass was checked", total,
                                  total, true);
        }
    };
    std::optional<std::vector<std::size_t>> wrong = dump_check();
    if (!wrong) {
        byte_check(offsets);
    } else if (!wrong->empty()) {
        // Acknowledged but stored wrong: once more, with the write that reads each byte back.
        for (std::size_t offset : *wrong) {
            stop_check();
            write_eeprom_value(link, gps_address(offset), data[offset], GPS_VERIFY_REWRITE_PAUSE);
        }
        result.rewritten = wrong->size();
        const std::vector<std::size_t> rewritten = *wrong;
        wrong = dump_check();
        if (!wrong) {
            byte_check(rewritten);
        } else if (!wrong->empty()) {
            throw CompassRefused("GPS upload verify failed at 0x" +
                                 hex4(gps_address(wrong->front())));
        }
    }
    result.verified = true;
}

GpsVerifyResult gps_verify_bytes(Link& link, const GpsImage& data,
                                 const std::vector<std::size_t>& offsets, const std::string& what) {
    GpsVerifyResult result;
    gps_verify_bytes(link, data, offsets, what, result);
    return result;
}

void gps_verify_bytes(Link& link, const GpsImage& data, const std::vector<std::size_t>& offsets,
                      const std::string& what, GpsVerifyResult& result) {
    result = GpsVerifyResult{};
    // One series, so that a reply that comes late is not taken for the next byte's value.
    ReadSeries series(link, false);
    for (std::size_t offset : offsets) {
        if (link.stop_requested()) throw Stopped(what + " stopped before the compass was checked");
        const std::size_t index =
            series.read(gps_address(offset), "GPS byte 0x" + hex4(gps_address(offset)));
        if (!series.value(index)) break;  // a compass that has stopped answering fails here
    }
    SeriesResult read = series.finish();
    result.failure = read.failure;
    const std::vector<std::optional<std::uint8_t>>& values = read.values;
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        const std::uint16_t address = gps_address(offsets[i]);
        if (i >= values.size() || !values[i])
            throw CompassRefused(what + " could not be verified at 0x" + hex4(address));
        if (*values[i] == data[offsets[i]]) continue;
        if (link.stop_requested()) throw Stopped(what + " stopped before the compass was checked");
        const auto back =
            write_eeprom_value(link, address, data[offsets[i]], GPS_VERIFY_REWRITE_PAUSE).second;
        ++result.rewritten;
        if (!back) throw CompassRefused(what + " could not be verified at 0x" + hex4(address));
        if (*back != data[offsets[i]])
            throw CompassRefused(what + " verify failed at 0x" + hex4(address));
    }
}

std::size_t gps_write_slot_changes(Link& link, const GpsImage& copy, int slot,
                                   const std::optional<GpsImage>& compass,
                                   const GpsUploadProgress& progress) {
    if (slot < 0 || slot >= GPS_SLOTS) throw Error("Select a memory location first");
    const std::size_t base = static_cast<std::size_t>(slot) * GPS_SLOT_SIZE;
    std::vector<std::uint16_t> mismatches;
    std::size_t total = 0;
    for (std::size_t i = base; i < base + GPS_SLOT_SIZE; ++i)
        if (!compass || (*compass)[i] != copy[i]) ++total;
    std::size_t written = 0;
    for (std::size_t i = base; i < base + GPS_SLOT_SIZE; ++i) {
        if (compass && (*compass)[i] == copy[i]) continue;
        if (link.stop_requested())
            throw GpsWriteStopped("GPS slot write stopped after " + std::to_string(written) +
                                      " of " + std::to_string(total) + " bytes",
                                  written, total);
        const auto address = gps_address(i);
        // Only the read-back counts: an acknowledgement lost on the way back is no failure.
        auto [acked, back] = write_eeprom_value(link, address, copy[i], GPS_SLOT_READBACK_PAUSE);
        (void)acked;
        if (!back || *back != copy[i]) mismatches.push_back(address);
        link.clock().sleep(GPS_SLOT_BYTE_PAUSE);
        ++written;
        if (progress) progress(written, total);
    }
    if (!mismatches.empty())
        throw CompassRefused("GPS slot write mismatch in " + std::to_string(mismatches.size()) +
                             " byte(s); first at 0x" + hex4(mismatches.front()));
    return written;
}

GpsSlotWriteResult gps_write_selected_slot(Link& link, const GpsImage& copy, int slot,
                                           const GpsUploadProgress& progress,
                                           const GpsBeforeWrite& before_write) {
    if (slot < 0 || slot >= GPS_SLOTS) throw Error("Select a memory location first");
    GpsSlotWriteResult result;
    std::optional<GpsImage> compass;
    try {
        compass = parse_gps_response(collect_gps_dump(link));
    } catch (const PortGone&) {
        throw;  // a device that has gone takes no writes either
    } catch (const Error& e) {
        keep_first(result.failure, port_failure_of(e));
        link.log("GPS slot write: the compass's GPS area could not be read (" +
                 std::string(e.what()) + "); writing all " + std::to_string(GPS_SLOT_SIZE) +
                 " bytes");
    }
    if (before_write) {
        const GpsAreaHeld held = gps_area_held(link, compass);
        keep_first(result.failure, held.failure);
        before_write(held);
    }
    result.written = gps_write_slot_changes(link, copy, slot, compass, progress);
    return result;
}

}  // namespace q47
