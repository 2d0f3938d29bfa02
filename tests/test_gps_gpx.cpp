// GPX export and import: the round trip of all 20 slots, each back in its own slot by the number
// the export writes, files from other tools (without slot numbers, with unusable ones, with long
// names), the commit's refusals with the waypoint's number, and hostile documents (too large,
// entities, DOCTYPE, deep nesting, not GPX) that must give a clear error and never a crash or a
// hang.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gps/gpx.h"
#include "link/error.h"

namespace q47 {
namespace {

// Builds small GPX documents as strings, imports them and compares the slots, the counts and the
// warnings that come back. A problem that can be worked round, such as a long name or an unusable
// slot number, must appear as a warning beside a filled image, while one that cannot must throw an
// Error, whose text this helper returns for comparison. Documents pass through the string builders
// below, which insert their arguments unescaped, so a test can place entities, control characters
// or bad numbers exactly where it wants them. The round-trip tests start instead from an image in
// memory, export it and import the result.
std::string error_of(const std::string& document) {
    try {
        gps_image_from_gpx(document);
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

// The root declares the GPX namespace but not the q47 prefix; waypoints that carry a slot number
// need gpx_with_slots.
std::string gpx_with(const std::string& body) {
    return "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"other\" "
           "xmlns=\"http://www.topografix.com/GPX/1/1\">" +
           body + "</gpx>";
}

std::string wpt(const std::string& lat, const std::string& lon, const std::string& name) {
    return "<wpt lat=\"" + lat + "\" lon=\"" + lon + "\"><name>" + name + "</name></wpt>";
}

// The samples cover both ends of each coordinate range, the smallest step of one millionth of a
// degree, a name of exactly 16 characters, one with leading and doubled blanks, and one made of
// characters XML has to escape.
TEST(Gpx, ExportThenImportGivesBackTheSameSlots) {
    GpsImage image{};
    const std::vector<GpsEditorTexts> slots = {
        {"Eiffel", "48.8584", "2.2945"}, {"  A  B", "-90", "-180"},
        {"<&>\"'", "90", "180"},         {"SIXTEEN CHARS OK", "-33.8567845", "151.215"},
        {"", "0.000001", "-0.000001"},
    };
    // Fills slots 0, 4, 8, 12 and 16, leaving untouched slots between them.
    for (std::size_t k = 0; k < slots.size(); ++k)
        update_selected_gps_slot_in_memory(image, static_cast<int>(k * 4), slots[k]);

    const std::string gpx = gps_image_to_gpx(image).document;
    EXPECT_NE(gpx.find("creator=\"q47dpv-cli\""), std::string::npos);
    EXPECT_NE(gpx.find("<wpt lat=\"48.858400\" lon=\"2.294500\">"), std::string::npos) << gpx;
    // rfind with position 0 can match just at the start, so this means "begins with".
    EXPECT_EQ(gpx.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 0), 0u) << gpx;

    const GpxImport back = gps_image_from_gpx(gpx);
    // Untouched slots are exported too, at 0/0, which is why 20 waypoints come back and not five.
    EXPECT_EQ(back.waypoints, 20u);
    EXPECT_TRUE(back.warnings.empty());
    for (int slot = 0; slot < GPS_SLOTS; ++slot) {
        // Compares decoded values and not raw bytes, so the result does not depend on how an
        // unused name field is filled.
        EXPECT_EQ(decode_gps_name(back.image, slot), decode_gps_name(image, slot)) << slot;
        EXPECT_EQ(get_slot_lat_lon(back.image, slot), get_slot_lat_lon(image, slot)) << slot;
    }
    // The import computes the check byte, unlike the GPS file, which hands back the stored one.
    EXPECT_EQ(back.image[GPS_CHECK_INDEX], gps_check_byte(back.image));
}

// The name in the metadata and the track point must not be taken for waypoint data. The second
// waypoint shows that blanks around a coordinate and a leading plus are accepted, and that a name
// may be missing.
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
        // A slot is 32 bytes: eight of coordinates, then 24 of name. An empty slot has zeros in
        // the first part and blanks in the second; slot 2 starts at byte 64.
        const std::size_t base = slot * GPS_SLOT_SIZE;
        for (std::size_t i = 0; i < 8; ++i) ASSERT_EQ(r.image[base + i], 0) << slot;
        for (std::size_t i = 8; i < 32; ++i) ASSERT_EQ(r.image[base + i], ' ') << slot;
    }
    EXPECT_EQ(r.image[GPS_CHECK_INDEX], gps_check_byte(r.image));
    // Works the XOR out by hand over the 20 * 32 = 640 slot bytes, so an error in gps_check_byte
    // cannot hide itself.
    std::uint8_t x = 0;
    for (std::size_t i = 0; i < 640; ++i) x ^= r.image[i];
    EXPECT_EQ(r.image[GPS_CHECK_INDEX], x);
}

// Line breaks and indentation around a name are dropped, but a tab inside one, here written as a
// character reference, counts as an unprintable character and becomes a question mark. CDATA is
// read as plain text.
TEST(Gpx, NamesFromOtherToolsAreStoredAsTheWindowWould) {
    const GpxImport r = gps_image_from_gpx(gpx_with(
        wpt("1", "1", "Café") + wpt("1", "1", "\n      Wreck\n    ") + wpt("1", "1", "a&#9;b") +
        "<wpt lat=\"1\" lon=\"1\"><name><![CDATA[x<y]]></name></wpt>"));
    EXPECT_EQ(decode_gps_name(r.image, 0), "Caf?");
    EXPECT_EQ(decode_gps_name(r.image, 1), "Wreck");  // layout white space is not part of it
    EXPECT_EQ(decode_gps_name(r.image, 2), "a?b");
    EXPECT_EQ(decode_gps_name(r.image, 3), "x<y");
    // Waypoints are numbered from 1 in document order; the second and fourth needed no replacement
    // and so give no warning.
    EXPECT_EQ(r.warnings,
              (std::vector<std::string>{
                  "waypoint 1: name has characters outside printable ASCII, stored as \"Caf?\"",
                  "waypoint 3: name has characters outside printable ASCII, stored as \"a?b\""}));
}

// A dive log or a watch's history holds more than 20 waypoints: the first 20 fill the slots, the
// rest are counted and never looked at, so one that would be refused does not fail the import.
TEST(Gpx, MoreThanTwentyWaypointsGiveTheFirstTwentyAndSayHowManyWereLeftOut) {
    // Kept apart from the first waypoint so that the last part of the test can put a different one
    // in front of the same 19.
    std::string after_first;  // waypoints 2 to 20
    for (int i = 2; i <= 20; ++i)
        after_first += wpt(std::to_string(i), "2", "p" + std::to_string(i));
    const std::string body = wpt("1", "2", "p1") + after_first;
    const GpxImport twenty = gps_image_from_gpx(gpx_with(body));
    EXPECT_EQ(twenty.left_out, 0u);
    EXPECT_TRUE(twenty.warnings.empty());

    const GpxImport one_more = gps_image_from_gpx(gpx_with(body + wpt("1", "2", "p21")));
    // The extra waypoint changes the count and the warnings but not one byte of the image.
    EXPECT_EQ(one_more.image, twenty.image);
    EXPECT_EQ(one_more.waypoints, 20u);
    EXPECT_EQ(one_more.left_out, 1u);
    EXPECT_EQ(one_more.warnings,
              std::vector<std::string>{"1 waypoint after the 20th was left out"});

    // Within the first 20, latitude 91 would refuse the whole file and the 17-character name would
    // give a warning. The route element is no waypoint, so three are counted as left out, not
    // four.
    const std::string refused_after = wpt("91", "0", "p21") + wpt("1", "2", "SEVENTEEN CHARS!!") +
                                      "<rte/>" + wpt("1", "2", "p23");
    const GpxImport three_more =
        gps_image_from_gpx(gpx_with(wpt("1", "2", "Caf\xC3\xA9") + after_first + refused_after));
    EXPECT_EQ(decode_gps_name(three_more.image, 0), "Caf?");
    EXPECT_EQ(decode_gps_name(three_more.image, 19), "p20");
    EXPECT_EQ(three_more.left_out, 3u);
    // Warnings about stored waypoints come first and the left-out count last, with nothing said
    // about the long name beyond the 20th.
    EXPECT_EQ(three_more.warnings,
              (std::vector<std::string>{
                  "waypoint 1: name has characters outside printable ASCII, stored as \"Caf?\"",
                  "3 waypoints after the 20th were left out"}));
}

// One bad waypoint refuses the whole file, even after good ones, as the first case shows. "nan"
// does convert to a number, so the range test has to turn it away; the decimal comma already fails
// in the conversion. Points of a route do not count as waypoints.
TEST(Gpx, RefusalsNameTheWaypointAndTheReason) {
    struct Case {
        std::string document;
        std::string message;
    };
    const std::vector<Case> cases = {
        {gpx_with(wpt("1", "1", "ok") + wpt("1", "1", "ok") + wpt("-90.5", "1", "x")),
         "waypoint 3: Latitude must be between -90 and 90"},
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

    // The explicit length of 6 keeps the zero bytes that a plain C string would be cut at. The
    // parser's own wording may vary, so just the prefix is compared.
    for (const std::string& broken :
         {std::string(""), std::string("not xml at all"), std::string("<gpx><wpt></gpx>"),
          std::string("\xff\xfe<\0g\0", 6), std::string("<gpx>") + std::string(1, '\0')})
        EXPECT_EQ(error_of(broken).rfind("GPX file is not valid XML: ", 0), 0u) << error_of(broken);
}

// The slot is passed as text so that tests can write numbers that are malformed or out of range.
// The coordinates are fixed at 1/2, since these tests look at names and places.
std::string slot_wpt(const std::string& slot, const std::string& name) {
    return "<wpt lat=\"1\" lon=\"2\"><name>" + name + "</name><extensions><q47:slot>" + slot +
           "</q47:slot></extensions></wpt>";
}

std::string gpx_with_slots(const std::string& body) {
    return "<gpx xmlns=\"http://www.topografix.com/GPX/1/1\" xmlns:q47=\"urn:q47dpv:gpx:1\">" +
           body + "</gpx>";
}

// Indexed from 0, so the name for slot number 4 in a file is at index 3.
std::vector<std::string> names_of(const GpsImage& image) {
    std::vector<std::string> names;
    for (int slot = 0; slot < GPS_SLOTS; ++slot) names.push_back(decode_gps_name(image, slot));
    return names;
}

// A slot the export leaves out (coordinates GPX cannot carry) or an empty one between used slots
// must not move the slots after it on the way back.
TEST(Gpx, EveryLocationComesBackToItsOwnSlot) {
    GpsImage image{};
    // Leaves index 2 for the damaged slot and index 4 as an empty one between used slots.
    for (int slot : {0, 1, 3, 5, 19})
        update_selected_gps_slot_in_memory(
            image, slot, {"Site " + std::to_string(slot + 1), std::to_string(slot), "-2.5"});
    // Coordinates are stored with the high byte first, so setting the first byte alone gives
    // 0x7F000000 = 2130706432 millionths, or 2130.706432 degrees.
    image[2 * GPS_SLOT_SIZE] = 0x7F;  // slot 03: latitude 0x7F000000 millionths, out of range
    // Slot 05 stays empty: zero bytes.

    const GpxExport exported = gps_image_to_gpx(image);
    EXPECT_EQ(exported.left_out,
              std::vector<std::string>{"slot 03 left out: latitude 2130.706432 is out of range"});
    EXPECT_NE(exported.document.find(" xmlns:q47=\"urn:q47dpv:gpx:1\""), std::string::npos);
    // The file counts slots from 1: index 3 is written as 4.
    EXPECT_NE(exported.document.find("<name>Site 4</name>\n    <extensions>\n      "
                                     "<q47:slot>4</q47:slot>\n    </extensions>"),
              std::string::npos)
        << exported.document;

    const GpxImport back = gps_image_from_gpx(exported.document);
    // Twenty slots less the damaged one; the empty ones are written as well and hold their places.
    EXPECT_EQ(back.waypoints, 19u);
    EXPECT_TRUE(back.warnings.empty());
    for (int slot = 0; slot < GPS_SLOTS; ++slot) {
        SCOPED_TRACE(slot + 1);
        EXPECT_EQ(decode_gps_name(back.image, slot), decode_gps_name(image, slot));
        // The damaged latitude cannot come back, so this slot is checked separately below. Its
        // name was never set and matches like the rest.
        if (slot != 2) {
            EXPECT_EQ(get_slot_lat_lon(back.image, slot), get_slot_lat_lon(image, slot));
        }
    }
    EXPECT_EQ(get_slot_lat_lon(back.image, 2), std::make_pair(0.0, 0.0));  // left out: empty

    // The numbers hold in a file another tool sorted and re-prefixed; a "slot" of another
    // namespace is no slot number.
    const GpxImport sorted = gps_image_from_gpx(
        "<gpx xmlns=\"http://www.topografix.com/GPX/1/1\"><wpt lat=\"1\" lon=\"2\"><name>Z</name>"
        "<extensions><x:slot xmlns:x=\"urn:q47dpv:gpx:1\"> 07 </x:slot></extensions></wpt>"
        "<wpt lat=\"1\" lon=\"2\" xmlns:o=\"urn:other\"><name>A</name><extensions>"
        "<o:slot>7</o:slot><slot>7</slot></extensions></wpt></gpx>");
    // " 07 " is read as 7, which is index 6, through a different prefix bound to the same URN.
    // Were either of A's two elements taken as a slot number, A would collide with Z and cause a
    // warning; instead it takes the first free slot.
    EXPECT_EQ(decode_gps_name(sorted.image, 6), "Z");
    EXPECT_EQ(decode_gps_name(sorted.image, 0), "A");
    EXPECT_TRUE(sorted.warnings.empty());
}

TEST(Gpx, WaypointsWithoutASlotNumberFillTheFreeSlotsInOrder) {
    // Numbered waypoints are placed before the others: B takes slot 1 and D slot 3, then A and C
    // fill slots 2 and 4. Placing them in document order would have put A in slot 1.
    const GpxImport r = gps_image_from_gpx(gpx_with_slots(wpt("1", "2", "A") + slot_wpt("1", "B") +
                                                          wpt("1", "2", "C") + slot_wpt("3", "D")));
    EXPECT_EQ(r.waypoints, 4u);
    const std::vector<std::string> names = names_of(r.image);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 5),
              (std::vector<std::string>{"B", "A", "D", "C", ""}));
    EXPECT_TRUE(r.warnings.empty());
}

