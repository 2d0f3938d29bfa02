// The GPS transfers: one dump request for the whole image, the byte-by-byte upload of a file's
// image with the fast write, and the write of one slot with read-back.
#include "gps/gps_transfers.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "link/error.h"
#include "link/protocol.h"

namespace q47 {

GpsImage parse_gps_response(const Bytes& collected) {
    const GpsRefused refused("Compass not responding");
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

GpsImage gps_download_from_compass(Link& link) {
    Bytes collected;
    {
        // Held across the discard, the request and the whole collection: the reply has no tag,
        // so another worker's frame in between would corrupt it or steal it.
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
            if (collected.size() >= GPS_REPLY_SIZE && collected[GPS_REPLY_SIZE - 1] == REPLY_END)
                break;
        }
    }
    link.log("GPS download raw bytes received: " + std::to_string(collected.size()));
    return parse_gps_response(collected);
}

std::string gps_upload_status_text(std::size_t done, std::size_t total) {
    return "Uploading GPS file to compass... " + std::to_string(done) + "/" + std::to_string(total);
}

int gps_upload_percent(std::size_t done, std::size_t total) {
    if (total == 0) return 0;
    return static_cast<int>(done * 100 / total);
}

void gps_upload_file_to_compass(Link& link, const GpsImage& data, const std::string& path,
                                const GpsUploadProgress& progress) {
    const std::size_t total = GPS_SIZE;
    if (progress) progress(0, total);
    link.log("GPS upload started: " + std::to_string(total) + " bytes from " + path);
    for (std::size_t offset = 0; offset < total; ++offset) {
        const auto address = static_cast<std::uint16_t>(GPS_START + offset);
        try {
            write_eeprom_value_fast(link, address, data[offset]);
        } catch (const GpsRefused&) {
            throw;
        } catch (const Error& e) {
            // The write itself raises a plain Error for a missing acknowledgement; it is the
            // compass's answer, not a port failure.
            if (std::string_view(e.what()).starts_with("No write acknowledgement"))
                throw GpsRefused(e.what());
            throw;
        }
        const std::size_t done = offset + 1;
        if (done % GPS_UPLOAD_BLOCK == 0) link.clock().sleep(GPS_UPLOAD_BLOCK_PAUSE);
        if (progress && (done == 1 || done % GPS_UPLOAD_PROGRESS_STEP == 0 || done == total))
            progress(done, total);
    }
}

void gps_write_selected_slot(Link& link, const GpsImage& copy, int slot) {
    if (slot < 0 || slot >= GPS_SLOTS) throw Error("Select a memory location first");
    const std::size_t base = static_cast<std::size_t>(slot) * GPS_SLOT_SIZE;
    const auto first_address = static_cast<std::uint16_t>(GPS_START + base);
    std::vector<std::uint16_t> mismatches;
    for (std::size_t i = 0; i < GPS_SLOT_SIZE; ++i) {
        const auto address = static_cast<std::uint16_t>(first_address + i);
        const std::uint8_t value = copy[base + i];
        // Only the read-back counts: an acknowledgement lost on the way back is no failure.
        auto [acked, back] = write_eeprom_value(link, address, value, GPS_SLOT_READBACK_PAUSE);
        (void)acked;
        if (!back || *back != value) mismatches.push_back(address);
        link.clock().sleep(GPS_SLOT_BYTE_PAUSE);
    }
    if (!mismatches.empty())
        throw GpsRefused("GPS slot write mismatch in " + std::to_string(mismatches.size()) +
                         " byte(s); first at 0x" + hex4(mismatches.front()));
}

}  // namespace q47
