// Fuzzes opening a GPS file (.q4g) for the editor and for an upload, and the decoding of the
// slots of the image it yields. Inputs that are not files are also decoded as raw images (cut or
// zero-filled to 641 bytes) so the slot decoding sees every byte pattern.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "gps/gps_file.h"
#include "gps_checks.h"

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
    const bool header = size >= GPS_HEADER.size() &&
                        std::equal(GPS_HEADER.begin(), GPS_HEADER.end(), file.begin());
    FUZZ_CHECK(ok == (size == GPS_FILE_SIZE && header));

    if (!ok) {
        FUZZ_CHECK(error == (size != GPS_FILE_SIZE
                                 ? "Incorrect file size. Q47 DPV GPS files are 651 bytes."
                                 : "Incorrect file. No GPS data found."));
        FUZZ_CHECK(upload_error == "Incorrect .q4g file");
        GpsImage raw{};
        std::copy_n(file.begin(), std::min(size, GPS_SIZE), raw.begin());
        fuzz::check_gps_image(raw);
        return 0;
    }
    FUZZ_CHECK(image == upload);
    FUZZ_CHECK(std::equal(image.begin(), image.end(), file.begin() + GPS_HEADER.size()));
    FUZZ_CHECK(gps_file_bytes(image) == file);
    fuzz::check_gps_image(image);
    return 0;
}