// A number that cannot be used is said and the waypoint goes where one without a number would;
// the first waypoint to name a slot keeps it.
TEST(Gpx, AnUnusableSlotNumberIsWarnedAndTheWaypointTakesAFreeSlot) {
    // Valid claims are settled first, so "zeros", the eighth waypoint, gets slot 1 because leading
    // zeros do not matter, though earlier ones are still looking for a place. "first" holds slot
    // 2, and the other seven then fill slots 3 to 9 in document order.
    const GpxImport r = gps_image_from_gpx(gpx_with_slots(
        slot_wpt("2", "first") + slot_wpt("2", "again") + slot_wpt("21", "big") +
        slot_wpt("0", "zero") + slot_wpt("3.0", "point") + slot_wpt("", "empty") +
        slot_wpt("-1", "minus") + slot_wpt("00000000000000000000000000000001", "zeros") +
        slot_wpt("\x1B[31m12345678901234567890", "escape")));
    EXPECT_EQ(r.waypoints, 9u);
    const std::vector<std::string> names = names_of(r.image);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 10),
              (std::vector<std::string>{"zeros", "first", "again", "big", "zero", "point", "empty",
                                        "minus", "escape", ""}));
    // The eighth waypoint causes no warning. In the last text the escape character is shown as a
    // question mark, so it cannot act on a terminal, and the value is cut to 20 characters
    // followed by dots.
    EXPECT_EQ(r.warnings,
              (std::vector<std::string>{
                  "waypoint 2: slot 02 is also given to waypoint 1; placed in slot 03",
                  "waypoint 3: slot number \"21\" is not one of 1 to 20; placed in slot 04",
                  "waypoint 4: slot number \"0\" is not one of 1 to 20; placed in slot 05",
                  "waypoint 5: slot number \"3.0\" is not one of 1 to 20; placed in slot 06",
                  "waypoint 6: slot number \"\" is not one of 1 to 20; placed in slot 07",
                  "waypoint 7: slot number \"-1\" is not one of 1 to 20; placed in slot 08",
                  "waypoint 9: slot number \"?[31m123456789012345...\" is not one of 1 to 20; "
                  "placed in slot 09"}));
}

