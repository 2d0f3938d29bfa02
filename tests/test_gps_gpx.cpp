// GPX export and import: the round trip of all 20 slots, files from other tools, the commit's
// refusals with the waypoint's number, and hostile documents (too large, entities, DOCTYPE, deep
// nesting, not GPX) that must give a clear error and never a crash or a hang.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gps/gpx.h"
#include "link/error.h"

namespace q47 {
namespace {

std::string error_of(const std::string& document) {
    try {
        gps_image_from_gpx(document);
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

std::string gpx_with(const std::string& body) {
    return "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"other\" "
           "xmlns=\"http://www.topografix.com/GPX/1/1\">" +
           body + "</gpx>";
}

std::string wpt(const std::string& lat, const std::string& lon, const std::string& name) {
    return "<wpt lat=\"" + lat + "\" lon=\"" + lon + "\"><name>" + name + "</name></wpt>";
}

TEST(Gpx, ExportThenImportGivesBackTheSameSlots) {
    GpsImage image{};
    const std::vector<GpsEditorTexts> slots = {
        {"Eiffel", "48.8584", "2.2945"}, {"  A  B", "-90", "-180"},
        {"<&>\"'", "90", "180"},         {"SIXTEEN CHARS OK", "-33.8567845", "151.215"},
        {"", "0.000001", "-0.000001"},
    };
    for (std::size_t k = 0; k < slots.size(); ++k)
        update_selected_gps_slot_in_memory(image, static_cast<int>(k * 4), slots[k]);

    const std::string gpx = gps_image_to_gpx(image).document;
    EXPECT_NE(gpx.find("creator=\"q47dpv-cli\""), std::string::npos);
    EXPECT_NE(gpx.find("<wpt lat=\"48.858400\" lon=\"2.294500\">"), std::string::npos) << gpx;
    EXPECT_EQ(gpx.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 0), 0u) << gpx;

    const GpxImport back = gps_image_from_gpx(gpx);
    EXPECT_EQ(back.waypoints, 20u);
    EXPECT_TRUE(back.warnings.empty());
    for (int slot = 0; slot < GPS_SLOTS; ++slot) {
        EXPECT_EQ(decode_gps_name(back.image, slot), decode_gps_name(image, slot)) << slot;
        EXPECT_EQ(get_slot_lat_lon(back.image, slot), get_slot_lat_lon(image, slot)) << slot;
    }
    EXPECT_EQ(back.image[GPS_CHECK_INDEX], gps_check_byte(back.image));
}

TEST(Gpx, FewerWaypointsFillTheFirstSlotsAndLeaveTheRestEmpty) {
    const GpxImport r = gps_image_from_gpx(
        gpx_with("<metadata><name>trip</name></metadata>" + wpt("10.5", "20.25", "Reef") +
                 "<trk><trkseg><trkpt lat=\"1\" lon=\"1\"/></trkseg></trk>" +
                 "<wpt lat=\" -1.5 \" lon=\"+2\"/>"));
    EXPECT_EQ(r.waypoints, 2u);
    EXPECT_EQ(decode_gps_name(r.image, 0), "Reef");
    EXPECT_EQ(get_slot_lat_lon(r.image, 0), std::make_pair(10.5, 20.25));
    EXPECT_EQ(decode_gps_name(r.image, 1), "");
    EXPECT_EQ(get_slot_lat_lon(r.image, 1), std::make_pair(-1.5, 2.0));
    for (int slot = 2; slot < GPS_SLOTS; ++slot) {
        const std::size_t base = slot * GPS_SLOT_SIZE;
        for (std::size_t i = 0; i < 8; ++i) ASSERT_EQ(r.image[base + i], 0) << slot;
        for (std::size_t i = 8; i < 32; ++i) ASSERT_EQ(r.image[base + i], ' ') << slot;
    }
    EXPECT_EQ(r.image[GPS_CHECK_INDEX], gps_check_byte(r.image));
    std::uint8_t x = 0;
    for (std::size_t i = 0; i < 640; ++i) x ^= r.image[i];
    EXPECT_EQ(r.image[GPS_CHECK_INDEX], x);
}

TEST(Gpx, NamesFromOtherToolsAreStoredAsTheWindowWould) {
    const GpxImport r = gps_image_from_gpx(gpx_with(
        wpt("1", "1", "Café") + wpt("1", "1", "\n      Wreck\n    ") + wpt("1", "1", "a&#9;b") +
        "<wpt lat=\"1\" lon=\"1\"><name><![CDATA[x<y]]></name></wpt>"));
    EXPECT_EQ(decode_gps_name(r.image, 0), "Caf?");
    EXPECT_EQ(decode_gps_name(r.image, 1), "Wreck");  // layout white space is not part of it
    EXPECT_EQ(decode_gps_name(r.image, 2), "a?b");
    EXPECT_EQ(decode_gps_name(r.image, 3), "x<y");
    EXPECT_EQ(r.warnings,
              (std::vector<std::string>{
                  "waypoint 1: name has characters outside printable ASCII, stored as \"Caf?\"",
                  "waypoint 3: name has characters outside printable ASCII, stored as \"a?b\""}));
}

// A dive log or a watch's history holds more than 20 waypoints: the first 20 fill the slots, the
// rest are counted and never looked at, so one that would be refused does not fail the import.
TEST(Gpx, MoreThanTwentyWaypointsGiveTheFirstTwentyAndSayHowManyWereLeftOut) {
    std::string after_first;  // waypoints 2 to 20
    for (int i = 2; i <= 20; ++i)
        after_first += wpt(std::to_string(i), "2", "p" + std::to_string(i));
    const std::string body = wpt("1", "2", "p1") + after_first;
    const GpxImport twenty = gps_image_from_gpx(gpx_with(body));
    EXPECT_EQ(twenty.left_out, 0u);
    EXPECT_TRUE(twenty.warnings.empty());

    const GpxImport one_more = gps_image_from_gpx(gpx_with(body + wpt("1", "2", "p21")));
    EXPECT_EQ(one_more.image, twenty.image);
    EXPECT_EQ(one_more.waypoints, 20u);
    EXPECT_EQ(one_more.left_out, 1u);
    EXPECT_EQ(one_more.warnings,
              std::vector<std::string>{"1 waypoint after the 20th was left out"});

    const std::string refused_after = wpt("91", "0", "p21") + wpt("1", "2", "SEVENTEEN CHARS!!") +
                                      "<rte/>" + wpt("1", "2", "p23");
    const GpxImport three_more =
        gps_image_from_gpx(gpx_with(wpt("1", "2", "Caf\xC3\xA9") + after_first + refused_after));
    EXPECT_EQ(decode_gps_name(three_more.image, 0), "Caf?");
    EXPECT_EQ(decode_gps_name(three_more.image, 19), "p20");
    EXPECT_EQ(three_more.left_out, 3u);
    EXPECT_EQ(three_more.warnings,
              (std::vector<std::string>{
                  "waypoint 1: name has characters outside printable ASCII, stored as \"Caf?\"",
                  "3 waypoints after the 20th were left out"}));
}

TEST(Gpx, RefusalsNameTheWaypointAndTheReason) {
    struct Case {
        std::string document;
        std::string message;
    };
    const std::vector<Case> cases = {
        {gpx_with(wpt("1", "1", "ok") + wpt("1", "1", "ok") + wpt("1", "1", "SEVENTEEN CHARS!!")),
         "waypoint 3: Name may contain up to 16 characters"},
        {gpx_with(wpt("91", "0", "x")), "waypoint 1: Latitude must be between -90 and 90"},
        {gpx_with(wpt("0", "0", "x") + wpt("0", "-180.5", "x")),
         "waypoint 2: Longitude must be between -180 and 180"},
        {gpx_with(wpt("48,85", "2", "x")),
         "waypoint 1: Invalid GPS input: could not convert string to float: '48,85'"},
        {gpx_with(wpt("nan", "2", "x")), "waypoint 1: Latitude must be between -90 and 90"},
        {gpx_with("<wpt lon=\"2\"/>"), "waypoint 1: missing lat attribute"},
        {gpx_with("<wpt lat=\"2\"/>"), "waypoint 1: missing lon attribute"},
        {gpx_with(""), "GPX file has no waypoints (<wpt>)"},
        {gpx_with("<rte><rtept lat=\"1\" lon=\"2\"/></rte>"), "GPX file has no waypoints (<wpt>)"},
        {"<kml><Placemark/></kml>", "Not a GPX file: the root element is <kml>, not <gpx>"},
        {"<?xml version=\"1.0\"?><!DOCTYPE gpx><gpx><wpt lat=\"1\" lon=\"1\"/></gpx>",
         "GPX file has a DOCTYPE declaration, which is not accepted"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.document), c.message) << c.document;

    for (const std::string& broken :
         {std::string(""), std::string("not xml at all"), std::string("<gpx><wpt></gpx>"),
          std::string("\xff\xfe<\0g\0", 6), std::string("<gpx>") + std::string(1, '\0')})
        EXPECT_EQ(error_of(broken).rfind("GPX file is not valid XML: ", 0), 0u) << error_of(broken);
}

TEST(Gpx, HostileDocumentsFailCleanly) {
    // Billion laughs: the entities are never expanded, and the DOCTYPE that declares them is
    // refused.
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE gpx [<!ENTITY lol \"lol\">";
    for (int i = 1; i < 10; ++i) {
        laughs += "<!ENTITY lol" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) laughs += "&lol" + (i > 1 ? std::to_string(i - 1) : "") + ";";
        laughs += "\">";
    }
    laughs += "]><gpx><wpt lat=\"1\" lon=\"1\"><name>&lol9;</name></wpt></gpx>";
    EXPECT_EQ(error_of(laughs), "GPX file has a DOCTYPE declaration, which is not accepted");
    // An undeclared entity reference without a DOCTYPE stays text, not an expansion.
    const GpxImport plain = gps_image_from_gpx(gpx_with(wpt("1", "1", "&lol9;")));
    EXPECT_EQ(decode_gps_name(plain.image, 0), "&lol9;");

    // A DOCTYPE with deeply nested groups and a deeply nested element tree.
    std::string nested_doctype = "<!DOCTYPE x [";
    for (int i = 0; i < 200000; ++i) nested_doctype += "<![ INCLUDE [";
    EXPECT_FALSE(error_of(nested_doctype + "]><gpx/>").empty());
    std::string deep;
    for (int i = 0; i < 400000; ++i) deep += "<a>";
    EXPECT_FALSE(error_of("<gpx>" + deep).empty());
    for (int i = 0; i < 400000; ++i) deep += "</a>";
    EXPECT_EQ(error_of("<gpx>" + deep + "</gpx>"), "GPX file has no waypoints (<wpt>)");

    // Over the size limit: refused before parsing.
    std::string huge = gpx_with(std::string(GPX_MAX_FILE_SIZE, ' '));
    EXPECT_EQ(error_of(huge), "GPX file is too large (over 4 MiB)");
    // Just under it: parsed.
    std::string big =
        gpx_with("<!--" + std::string(GPX_MAX_FILE_SIZE - 400, 'x') + "-->" + wpt("1", "2", "big"));
    ASSERT_LE(big.size(), GPX_MAX_FILE_SIZE);
    EXPECT_EQ(gps_image_from_gpx(big).waypoints, 1u);
}

TEST(Gpx, NamespacePrefixesAreAccepted) {
    const GpxImport r = gps_image_from_gpx(
        "<g:gpx xmlns:g=\"http://www.topografix.com/GPX/1/1\"><g:wpt lat=\"5\" lon=\"6\">"
        "<g:name>Pref</g:name></g:wpt></g:gpx>");
    EXPECT_EQ(decode_gps_name(r.image, 0), "Pref");
}

}  // namespace
}  // namespace q47
