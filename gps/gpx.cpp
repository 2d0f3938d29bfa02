// GPX 1.1 export and import of the GPS locations with pugixml. The parser never expands entities
// other than the five predefined ones and character references, and a DOCTYPE is refused, so no
// document can make it grow (billion laughs) or reach outside itself.
#include "gps/gpx.h"

#include <pugixml.hpp>
#include <sstream>

#include "link/error.h"
#include "link/text.h"

namespace q47 {

namespace {

// An element's name without a namespace prefix ("gpx:wpt" -> "wpt").
std::string_view local_name(const pugi::xml_node& node) {
    std::string_view name = node.name();
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The waypoint's name as the user meant it: line breaks and the indentation around them come from
// the file's layout and are dropped; spaces before the name on its own line are kept, as the
// compass shows them; trailing white space means nothing (the slot pads with spaces anyway).
std::string waypoint_name(const pugi::xml_node& wpt) {
    std::string name;
    for (pugi::xml_node child : wpt.children())
        if (child.type() == pugi::node_element && local_name(child) == "name") {
            name = child.text().get();
            break;
        }
    std::size_t lead = 0;
    while (lead < name.size() && is_xml_space(name[lead])) ++lead;
    if (name.find_first_of("\r\n") < lead) name.erase(0, lead);
    while (!name.empty() && is_xml_space(name.back())) name.pop_back();
    return name;
}

std::string parse_failure(const pugi::xml_parse_result& result) {
    return "GPX file is not valid XML: " + std::string(result.description()) + " at byte " +
           std::to_string(result.offset);
}

}  // namespace

std::uint8_t gps_check_byte(const GpsImage& image) {
    std::uint8_t check = 0;
    for (std::size_t i = 0; i < GPS_CHECK_INDEX; ++i) check ^= image[i];
    return check;
}

GpxExport gps_image_to_gpx(const GpsImage& image, const std::string& creator) {
    GpxExport out;
    pugi::xml_document doc;
    auto decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    auto gpx = doc.append_child("gpx");
    gpx.append_attribute("version") = "1.1";
    gpx.append_attribute("creator") = creator.c_str();
    gpx.append_attribute("xmlns") = "http://www.topografix.com/GPX/1/1";
    for (int slot = 0; slot < GPS_SLOTS; ++slot) {
        const auto [lat, lon] = get_slot_lat_lon(image, slot);
        const char* out_of_range = !(lat >= -90.0 && lat <= 90.0)     ? "latitude"
                                   : !(lon >= -180.0 && lon <= 180.0) ? "longitude"
                                                                      : nullptr;
        if (out_of_range) {
            const double value = out_of_range[1] == 'a' ? lat : lon;
            out.left_out.push_back("slot " + std::string(slot < 9 ? "0" : "") +
                                   std::to_string(slot + 1) + " left out: " + out_of_range + " " +
                                   format_gps_coordinate(value) + " is out of range");
            continue;
        }
        ++out.waypoints;
        auto wpt = gpx.append_child("wpt");
        wpt.append_attribute("lat") = format_gps_coordinate(lat).c_str();
        wpt.append_attribute("lon") = format_gps_coordinate(lon).c_str();
        wpt.append_child("name").text() = decode_gps_name(image, slot).c_str();
    }
    if (out.waypoints == 0)
        throw Error("No slot holds coordinates within range: there is nothing to export");
    std::ostringstream text;
    doc.save(text, "  ", pugi::format_default, pugi::encoding_utf8);
    out.document = text.str();
    return out;
}

GpxImport gps_image_from_gpx(std::string_view document) {
    if (document.size() > GPX_MAX_FILE_SIZE)
        throw Error("GPX file is too large (over " +
                    std::to_string(GPX_MAX_FILE_SIZE / 1024 / 1024) + " MiB)");
    pugi::xml_document doc;
    // parse_doctype keeps a DOCTYPE as a node so that it can be refused below; entities are never
    // expanded whatever it declares.
    const unsigned options = pugi::parse_default | pugi::parse_doctype;
    const pugi::xml_parse_result result =
        doc.load_buffer(document.data(), document.size(), options, pugi::encoding_auto);
    if (!result) throw Error(parse_failure(result));
    for (pugi::xml_node node : doc.children())
        if (node.type() == pugi::node_doctype)
            throw Error("GPX file has a DOCTYPE declaration, which is not accepted");
    const pugi::xml_node root = doc.document_element();
    if (local_name(root) != "gpx")
        throw Error("Not a GPX file: the root element is <" + std::string(root.name()) +
                    ">, not <gpx>");

    // A GPS file holds 20 locations: a longer list (a dive log, a watch's whole history) gives
    // its first 20, and the rest are only counted.
    GpxImport out;
    std::vector<pugi::xml_node> waypoints;
    for (pugi::xml_node child : root.children())
        if (child.type() == pugi::node_element && local_name(child) == "wpt") {
            if (waypoints.size() < static_cast<std::size_t>(GPS_SLOTS))
                waypoints.push_back(child);
            else
                ++out.left_out;
        }
    if (waypoints.empty()) throw Error("GPX file has no waypoints (<wpt>)");

    // Slots without a waypoint: zero coordinates, blank name and tail, as a commit of an empty
    // name at 0, 0 would leave them.
    for (int slot = 0; slot < GPS_SLOTS; ++slot)
        for (std::size_t i = GPS_NAME_OFFSET; i < GPS_SLOT_SIZE; ++i)
            out.image[slot * GPS_SLOT_SIZE + i] = ' ';
    for (std::size_t k = 0; k < waypoints.size(); ++k) {
        const pugi::xml_node wpt = waypoints[k];
        const std::string prefix = "waypoint " + std::to_string(k + 1) + ": ";
        GpsEditorTexts texts;
        texts.name = waypoint_name(wpt);
        for (const char* attribute : {"lat", "lon"})
            if (!wpt.attribute(attribute))
                throw Error(prefix + "missing " + attribute + " attribute");
        texts.latitude = wpt.attribute("lat").value();
        texts.longitude = wpt.attribute("lon").value();
        try {
            update_selected_gps_slot_in_memory(out.image, static_cast<int>(k), texts);
        } catch (const Error& e) {
            throw Error(prefix + e.what());
        }
        if (!gps_name_is_printable(texts.name))
            // The stored form only: the original may hold control characters a terminal obeys.
            out.warnings.push_back(prefix +
                                   "name has characters outside printable ASCII, stored as \"" +
                                   decode_gps_name(out.image, static_cast<int>(k)) + "\"");
    }
    out.waypoints = waypoints.size();
    if (out.left_out > 0)
        out.warnings.push_back(std::to_string(out.left_out) +
                               (out.left_out == 1 ? " waypoint after the 20th was left out"
                                                  : " waypoints after the 20th were left out"));
    out.image[GPS_CHECK_INDEX] = gps_check_byte(out.image);
    return out;
}

}  // namespace q47
