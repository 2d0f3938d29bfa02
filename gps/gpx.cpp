// GPX 1.1 export and import of the GPS locations with pugixml. The parser never expands entities
// other than the five predefined ones and character references, and a DOCTYPE is refused, so no
// document can make it grow (billion laughs) or reach outside itself.
#include "gps/gpx.h"

#include <array>
#include <optional>
#include <pugixml.hpp>
#include <sstream>

#include "link/error.h"
#include "link/text.h"
#include "link/utf8.h"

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

// The namespace URI an element's prefix stands for, from the nearest declaration around it ("" for
// none).
std::string_view namespace_of(const pugi::xml_node& node) {
    const std::string_view name = node.name();
    const auto colon = name.find(':');
    const std::string declaration =
        colon == std::string_view::npos ? "xmlns" : "xmlns:" + std::string(name.substr(0, colon));
    for (pugi::xml_node at = node; at; at = at.parent())
        if (const pugi::xml_attribute uri = at.attribute(declaration.c_str())) return uri.value();
    return {};
}

// The text of the waypoint's slot element, if it carries one.
std::optional<std::string> slot_text(const pugi::xml_node& wpt) {
    for (pugi::xml_node extensions : wpt.children()) {
        if (extensions.type() != pugi::node_element || local_name(extensions) != "extensions")
            continue;
        for (pugi::xml_node child : extensions.children())
            if (child.type() == pugi::node_element && local_name(child) == GPX_SLOT_ELEMENT &&
                namespace_of(child) == GPX_Q47_NAMESPACE)
                return std::string(child.text().get());
    }
    return std::nullopt;
}

// The slot index 0-19 a slot element's text names ("3", "03", white space around it), or nothing.
std::optional<int> slot_index(std::string_view text) {
    std::size_t start = 0, end = text.size();
    while (start < end && is_xml_space(text[start])) ++start;
    while (end > start && is_xml_space(text[end - 1])) --end;
    if (start == end) return std::nullopt;
    int number = 0;
    for (std::size_t i = start; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        number = number * 10 + (text[i] - '0');
        if (number > GPS_SLOTS) return std::nullopt;
    }
    if (number < 1) return std::nullopt;
    return number - 1;
}

std::string slot_number_text(int slot) {
    return (slot < 9 ? "0" : "") + std::to_string(slot + 1);
}

// The first `count` characters of a UTF-8 text, a byte that starts no character counting as one,
// as the commit counts them; nothing when the text is not longer.
std::optional<std::string> first_characters(const std::string& text, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t n = 0; n < count && i < text.size(); ++n) {
        const auto sequence = utf8_sequence_at(text, i);
        i += sequence ? sequence->length : 1;
    }
    if (i >= text.size()) return std::nullopt;
    return text.substr(0, i);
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
    gpx.append_attribute((std::string("xmlns:") + GPX_Q47_PREFIX).c_str()) = GPX_Q47_NAMESPACE;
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
        // GPX 1.1 puts <extensions> last in a waypoint.
        wpt.append_child("extensions")
            .append_child((std::string(GPX_Q47_PREFIX) + ":" + GPX_SLOT_ELEMENT).c_str())
            .text() = slot + 1;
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

    // Where each waypoint goes: first the slots the waypoints carry, each to the first waypoint
    // that names it; then the others, in document order, into the slots left free.
    std::vector<std::optional<int>> slot_of(waypoints.size());
    std::vector<std::string> slot_problem(waypoints.size());
    std::array<std::optional<std::size_t>, GPS_SLOTS> taken_by{};
    for (std::size_t k = 0; k < waypoints.size(); ++k) {
        const std::optional<std::string> text = slot_text(waypoints[k]);
        if (!text) continue;
        const std::optional<int> slot = slot_index(*text);
        if (!slot) {
            // Shown as the file has it, made safe to print and cut short.
            std::string shown = printable_text(text->substr(0, 20));
            if (text->size() > 20) shown += "...";
            slot_problem[k] = "slot number \"" + shown + "\" is not one of 1 to 20";
        } else if (taken_by[*slot]) {
            slot_problem[k] = "slot " + slot_number_text(*slot) + " is also given to waypoint " +
                              std::to_string(*taken_by[*slot] + 1);
        } else {
            taken_by[*slot] = k;
            slot_of[k] = *slot;
        }
    }
    int next_free = 0;
    for (std::size_t k = 0; k < waypoints.size(); ++k) {
        if (slot_of[k]) continue;
        while (taken_by[next_free]) ++next_free;  // at most 20 waypoints: a free slot is left
        taken_by[next_free] = k;
        slot_of[k] = next_free;
    }

    // Slots without a waypoint: zero coordinates, blank name and tail, as a commit of an empty
    // name at 0, 0 would leave them.
    for (int slot = 0; slot < GPS_SLOTS; ++slot)
        for (std::size_t i = GPS_NAME_OFFSET; i < GPS_SLOT_SIZE; ++i)
            out.image[slot * GPS_SLOT_SIZE + i] = ' ';
    for (std::size_t k = 0; k < waypoints.size(); ++k) {
        const pugi::xml_node wpt = waypoints[k];
        const int slot = *slot_of[k];
        const std::string prefix = "waypoint " + std::to_string(k + 1) + ": ";
        GpsEditorTexts texts;
        texts.name = waypoint_name(wpt);
        // A long name from another tool is kept as far as the compass shows it, rather than
        // refusing the whole file.
        const std::optional<std::string> shortened = first_characters(texts.name, GPS_NAME_LENGTH);
        if (shortened) texts.name = *shortened;
        for (const char* attribute : {"lat", "lon"})
            if (!wpt.attribute(attribute))
                throw Error(prefix + "missing " + attribute + " attribute");
        texts.latitude = wpt.attribute("lat").value();
        texts.longitude = wpt.attribute("lon").value();
        try {
            update_selected_gps_slot_in_memory(out.image, slot, texts);
        } catch (const Error& e) {
            throw Error(prefix + e.what());
        }
        if (!slot_problem[k].empty()) {
            ++out.slots_not_used;
            out.warnings.push_back(prefix + slot_problem[k] + "; placed in slot " +
                                   slot_number_text(slot));
        }
        // The stored form only: the original may hold control characters a terminal obeys.
        if (shortened) {
            ++out.names_shortened;
            out.warnings.push_back(prefix + "name longer than 16 characters, shortened to \"" +
                                   decode_gps_name(out.image, slot) + "\"");
        }
        if (!gps_name_is_printable(texts.name)) {
            ++out.names_replaced;
            out.warnings.push_back(prefix +
                                   "name has characters outside printable ASCII, stored as \"" +
                                   decode_gps_name(out.image, slot) + "\"");
        }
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
