// Fuzzes the GPX import: any document either fails with a message or gives an image whose slots
// decode cleanly and whose check byte is right; exporting that image and importing the export
// again gives the same image (all 20 slots as waypoints, each with its slot number, no warnings).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "gps/gpx.h"
#include "gps_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace q47;
    const std::string document(reinterpret_cast<const char*>(data), size);

    GpxImport first;
    if (!fuzz::succeeds([&] { first = gps_image_from_gpx(document); })) return 0;
    FUZZ_CHECK(first.waypoints >= 1 && first.waypoints <= static_cast<std::size_t>(GPS_SLOTS));
    // At most three per waypoint (its slot number, a shortened name, characters stored as '?'),
    // and the count of those left out.
    FUZZ_CHECK(first.warnings.size() <= 3 * first.waypoints + (first.left_out > 0 ? 1 : 0));
    FUZZ_CHECK(gps_check_byte(first.image) == first.image[GPS_CHECK_INDEX]);
    fuzz::check_gps_image(first.image);
    // Each waypoint fills one slot; the others are empty.
    std::size_t filled = 0;
    for (int slot = 0; slot < GPS_SLOTS; ++slot) {
        const auto [lat, lon] = get_slot_lat_lon(first.image, slot);
        if (!decode_gps_name(first.image, slot).empty() || lat != 0.0 || lon != 0.0) ++filled;
    }
    FUZZ_CHECK(filled <= first.waypoints);

    std::string exported;
    FUZZ_CHECK(fuzz::succeeds([&] { exported = gps_image_to_gpx(first.image).document; }));
    GpxImport second;
    if (!fuzz::succeeds([&] { second = gps_image_from_gpx(exported); },
                        [&](const std::string& e) {
                            fuzz::fail("re-import of an export failed: " + e + "\n" + exported);
                        }))
        return 0;
    FUZZ_CHECK(second.waypoints == static_cast<std::size_t>(GPS_SLOTS));
    FUZZ_CHECK(second.warnings.empty());
    if (second.image != first.image) fuzz::fail("re-import differs from the import:\n" + exported);
    return 0;
}
