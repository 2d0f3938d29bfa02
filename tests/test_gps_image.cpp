// The GPS memory image: slot decoding, coordinate texts in any locale, and the commit of the
// editor's texts (order of failures, encodings, halves, names).
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <string>
#include <vector>

#include "gps/gps_image.h"
#include "link/error.h"

namespace q47 {
namespace {

// Lays the bytes from the start of the slot and leaves the rest of the image zero. Nothing is
// bounds-checked, so the caller keeps slot and length within the image: slot 19 starts at 19 * 32
// = 608 and its last byte, 639, sits right before the check byte at 640.
GpsImage image_with_slot(int slot, std::vector<std::uint8_t> bytes) {
    GpsImage image{};
    for (std::size_t i = 0; i < bytes.size(); ++i) image[slot * GPS_SLOT_SIZE + i] = bytes[i];
    return image;
}

// Copies count bytes that begin from bytes into the slot. With slot 2, from 4 and count 4 this
// gives image bytes 68 to 71, the longitude.
std::vector<std::uint8_t> slot_bytes(const GpsImage& image, int slot, std::size_t from,
                                     std::size_t count) {
    auto begin = image.begin() + slot * GPS_SLOT_SIZE + from;
    return {begin, begin + count};
}

// Turns the outcome of a commit into a text: the message of an Error, or an empty string when the
// commit went through. Any other exception type escapes and fails the calling test.
std::string error_of(GpsImage& image, int slot, const GpsEditorTexts& texts) {
    try {
        update_selected_gps_slot_in_memory(image, slot, texts);
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

// The braces zero the whole image. A zero byte is not printable, so the name comes out empty
// rather than as sixteen odd characters.
TEST(GpsImage, FreshImageDecodesEverySlotEmptyAtZero) {
    GpsImage image{};
    for (int slot = 0; slot < GPS_SLOTS; ++slot) {
        EXPECT_EQ(decode_gps_name(image, slot), "");
        auto [lat, lon] = get_slot_lat_lon(image, slot);
        EXPECT_EQ(format_gps_coordinate(lat), "0.000000");
        EXPECT_EQ(format_gps_coordinate(lon), "0.000000");
    }
}

TEST(GpsImage, NameDecodingKeepsPrintableBytesOnly) {
    struct Case {
        std::vector<std::uint8_t> name;
        std::string expected;
    };
    // Unprintable bytes are dropped, not replaced, and only trailing spaces are cut; leading and
    // inner ones stay. The fourth case fixes the order: cutting the spaces first would stop at the
    // 0x00 and leave "xy " once that byte was dropped.
    const std::vector<Case> cases = {
        {{0x41, 0x42, 0x00, 0x43, 0x44, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "ABCD"},
        {std::vector<std::uint8_t>(16, ' '), ""},
        {{' ', ' ', 'A', ' ', ' ', 'B', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '},
         "  A  B"},
        {{'x', 0x7F, 0x80, 0xFF, 0x1F, 'y', ' ', 0x00, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '},
         "xy"},
        {{'~', 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', '!'},
         "~abcdefghijklmn!"},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> slot(GPS_NAME_OFFSET + GPS_NAME_LENGTH, 0);
        std::copy(c.name.begin(), c.name.end(), slot.begin() + GPS_NAME_OFFSET);
        EXPECT_EQ(decode_gps_name(image_with_slot(6, slot), 6), c.expected);
    }
}

TEST(GpsImage, CoordinatesDecodeAsSignedBigEndianMillionthsWithoutRangeTest) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        double expected;
    };
    // The four bytes form a two's complement number, most significant byte first, divided by a
    // million: 0x02E98520 is 48858400 and gives 48.8584. The first two cases are the limits of 32
    // bits, far outside any real latitude, and must still decode.
    const std::vector<Case> cases = {
        {{0x7F, 0xFF, 0xFF, 0xFF}, 2147.483647}, {{0x80, 0x00, 0x00, 0x00}, -2147.483648},
        {{0xFA, 0xA2, 0xB5, 0x80}, -90.0},       {{0x0A, 0xBA, 0x95, 0x00}, 180.0},
        {{0xFF, 0xFF, 0xFF, 0xFF}, -0.000001},   {{0x02, 0xE9, 0x85, 0x20}, 48.8584},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> slot = c.bytes;
        // A longitude unlike every latitude above also shows whether the two halves of the eight
        // bytes were swapped.
        slot.insert(slot.end(), {0xF5, 0x45, 0x6B, 0x00});  // longitude -180
        auto [lat, lon] = get_slot_lat_lon(image_with_slot(19, slot), 19);
        EXPECT_DOUBLE_EQ(lat, c.expected);
        EXPECT_DOUBLE_EQ(lon, -180.0);
    }
    EXPECT_EQ(format_gps_coordinate(2147.483647), "2147.483647");
    EXPECT_EQ(format_gps_coordinate(-0.000001), "-0.000001");
    EXPECT_EQ(format_gps_coordinate(48.8584), "48.858400");
}

TEST(GpsImage, CoordinateTextsFollowTheDecimalGrammar) {
    struct Case {
        const char* text;
        double value;
    };
    // The parser itself lets infinities through; refusing them is left to the range test of the
    // commit.
    const std::vector<Case> good = {
        {"48.8584", 48.8584},  {"  -12.5\t", -12.5}, {"+3", 3.0},        {"5.", 5.0},
        {".25", 0.25},         {"1e1", 10.0},        {"-2.5E-1", -0.25}, {"1e400", INFINITY},
        {"-1e400", -INFINITY}, {"1e-400", 0.0},      {"inf", INFINITY},  {"-Infinity", -INFINITY},
    };
    for (const auto& c : good) EXPECT_EQ(parse_gps_coordinate(c.text), c.value) << c.text;
    // Too small for a double (below the subnormals) reads as zero, too large as infinity.
    EXPECT_EQ(parse_gps_coordinate("0." + std::string(400, '0') + "1"), 0.0);
    // The magnitude is 10 to the power of 400, while a double ends near 1.8e308.
    EXPECT_EQ(parse_gps_coordinate("-1" + std::string(400, '0') + ".5"), -INFINITY);
    // NaN is unequal even to itself, so it cannot go in the table above, which compares with ==.
    EXPECT_TRUE(std::isnan(parse_gps_coordinate("nan")));
    EXPECT_TRUE(std::isnan(parse_gps_coordinate(" NaN ")));

    // Several of these are texts that strtod would take whole, such as "0x10" and "nan(1)", or up
    // to the first bad character, such as "12a" and "1.2.3". The last one is made of digits
    // outside ASCII.
    for (const char* bad : {"48,85", "", "   ", "abc", "0x10", "1e", "--1", "+-1", "1.2.3", ".",
                            "e5", "1 2", "nan(1)", "12a", "١٢"}) {
        try {
            parse_gps_coordinate(bad);
            ADD_FAILURE() << "accepted '" << bad << "'";
        } catch (const Error& e) {
            // Searching backwards from position 0 can match only at the start, so a result of 0
            // means that the message has this prefix.
            EXPECT_EQ(std::string(e.what()).rfind("Invalid GPS input: ", 0), 0u) << e.what();
        }
    }
}

// A Qt application runs in the user's locale, where strtod would read "48,85" and refuse "48.85".
TEST(GpsImage, CoordinateTextsIgnoreACommaLocale) {
    // A null name only asks for the current locale. The answer is copied because the next
    // setlocale call may overwrite the storage it points to.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    const char* comma_locale = nullptr;
    // A locale that is not installed makes setlocale return null and change nothing, so the search
    // simply goes on to the next name.
    for (const char* name :
         {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8"})
        if (std::setlocale(LC_ALL, name)) {
            comma_locale = name;
            break;
        }
    if (!comma_locale) GTEST_SKIP() << "no locale with a decimal comma is installed";
    // Without a real decimal comma the checks below would pass without proving anything.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");

    EXPECT_EQ(parse_gps_coordinate("48.8584"), 48.8584);
    EXPECT_THROW(parse_gps_coordinate("48,8584"), Error);
    EXPECT_EQ(format_gps_coordinate(-33.856784), "-33.856784");
    GpsImage image{};
    EXPECT_EQ(error_of(image, 0, {"Home", "48,85", "2.29"}).rfind("Invalid GPS input: ", 0), 0u);
    EXPECT_EQ(error_of(image, 0, {"Home", "48.85", "2.29"}), "");
    // The locale belongs to the whole process, so tests that run later would inherit the comma.
    std::setlocale(LC_ALL, before.c_str());
}

TEST(GpsImage, CommitFailsInOrderWithTheFirstMessageAndChangesNothing) {
    const std::string name17(17, 'N');
    struct Case {
        GpsEditorTexts texts;
        std::string message;  // a prefix for the parser's failures
    };
    // Each case breaks several rules or just one, to pin the order: name length, latitude text,
    // longitude text, latitude range, longitude range. "95" with "xyz" reports the text, so both
    // are parsed before either range is tested. The name with umlauts is 32 bytes but 16
    // characters, so it passes the length test. NaN compares false with both limits, so only a
    // test for being inside the range refuses it.
    const std::vector<Case> cases = {
        {{name17, "abc", "999"}, "Name may contain up to 16 characters"},
        {{"ÄÖÜäöüßéèêëàâîïô", "abc", "0"}, "Invalid GPS input: "},  // 17 characters
        {{"ok", "abc", "xyz"}, "Invalid GPS input: could not convert string to float: 'abc'"},
        {{"ok", "95", "xyz"}, "Invalid GPS input: could not convert string to float: 'xyz'"},
        {{"ok", "95", "200"}, "Latitude must be between -90 and 90"},
        {{"ok", "90.000001", "0"}, "Latitude must be between -90 and 90"},
        {{"ok", "nan", "0"}, "Latitude must be between -90 and 90"},
        {{"ok", "2147.483647", "0"}, "Latitude must be between -90 and 90"},
        {{"ok", "-inf", "0"}, "Latitude must be between -90 and 90"},
        {{"ok", "0", "180.000001"}, "Longitude must be between -180 and 180"},
        {{"ok", "0", "nan"}, "Longitude must be between -180 and 180"},
        {{"ok", "0", "1e400"}, "Longitude must be between -180 and 180"},
    };
    GpsImage image{};
    // A varied pattern makes a stray write to nearly any byte visible, which an image of zeros
    // would hide.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7);
    const GpsImage before = image;
    for (const auto& c : cases) {
        const std::string message = error_of(image, 4, c.texts);
        // An accepted commit gives an empty message, which has none of these prefixes, so it fails
        // here too.
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << message << " for " << c.texts.latitude;
        EXPECT_EQ(image, before);
    }
    // The valid slots are 0 to 19. The texts are all good here, so only the slot can be the cause.
    EXPECT_EQ(error_of(image, -1, {"ok", "0", "0"}), "Select a memory location first");
    EXPECT_EQ(error_of(image, 20, {"ok", "0", "0"}), "Select a memory location first");
    EXPECT_EQ(image, before);
}

TEST(GpsImage, CommitEncodesCoordinatesHalfToEvenBigEndian) {
    struct Case {
        const char* text;
        std::vector<std::uint8_t> bytes;
    };
    // Converting to unsigned first gives the two's complement bit pattern, so -2 becomes FF FF FF
    // FE.
    auto be = [](std::int32_t v) {
        const auto u = static_cast<std::uint32_t>(v);
        return std::vector<std::uint8_t>{
            static_cast<std::uint8_t>(u >> 24), static_cast<std::uint8_t>(u >> 16),
            static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u)};
    };
    // The text becomes a double, is multiplied by a million and then rounded, with exact halves
    // going to the even neighbour: 3.5 gives 4, but 2.5 gives 2. For "1.0000005" the product is
    // slightly above 1000000.5, so it rounds up to 1000001, where a true half would give 1000000.
    const std::vector<Case> latitudes = {
        {"-90", {0xFA, 0xA2, 0xB5, 0x80}},
        {"90", be(90000000)},
        {"12.3456785", {0x00, 0xBC, 0x61, 0x4E}},  // exactly ...678.5: to the even neighbour
        {"0.0000035", be(4)},
        {"1.0000005", be(1000001)},  // the product lies just above the half
        {"0.0000025", be(2)},
        {"-0.0000025", be(-2)},
        {"-33.8567845", be(-33856784)},
        {"  48.8584  ", be(48858400)},
        {"-0", be(0)},
    };
    for (const auto& c : latitudes) {
        GpsImage image{};
        update_selected_gps_slot_in_memory(image, 2, {"x", c.text, "0"});
        EXPECT_EQ(slot_bytes(image, 2, 0, 4), c.bytes) << c.text;
    }
    const std::vector<Case> longitudes = {
        {"180", {0x0A, 0xBA, 0x95, 0x00}},
        {"-180", {0xF5, 0x45, 0x6B, 0x00}},
        {"2.2945", be(2294500)},
    };
    for (const auto& c : longitudes) {
        GpsImage image{};
        update_selected_gps_slot_in_memory(image, 2, {"x", "0", c.text});
        EXPECT_EQ(slot_bytes(image, 2, 4, 4), c.bytes) << c.text;
    }
}

TEST(GpsImage, CommitStoresNamesCharacterByCharacter) {
    auto name_bytes = [](const std::string& s) {
        return std::vector<std::uint8_t>(s.begin(), s.end());
    };
    struct Case {
        std::string name;
        std::string stored;
    };
    // Every character outside printable ASCII becomes one '?', however many bytes it takes, and
    // spaces fill the name to 16. Bytes that form no valid UTF-8 count one by one, so the
    // four-byte fish gives one '?' but the four bytes past U+10FFFF give four. Literals are split
    // where the next letter or digit would be read as part of the hex escape.
    const std::vector<Case> cases = {
        {"Café", "Caf?            "},
        {"ÄÖÜäöüßéèêëàâîïô", "????????????????"},
        {"a\tb", "a?b             "},
        {"SIXTEEN CHARS OK", "SIXTEEN CHARS OK"},
        {"", "                "},
        {"  lead", "  lead          "},
        {"日本", "??              "},
        {"🐟 reef", "? reef          "},
        {"\x7f~", "?~              "},
        {std::string("a\xff") + "b", "a?b             "},  // a stray byte counts as one character
        // Not characters: an overlong ')', an overlong '/', a surrogate, a value past U+10FFFF.
        {"\xC0\xA9" "9", "??9             "},
        {"\xE0\x80\xAF", "???             "},
        {"\xED\xA0\x80", "???             "},
        {"\xF4\x90\x80\x80", "????            "},
    };
    for (const auto& c : cases) {
        GpsImage image{};
        update_selected_gps_slot_in_memory(image, 0, {c.name, "1", "2"});
        EXPECT_EQ(slot_bytes(image, 0, GPS_NAME_OFFSET, GPS_NAME_LENGTH), name_bytes(c.stored))
            << c.name;
        // The eight bytes behind the name are overwritten with spaces at each commit, whatever the
        // name.
        EXPECT_EQ(slot_bytes(image, 0, GPS_TAIL_OFFSET, 8), name_bytes("        "));
    }
    EXPECT_TRUE(gps_name_is_printable("Reef ~ 12"));
    EXPECT_FALSE(gps_name_is_printable("Café"));
    EXPECT_FALSE(gps_name_is_printable("a\tb"));
    EXPECT_FALSE(gps_name_is_printable("\xC0\xA9"));
}

TEST(GpsImage, CommitTouchesOnlyItsSlotAndNeverTheCheckByte) {
    GpsImage image{};
    // The check byte starts as 0xA5 ^ 640, cut to 0x25, so clearing it would show.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(0xA5 ^ i);
    const GpsImage before = image;
    // Slot 19 is the one that borders on the check byte, so a write running past the slot would
    // hit it. The check byte keeps its old value although the data under it changes.
    update_selected_gps_slot_in_memory(image, 19, {"Wreck", "-33.8567845", "151.215"});
    for (std::size_t i = 0; i < 19 * GPS_SLOT_SIZE; ++i) ASSERT_EQ(image[i], before[i]) << i;
    EXPECT_EQ(image[GPS_CHECK_INDEX], before[GPS_CHECK_INDEX]);
    EXPECT_EQ(decode_gps_name(image, 19), "Wreck");
    auto [lat, lon] = get_slot_lat_lon(image, 19);
    // The last digit was rounded on commit: -33856784.5 went to the even -33856784.
    EXPECT_EQ(format_gps_coordinate(lat), "-33.856784");
    EXPECT_EQ(format_gps_coordinate(lon), "151.215000");
}

}  // namespace
}  // namespace q47
