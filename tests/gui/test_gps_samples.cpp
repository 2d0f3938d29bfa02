// The demo compass's sample locations: stored the way a compass stores them (names of at most 16
// printable characters, space padding, an 8-space tail, the XOR check byte) so that the core
// decodes them back to the listed names and coordinates.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "gps/gps_image.h"
#include "gps/gps_transfers.h"
#include "sim/compass_model.h"
#include "sim/sample_gps.h"

namespace q47::test {
namespace {

GpsImage as_image(const std::array<std::uint8_t, sim::SAMPLE_GPS_SIZE>& area) {
    GpsImage image{};
    std::copy(area.begin(), area.end(), image.begin());
    return image;
}

TEST(SampleGps, DecodesToTheListedSites) {
    const GpsImage image = as_image(sim::sample_gps_area());
    const auto& sites = sim::sample_gps_locations();
    for (int k = 0; k < GPS_SLOTS; ++k) {
        const auto& site = sites[static_cast<std::size_t>(k)];
        const std::string name = site.name;
        EXPECT_LE(name.size(), 16u) << name;
        for (char c : name) EXPECT_TRUE(c >= 32 && c <= 126) << name;
        EXPECT_EQ(decode_gps_name(image, k), name);
        const auto [lat, lon] = get_slot_lat_lon(image, k);
        EXPECT_NEAR(lat, site.latitude, 5e-7) << name;
        EXPECT_NEAR(lon, site.longitude, 5e-7) << name;
        EXPECT_LE(std::fabs(lat), 90.0);
        EXPECT_LE(std::fabs(lon), 180.0);
        for (std::size_t i = GPS_NAME_OFFSET + name.size(); i < GPS_SLOT_SIZE; ++i)
            EXPECT_EQ(image[GPS_SLOT_SIZE * k + i], ' ') << name << " byte " << i;
    }
}

TEST(SampleGps, CarriesTheCheckByteOfADumpReply) {
    const GpsImage image = as_image(sim::sample_gps_area());
    std::uint8_t check = 0;
    for (std::size_t i = 0; i < GPS_CHECK_INDEX; ++i) check ^= image[i];
    EXPECT_EQ(image[GPS_CHECK_INDEX], check);

    // The model's dump of the loaded area is a reply the download accepts.
    sim::CompassModel model;
    sim::load_sample_gps(model);
    EXPECT_EQ(model.peek(GPS_END), check);
    EXPECT_EQ(model.peek(GPS_START - 1), 0);
    EXPECT_EQ(model.peek(GPS_END + 1), 0);
}

}  // namespace
}  // namespace q47::test
