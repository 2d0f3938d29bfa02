// Fuzzes the acceptance of the compass's GPS dump reply: whatever bytes were collected, the
// reply is accepted exactly when it has the dump's shape and check bytes, and an accepted reply
// gives the 640 data bytes unchanged plus the check byte.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "gps/gps_transfers.h"
#include "gps/gpx.h"
#include "gps_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace q47;
    const Bytes collected(data, data + size);

    bool expected = size >= GPS_REPLY_SIZE;
    if (expected) {
        std::uint8_t check = 0;
        for (std::size_t i = 0; i < 640; ++i) check ^= data[i];
        expected = data[640] == 'd' && data[641] == 's' && data[642] == check &&
                   data[643] == check && data[644] == '*';
    }

    GpsImage image{};
    bool refused = false;
    std::string error;
    bool ok = false;
    try {
        image = parse_gps_response(collected);
        ok = true;
    } catch (const CompassRefused& e) {
        refused = true;
        error = e.what();
    } catch (const std::exception& e) {
        fuzz::fail(std::string("dump parse threw something other than CompassRefused: ") + e.what());
    }
    FUZZ_CHECK(ok == expected);
    if (!ok) {
        FUZZ_CHECK(refused && error == "Compass not responding");
        return 0;
    }
    FUZZ_CHECK(image.size() == GPS_SIZE);
    for (std::size_t i = 0; i < 640; ++i) FUZZ_CHECK(image[i] == data[i]);
    FUZZ_CHECK(image[GPS_CHECK_INDEX] == data[642]);
    FUZZ_CHECK(gps_check_byte(image) == image[GPS_CHECK_INDEX]);
    fuzz::check_gps_image(image);
    return 0;
}
