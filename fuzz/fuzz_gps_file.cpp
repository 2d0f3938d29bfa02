// Fuzzes opening a GPS file (.q4g) for the editor and for an upload, the decoding of the slots of
// the image it yields, and the GPX export of that image, which must always import again. Inputs
// that are not files are also decoded as raw images (cut or zero-filled to 641 bytes) so the slot
// decoding sees every byte pattern.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "gps/gps_file.h"
#include "gps/gpx.h"
#include "gps_checks.h"

namespace {

// Whatever GPX export writes, import takes back: the slots whose coordinates GPX can carry, each in
// its own slot with its name and coordinates; the others are named as left out and come back
// empty. With none to carry,
// export writes nothing and says why.
void check_gpx_round_trip(const q47::GpsImage& image) {
    using namespace q47;
    std::vector<int> kept;
    for (int slot = 0; slot < GPS_SLOTS; ++slot) {
        const auto [lat, lon] = get_slot_lat_lon(image, slot);
        if (lat >= -90.0 && lat <= 90.0 && lon >= -180.0 && lon <= 180.0) kept.push_back(slot);
    }
    GpxExport exported;
    const bool ok = fuzz::succeeds([&] { exported = gps_image_to_gpx(image); });
    FUZZ_CHECK(ok == !kept.empty());
    if (!ok) return;
    FUZZ_CHECK(exported.waypoints == kept.size());
    FUZZ_CHECK(exported.left_out.size() == GPS_SLOTS - kept.size());
    GpxImport back;
    if (!fuzz::succeeds([&] { back = gps_image_from_gpx(exported.document); },
                        [&](const std::string& e) {
                            fuzz::fail("re-import of an export failed: " + e + "\n" +
                                       exported.document);
                        }))
        return;
    FUZZ_CHECK(back.waypoints == kept.size());
    FUZZ_CHECK(back.warnings.empty());
    // Every slot comes back in its own place; a slot left out comes back empty.
    for (int slot = 0; slot < GPS_SLOTS; ++slot) {
        const bool was_kept = std::find(kept.begin(), kept.end(), slot) != kept.end();
        FUZZ_CHECK(decode_gps_name(back.image, slot) ==
                   (was_kept ? decode_gps_name(image, slot) : std::string()));
        FUZZ_CHECK(get_slot_lat_lon(back.image, slot) ==
                   (was_kept ? get_slot_lat_lon(image, slot) : std::make_pair(0.0, 0.0)));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace q47;
    const Bytes file(data, data + size);

    GpsImage image{}, upload{};
    std::string error, upload_error;
    const bool ok = fuzz::succeeds([&] { image = parse_gps_file(file); },
                                   [&](const std::string& e) { error = e; });
    const bool upload_ok = fuzz::succeeds([&] { upload = parse_gps_upload_file(file); },
                                          [&](const std::string& e) { upload_error = e; });
    // Both opens accept exactly the same files.
    FUZZ_CHECK(ok == upload_ok);
    const bool header =
        size >= GPS_HEADER.size() && std::equal(GPS_HEADER.begin(), GPS_HEADER.end(), file.begin());
    FUZZ_CHECK(ok == (size == GPS_FILE_SIZE && header));

    if (!ok) {
        FUZZ_CHECK(error == (size != GPS_FILE_SIZE
                                 ? "Incorrect file size. Q47 DPV GPS files are 651 bytes."
                                 : "Incorrect file. No GPS data found."));
        FUZZ_CHECK(upload_error == "Incorrect .q4g file");
        GpsImage raw{};
        std::copy_n(file.begin(), std::min(size, GPS_SIZE), raw.begin());
        fuzz::check_gps_image(raw);
        check_gpx_round_trip(raw);
        return 0;
    }
    FUZZ_CHECK(image == upload);
    FUZZ_CHECK(std::equal(image.begin(), image.end(), file.begin() + GPS_HEADER.size()));
    FUZZ_CHECK(gps_file_bytes(image) == file);
    fuzz::check_gps_image(image);
    check_gpx_round_trip(image);
    return 0;
}