TEST(Gpx, ANameLongerThanSixteenCharactersIsShortenedWithAWarning) {
    const std::string accented = "\xC3\xA9";  // one character, two bytes
    std::string seventeen_accented;
    // 17 characters in 34 bytes. Length is counted in characters, so 16 question marks remain; a
    // cut at 16 bytes would leave eight.
    for (int i = 0; i < 17; ++i) seventeen_accented += accented;
    const GpxImport r = gps_image_from_gpx(
        gpx_with(wpt("1", "2", "SIXTEEN CHARS OK") + wpt("1", "2", "SEVENTEEN CHARS!!") +
                 wpt("1", "2", seventeen_accented) + wpt("1", "2", "North wall, 30 m deep")));
    EXPECT_EQ(names_of(r.image)[0], "SIXTEEN CHARS OK");
    EXPECT_EQ(names_of(r.image)[1], "SEVENTEEN CHARS!");
    EXPECT_EQ(names_of(r.image)[2], std::string(16, '?'));
    EXPECT_EQ(names_of(r.image)[3], "North wall, 30 m");
    // A name that is both too long and not ASCII gives two warnings, the shortening first, and
    // that one already shows the text as stored. The name of exactly 16 characters gives none.
    EXPECT_EQ(
        r.warnings,
        (std::vector<std::string>{
            "waypoint 2: name longer than 16 characters, shortened to \"SEVENTEEN CHARS!\"",
            "waypoint 3: name longer than 16 characters, shortened to \"????????????????\"",
            "waypoint 3: name has characters outside printable ASCII, stored as "
            "\"????????????????\"",
            "waypoint 4: name longer than 16 characters, shortened to \"North wall, 30 m\""}));
}

