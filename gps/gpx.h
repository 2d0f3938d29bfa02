// GPS locations as GPX 1.1 waypoints: the 20 slots of an image written as <wpt> elements, and an
// image built from the waypoints of a GPX file made by this program or another tool. The import
// goes through the same commit as the editor, so a name or coordinate the editor would refuse is
// refused here too, with the waypoint's number. Pure functions on text: no files, no port.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "gps/gps_image.h"

namespace q47 {

// Larger inputs are refused before parsing: 20 waypoints never need more.
inline constexpr std::size_t GPX_MAX_FILE_SIZE = 4 * 1024 * 1024;
inline constexpr const char* GPX_CREATOR = "q47dpv-cli";
// The namespace of this program's GPX extension elements, and the element that carries a
// waypoint's slot number (1-20) inside the waypoint's <extensions>: <q47:slot>3</q47:slot>. Other
// tools keep extension elements they do not know, so a file edited elsewhere keeps its slots.
inline constexpr const char* GPX_Q47_NAMESPACE = "urn:q47dpv:gpx:1";
inline constexpr const char* GPX_Q47_PREFIX = "q47";
inline constexpr const char* GPX_SLOT_ELEMENT = "slot";

struct GpxExport {
    std::string document;
    std::size_t waypoints = 0;
    // "slot {nn} left out: latitude {value} is out of range" (or longitude) for each slot whose
    // stored coordinates GPX 1.1 cannot carry.
    std::vector<std::string> left_out;
};

// A GPX 1.1 document with one <wpt> per slot, in slot order (empty ones included): lat and lon
// with six decimals, <name> the decoded name, and the slot number in <extensions>, so that an
// import puts every location back in its own slot. A slot whose
// stored latitude is outside [-90, 90] or longitude outside [-180, 180] (bytes that never held a
// location) is left out, since such a document would not be valid GPX and could not be read back;
// when every slot is left out there is no document, and this fails with Error.
GpxExport gps_image_to_gpx(const GpsImage& image, const std::string& creator = GPX_CREATOR);

struct GpxImport {
    GpsImage image{};
    std::size_t waypoints = 0;  // taken into slots, at most 20
    std::size_t left_out = 0;   // waypoints after the 20th
    // In the order of the waypoints: "waypoint {k}: ..." for a slot number that cannot be used
    // (with the slot it went to instead), a name shortened to 16 characters, and a name with
    // characters stored as '?'; then, when waypoints were left out, "{n} waypoints after the
    // 20th were left out" ("1 waypoint ... was left out").
    std::vector<std::string> warnings;
    // How many of those warnings are of each kind, for a summary of them.
    std::size_t slots_not_used = 0;    // slot numbers that could not be used
    std::size_t names_shortened = 0;   // names cut to 16 characters
    std::size_t names_replaced = 0;    // names with characters stored as '?'
};

// The image for the first 20 of the document's <wpt> elements (children of the <gpx> root); the
// waypoints after them are counted and not looked at. A waypoint that carries a slot number
// (GPX_SLOT_ELEMENT in GPX_Q47_NAMESPACE, whatever its prefix) goes into that slot; the others go
// into the free slots in document order. A slot number that is not a whole number from 1 to 20,
// or that an earlier waypoint already carries, is warned about and the waypoint is placed as one
// without a number. A name longer than 16 characters is shortened to its first 16, with a
// warning. Slots without a waypoint are empty: coordinates 0, a name of 16 spaces and a tail of 8
// spaces. The check byte is the XOR of the 640 data bytes. Fails with Error for a document over
// GPX_MAX_FILE_SIZE, XML that does not parse, a DOCTYPE, a root other than <gpx>, no waypoints,
// or a waypoint that the commit refuses ("waypoint 3: Latitude must be between -90 and 90").
GpxImport gps_image_from_gpx(std::string_view document);

// The XOR of image bytes 0-639, the check byte a compass dump carries.
std::uint8_t gps_check_byte(const GpsImage& image);

}  // namespace q47
