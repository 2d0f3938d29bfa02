// The GPS memory image: a byte-for-byte copy of compass addresses 256-896, 20 slots of 32 bytes
// (latitude and longitude as big-endian signed millionths of a degree, a 16-byte name, an 8-byte
// tail) followed by one check byte. Decoding a slot, and committing the editor's three texts into
// a slot, are pure functions of the image; the check byte is carried along, never computed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace q47 {

inline constexpr std::uint16_t GPS_START = 256;  // first compass address of the GPS area
inline constexpr std::uint16_t GPS_END = 896;    // last compass address, inclusive: the check byte
inline constexpr std::size_t GPS_SIZE = GPS_END - GPS_START + 1;  // 641
inline constexpr int GPS_SLOTS = 20;
inline constexpr std::size_t GPS_SLOT_SIZE = 32;
inline constexpr std::size_t GPS_NAME_OFFSET = 8;
inline constexpr std::size_t GPS_NAME_LENGTH = 16;
inline constexpr std::size_t GPS_TAIL_OFFSET = 24;
inline constexpr std::size_t GPS_CHECK_INDEX = 640;

using GpsImage = std::array<std::uint8_t, GPS_SIZE>;

// The slot's name: its bytes 32-126 in order (others dropped, not replaced), right spaces removed.
std::string decode_gps_name(const GpsImage& image, int slot);
// Latitude and longitude in degrees: big-endian signed 32-bit millionths, no range test.
std::pair<double, double> get_slot_lat_lon(const GpsImage& image, int slot);

// A coordinate in fixed-point notation with six decimals ("48.858400", "-0.000001"), with a '.'
// whatever the process locale.
std::string format_gps_coordinate(double degrees);

// Parses a coordinate text: white space around it removed, then optional sign, digits with an
// optional decimal point, optional exponent; "nan" and "inf" parse (the range tests refuse them).
// Independent of the process locale: a decimal comma always fails. Fails with
// Error("Invalid GPS input: {reason}").
double parse_gps_coordinate(const std::string& text);

// The editor's texts as typed: the name in UTF-8, counted in characters, not bytes.
struct GpsEditorTexts {
    std::string name;
    std::string latitude;
    std::string longitude;
};

// Whether every character of the UTF-8 name is printable ASCII (32-126), that is whether a commit
// stores it without a '?'.
bool gps_name_is_printable(const std::string& name);

// Validates the texts in this order and fails with the first message: name longer than 16
// characters, latitude then longitude not parsing, latitude outside [-90, 90], longitude outside
// [-180, 180]. Only then writes slot `slot` of `image`: the coordinates rounded half to even from
// the double product, big-endian; the name with '?' for a character outside 32-126 and spaces
// after its end; the tail as eight spaces. A failure leaves the image unchanged. Never touches
// other slots or the check byte. A slot outside 0-19 fails with "Select a memory location first".
void update_selected_gps_slot_in_memory(GpsImage& image, int slot, const GpsEditorTexts& texts);

}  // namespace q47
