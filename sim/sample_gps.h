// Twenty well-known dive sites as the GPS area of a virtual compass, so the demo's compass has
// locations to download. The bytes are encoded here directly (big-endian signed millionths of a
// degree, names padded with spaces, an 8-space tail, the XOR check byte at address 896), the way a
// compass stores them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "sim/compass_model.h"

namespace q47::sim {

inline constexpr std::uint16_t SAMPLE_GPS_START = 256;  // first address of the GPS area
inline constexpr std::size_t SAMPLE_GPS_SIZE = 641;     // 20 slots of 32 bytes and the check byte

struct SampleLocation {
    const char* name;  // at most 16 printable ASCII characters
    double latitude;
    double longitude;
};

const std::array<SampleLocation, 20>& sample_gps_locations();
// The bytes of addresses 256-896 with the sample locations and their check byte.
std::array<std::uint8_t, SAMPLE_GPS_SIZE> sample_gps_area();
// Writes sample_gps_area() into the model's EEPROM.
void load_sample_gps(CompassModel& model);

}  // namespace q47::sim