TEST(Gpx, HostileDocumentsFailCleanly) {
    // Billion laughs: the entities are never expanded, and the DOCTYPE that declares them is
    // refused.
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE gpx [<!ENTITY lol \"lol\">";
    // Each of the nine entities refers ten times to the one before it, so expanding lol9 would
    // produce 10^9 copies of "lol", about 3 GB from a tiny document.
    for (int i = 1; i < 10; ++i) {
        laughs += "<!ENTITY lol" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) laughs += "&lol" + (i > 1 ? std::to_string(i - 1) : "") + ";";
        laughs += "\">";
    }
    laughs += "]><gpx><wpt lat=\"1\" lon=\"1\"><name>&lol9;</name></wpt></gpx>";
    EXPECT_EQ(error_of(laughs), "GPX file has a DOCTYPE declaration, which is not accepted");
    // An undeclared entity reference without a DOCTYPE stays text, not an expansion.
    const GpxImport plain = gps_image_from_gpx(gpx_with(wpt("1", "1", "&lol9;")));
    // The six characters of the reference are printable and fit in a name, so they are stored as
    // they stand.
    EXPECT_EQ(decode_gps_name(plain.image, 0), "&lol9;");

    // A DOCTYPE with deeply nested groups and a deeply nested element tree.
    std::string nested_doctype = "<!DOCTYPE x [";
    // 200,000 groups of 13 characters make 2.6 million bytes, below the 4 MiB limit, so the
    // nesting is tested and not the size.
    for (int i = 0; i < 200000; ++i) nested_doctype += "<![ INCLUDE [";
    // Any error text will do here; what matters is that the import returns at all.
    EXPECT_FALSE(error_of(nested_doctype + "]><gpx/>").empty());
    std::string deep;
    // A parser that called itself once per level would need 400,000 stack frames here.
    for (int i = 0; i < 400000; ++i) deep += "<a>";
    EXPECT_FALSE(error_of("<gpx>" + deep).empty());
    for (int i = 0; i < 400000; ++i) deep += "</a>";
    // With the closing tags the tree is well formed and still only about 2.8 million bytes, so it
    // is parsed to the end and then found to hold no waypoint.
    EXPECT_EQ(error_of("<gpx>" + deep + "</gpx>"), "GPX file has no waypoints (<wpt>)");

    // Over the size limit: refused before parsing.
    std::string huge = gpx_with(std::string(GPX_MAX_FILE_SIZE, ' '));
    EXPECT_EQ(error_of(huge), "GPX file is too large (over 4 MiB)");
    // Just under it: parsed.
    std::string big =
        gpx_with("<!--" + std::string(GPX_MAX_FILE_SIZE - 400, 'x') + "-->" + wpt("1", "2", "big"));
    // The 400 bytes held back must cover the root element, the comment marks and the waypoint; if
    // one of the builders grows past that, this stops the test with a clear cause.
    ASSERT_LE(big.size(), GPX_MAX_FILE_SIZE);
    EXPECT_EQ(gps_image_from_gpx(big).waypoints, 1u);
}

// The prefix stands on the root, the waypoint and its name alike, so a plain comparison with
// "gpx", "wpt" or "name" would find nothing.
TEST(Gpx, NamespacePrefixesAreAccepted) {
    const GpxImport r = gps_image_from_gpx(
        "<g:gpx xmlns:g=\"http://www.topografix.com/GPX/1/1\"><g:wpt lat=\"5\" lon=\"6\">"
        "<g:name>Pref</g:name></g:wpt></g:gpx>");
    EXPECT_EQ(decode_gps_name(r.image, 0), "Pref");
}

}  // namespace
}  // namespace q47
