// Invariants of a GPS memory image as the editor shows it: every slot's decoded name is printable
// ASCII of at most 16 characters, its coordinates are finite, and committing the decoded texts back
// (when the coordinates lie in range) writes the same coordinates and name and nothing else.
#pragma once

#include <cmath>
#include <cstddef>

#include "fuzz_check.h"
#include "gps/gps_image.h"

namespace q47::fuzz {

inline bool printable_ascii(const std::string& s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) return false;
    return true;
}

inline void check_gps_image(const GpsImage& image) {
    for (int slot = 0; slot < GPS_SLOTS; ++slot) {
        const std::string name = decode_gps_name(image, slot);
        FUZZ_CHECK(name.size() <= GPS_NAME_LENGTH);
        FUZZ_CHECK(printable_ascii(name));
        FUZZ_CHECK(name.empty() || name.back() != ' ');
        FUZZ_CHECK(gps_name_is_printable(name));
        const auto [lat, lon] = get_slot_lat_lon(image, slot);
        FUZZ_CHECK(std::isfinite(lat) && std::isfinite(lon));
        FUZZ_CHECK(std::fabs(lat) <= 2147.483648 && std::fabs(lon) <= 2147.483648);

        const GpsEditorTexts texts{name, format_gps_coordinate(lat), format_gps_coordinate(lon)};
        GpsImage copy = image;
        const bool in_range = lat >= -90.0 && lat <= 90.0 && lon >= -180.0 && lon <= 180.0;
        const bool ok = succeeds([&] { update_selected_gps_slot_in_memory(copy, slot, texts); });
        FUZZ_CHECK(ok == in_range);
        if (!ok) {
            FUZZ_CHECK(copy == image);
            continue;
        }
        const std::size_t base = static_cast<std::size_t>(slot) * GPS_SLOT_SIZE;
        for (std::size_t i = 0; i < GPS_SIZE; ++i) {
            if (i >= base && i < base + GPS_NAME_OFFSET) {
                FUZZ_CHECK(copy[i] == image[i]);  // the coordinates survive their text form
            } else if (i < base || i >= base + GPS_SLOT_SIZE) {
                FUZZ_CHECK(copy[i] == image[i]);  // other slots and the check byte are untouched
            }
        }
        FUZZ_CHECK(decode_gps_name(copy, slot) == name);
        for (std::size_t i = base + GPS_TAIL_OFFSET; i < base + GPS_SLOT_SIZE; ++i)
            FUZZ_CHECK(copy[i] == ' ');
    }
}

}  // namespace q47::fuzz
