// The sample dive sites and their encoding into the compass's GPS area.
#include "sim/sample_gps.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace q47::sim {

namespace {

constexpr std::size_t SLOT_SIZE = 32;
constexpr std::size_t NAME_OFFSET = 8;
constexpr std::size_t NAME_LENGTH = 16;
constexpr std::size_t TAIL_OFFSET = 24;
// The check byte sits right after the last slot: 20 slots of 32 bytes fill indexes 0-639. Indexes
// count from the start of the area, so 640 is address 256 + 640 = 896.
constexpr std::size_t CHECK_INDEX = 640;

// Rounding keeps a product that lands just under a whole number from losing a millionth. Shifting
// the unsigned copy gives the two's complement bytes of negative degrees: -3.1333 becomes
// -3133300, stored as FF D0 30 8C.
void put_millionths(std::uint8_t* at, double degrees) {
    const auto value = static_cast<std::int32_t>(std::llround(degrees * 1'000'000.0));
    const auto bits = static_cast<std::uint32_t>(value);
    at[0] = static_cast<std::uint8_t>(bits >> 24);
    at[1] = static_cast<std::uint8_t>(bits >> 16);
    at[2] = static_cast<std::uint8_t>(bits >> 8);
    at[3] = static_cast<std::uint8_t>(bits);
}

}  // namespace

// The order here is the slot order. The count must match the slots before CHECK_INDEX, since
// sample_gps_area() writes one slot per entry without a bounds check.
const std::array<SampleLocation, 20>& sample_gps_locations() {
    // One site a line.
    // clang-format off
    static const std::array<SampleLocation, 20> locations{{
        {"Blue Hole Dahab", 28.572200, 34.537200},
        {"SS Thistlegorm", 27.813600, 33.921100},
        {"Great Blue Hole", 17.315600, -87.534700},
        {"Silfra Fissure", 64.255800, -21.116400},
        {"Barracuda Point", 4.115000, 118.628900},
        {"Blue Corner", 7.135800, 134.220600},
        {"Richelieu Rock", 9.362200, 97.883300},
        {"SS Yongala", -19.304700, 147.621900},
        {"Navy Pier", -21.816100, 114.179700},
        {"Ras Mohammed", 27.733300, 34.250000},
        {"USAT Liberty", -8.274400, 115.593100},
        {"Manta Night Kona", 19.727200, -156.058600},
        {"Kittiwake Wreck", 19.359200, -81.401700},
        {"Cenote Dos Ojos", 20.324700, -87.391100},
        {"Scapa Flow", 58.883300, -3.133300},
        {"Medes Islands", 42.047200, 3.225300},
        {"Zenobia Wreck", 34.900000, 33.656100},
        {"Cod Hole", -14.671100, 145.635000},
        {"Darwin's Arch", 1.678000, -91.990000},
        {"Poor Knights", -35.466700, 174.733300},
    }};
    // clang-format on
    return locations;
}

std::array<std::uint8_t, SAMPLE_GPS_SIZE> sample_gps_area() {
    std::array<std::uint8_t, SAMPLE_GPS_SIZE> area{};
    const auto& locations = sample_gps_locations();
    for (std::size_t k = 0; k < locations.size(); ++k) {
        std::uint8_t* slot = area.data() + SLOT_SIZE * k;
        put_millionths(slot, locations[k].latitude);
        put_millionths(slot + 4, locations[k].longitude);
        // Must come before the name is copied, which overwrites only as many spaces as it has
        // characters.
        std::memset(slot + NAME_OFFSET, ' ', SLOT_SIZE - NAME_OFFSET);  // name padding and tail
        // A longer name is cut at 16 so that it cannot run into the tail; "Manta Night Kona" fills
        // the field exactly. No terminating zero is stored.
        const std::size_t length = std::min(std::strlen(locations[k].name), NAME_LENGTH);
        std::memcpy(slot + NAME_OFFSET, locations[k].name, length);
        static_assert(TAIL_OFFSET == NAME_OFFSET + NAME_LENGTH);
    }
    // Computed once all slots are final. XOR over all 641 bytes, check byte included, therefore
    // gives 0.
    std::uint8_t check = 0;
    for (std::size_t i = 0; i < CHECK_INDEX; ++i) check ^= area[i];
    area[CHECK_INDEX] = check;
    return area;
}

void load_sample_gps(CompassModel& model) {
    const auto area = sample_gps_area();
    for (std::size_t i = 0; i < area.size(); ++i)
        model.poke(static_cast<std::uint16_t>(SAMPLE_GPS_START + i), area[i]);
}

}  // namespace q47::sim
