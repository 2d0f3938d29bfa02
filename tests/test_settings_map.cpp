// Settings map: the byte tables and their fallbacks, the declination and start-screen codecs, and
// the checks that run before "Save all" sends anything.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "link/error.h"
#include "settings/settings_map.h"

namespace q47 {
namespace {

using Raw = std::optional<std::uint8_t>;
// A byte that never arrived, which is not the same as a byte of 0: north_indicator shows "Dots"
// for 0 but its fallback "Letters" for NONE.
constexpr Raw NONE = std::nullopt;

// The error text of `fn`, or "" when it did not fail with q47::Error.
template <typename Fn>
std::string error_of(Fn fn) {
    try {
        fn();
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

// The order is part of the contract, since the table returned by ui_to_raw_values is expected in
// this same order. The addresses do not rise with it, so neither can be worked out from the other.
TEST(SettingsMap, TenSettingsInFixedOrderWithTheirAddressesAndLogNames) {
    struct Row {
        const char* key;
        std::uint16_t address;
        const char* log_name;
    };
    const std::vector<Row> expected = {
        {"color", 2, "screen color"},
        {"brightness", 55, "brightness"},
        {"rotation", 249, "screen rotation"},
        {"switch_buttons", 248, "switch buttons"},
        {"units", 0, "units"},
        {"orientation", 1, "orientation"},
        {"magnetic_declination", 56, "magnetic declination"},
        {"water_type", 54, "water type"},
        {"screen_layout", 59, "screen layout"},
        {"north_indicator", 250, "north indicator"},
    };
    const auto& defs = single_byte_settings();
    // Stops the test on a size mismatch, because the loop indexes both tables with the same i and
    // would run past the end of a shorter one.
    ASSERT_EQ(defs.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].key);
        EXPECT_EQ(defs[i].key, expected[i].key);
        EXPECT_EQ(defs[i].address, expected[i].address);
        EXPECT_EQ(defs[i].log_name, expected[i].log_name);
        // Compares addresses, not contents: the lookup must hand out the element of the table
        // itself, so a reference kept by a caller does not point at a temporary copy.
        EXPECT_EQ(&setting_def(expected[i].key), &defs[i]);
    }
    // startup_text is a real setting key, but it spans twenty bytes and has no single address or
    // code table, so the lookup refuses it like a misspelt name.
    EXPECT_EQ(error_of([] { setting_def("startup_text"); }), "Unknown setting: 'startup_text'");
    EXPECT_EQ(error_of([] { setting_def("colour"); }), "Unknown setting: 'colour'");
}

// A code in the row gives its text; any other code and a missing byte both give the row's
// fallback. Some fallbacks are "N/A", others are a real choice, so a shown "Metric" may stand for
// byte 1, byte 0 or no byte at all.
TEST(SettingsMap, ReadDirectionShowsRowTextOrFallback) {
    struct Case {
        const char* key;
        Raw raw;
        const char* text;
    };
    // Each table is tried at its ends and just outside them where it matters: color takes 1 to 5,
    // so 0 and 6 fall back. Brightness codes run against the percentages, 1 being 100% and 5 being
    // 20%.
    const std::vector<Case> cases = {
        {"color", 1, "Color 1"},
        {"color", 5, "Color 5"},
        {"color", 0, "N/A"},
        {"color", 6, "N/A"},
        {"color", NONE, "N/A"},
        {"brightness", 1, "100%"},
        {"brightness", 2, "80%"},
        {"brightness", 5, "20%"},
        {"brightness", 0, "N/A"},
        {"brightness", 6, "N/A"},
        {"brightness", NONE, "N/A"},
        {"rotation", 0, "Normal"},
        {"rotation", 1, "Rotated"},
        {"rotation", 2, "Normal"},
        {"rotation", NONE, "Normal"},
        {"switch_buttons", 1, "Yes"},
        {"switch_buttons", 0, "No"},
        {"switch_buttons", 255, "No"},
        {"switch_buttons", NONE, "No"},
        {"units", 1, "Metric"},
        {"units", 2, "Imperial"},
        {"units", 0, "Metric"},
        {"units", NONE, "Metric"},
        {"orientation", 1, "Horizontal"},
        {"orientation", 2, "Vertical"},
        {"orientation", 3, "45 degrees"},
        {"orientation", 4, "Auto detect"},
        {"orientation", 0, "N/A"},
        {"orientation", 5, "N/A"},
        {"orientation", NONE, "N/A"},
        {"water_type", 2, "Salt"},
        {"water_type", 0, "Fresh"},
        {"water_type", NONE, "Fresh"},
        {"screen_layout", 1, "Efficient"},
        {"screen_layout", 2, "Original"},
        {"screen_layout", NONE, "Original"},
        {"north_indicator", 0, "Dots"},
        {"north_indicator", 1, "Letters"},
        {"north_indicator", 7, "Letters"},
        {"north_indicator", NONE, "Letters"},
        {"magnetic_declination", 0xFB, "-5"},
        {"magnetic_declination", NONE, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + (c.raw ? std::to_string(*c.raw) : "None"));
        EXPECT_EQ(raw_to_text(setting_def(c.key), c.raw), c.text);
    }
}

TEST(SettingsMap, WriteDirectionUsesTheSamePairsAndGivesNoCodeForNA) {
    for (const auto& def : single_byte_settings()) {
        // The declination text is computed from the byte instead of being looked up in pairs, so
        // it has its own tests below.
        if (def.key == "magnetic_declination") continue;
        SCOPED_TRACE(def.key);
        for (const auto& [code, text] : def.pairs) {
            // The pairs hold int codes while the read direction takes a byte, hence the cast.
            EXPECT_EQ(raw_to_text(def, static_cast<std::uint8_t>(code)), text);
            EXPECT_EQ(text_to_code(def, text), code);
        }
        // An unknown text gives no code instead of an error, the same answer as for "N/A". Callers
        // that must tell a wrong text from "leave it alone" have to check the choices themselves.
        EXPECT_EQ(text_to_code(def, "N/A"), std::nullopt);
        EXPECT_EQ(text_to_code(def, "Color 6"), std::nullopt);
        EXPECT_EQ(text_to_code(def, ""), std::nullopt);
    }
    // A fallback that is one of the row's texts has a code, so a missing byte gets written.
    struct Case {
        const char* key;
        std::optional<int> fallback_code;
    };
    // Follows a missing byte through display and back. Units shows "Metric" and so gets code 1,
    // and rotation shows "Normal" and gets 0; color shows "N/A", has no code and is left alone by
    // a save.
    const std::vector<Case> fallbacks = {
        {"color", std::nullopt},
        {"brightness", std::nullopt},
        {"rotation", 0},
        {"switch_buttons", 0},
        {"units", 1},
        {"orientation", std::nullopt},
        {"water_type", 1},
        {"screen_layout", 0},
        {"north_indicator", 1},
    };
    for (const auto& c : fallbacks) {
        SCOPED_TRACE(c.key);
        const auto& def = setting_def(c.key);
        EXPECT_EQ(text_to_code(def, raw_to_text(def, NONE)), c.fallback_code);
    }
}

// Bytes up to 0x7F stand for themselves and those from 0x80 are the value minus 256: 0xFB is 251 -
// 256 = -5. A missing byte reads as "0", so the text alone does not tell it from a stored 0.
TEST(SettingsMap, DeclinationDecodesAsSignedByte) {
    const std::vector<std::pair<Raw, std::string>> cases = {
        {0, "0"}, {1, "1"}, {0x7F, "127"}, {0x80, "-128"}, {0xFB, "-5"}, {0xFF, "-1"}, {NONE, "0"},
    };
    for (const auto& [raw, text] : cases) EXPECT_EQ(decode_declination(raw), text);
}

// White space at the ends, a sign of either kind and leading zeros are accepted. A negative number
// is stored as itself plus 256: " -5 " becomes 251 and "-128" becomes 128.
TEST(SettingsMap, DeclinationEncodesWholeNumbersInRange) {
    const std::vector<std::pair<std::string, int>> cases = {
        {" -5 ", 251}, {"-128", 128},  {"127", 127}, {"0", 0},   {"-0", 0},
        {"+3", 3},     {"\t12\n", 12}, {"-1", 255},  {"007", 7},
    };
    for (const auto& [text, code] : cases) {
        SCOPED_TRACE("'" + text + "'");
        EXPECT_EQ(encode_declination(text), code);
        // The general lookup must send this setting to the same encoder, since a save goes by key
        // and does not treat the declination apart.
        EXPECT_EQ(text_to_code(setting_def("magnetic_declination"), text), code);
    }
    // Every byte survives decode then encode.
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(encode_declination(decode_declination(static_cast<std::uint8_t>(b))), b);
}

TEST(SettingsMap, DeclinationRefusesOutOfRangeAndNonNumbers) {
    const std::string range = "Magnetic declination must be between -128 and 127";
    // Digits that overflow any built-in integer are still a number, so they must get the range
    // message and not the one for a text that is no number.
    for (const char* text : {"128", "-129", "1000", "99999999999999999999999", " -200 "}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(error_of([&] { encode_declination(text); }), range);
    }
    // Only plain decimal digits after one optional sign are a number. Spaces are dropped at the
    // ends but not between digits, so "5 5" fails. The message quotes the text as typed: three
    // spaces stay three spaces between the quotes.
    for (const char* text :
         {"", "   ", "abc", "2.5", "-", "+", "1e2", "0x10", "5 5", "--5", "12a"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(error_of([&] { encode_declination(text); }),
                  std::string("Magnetic declination is not a whole number: '") + text + "'");
    }
}

TEST(SettingsMap, StartupTextReadRule) {
    // Fills the rest of the twenty places with missing bytes, as after a read in which the later
    // characters got no answer.
    auto bytes = [](std::vector<Raw> head) {
        head.resize(STARTUP_TEXT_LENGTH, NONE);
        return head;
    };
    // Fills the rest with a real byte instead, either the zeros of unused memory or the spaces
    // that the write form uses.
    auto text_of = [](const std::string& s, std::uint8_t fill) {
        std::vector<Raw> out(s.begin(), s.end());
        out.resize(STARTUP_TEXT_LENGTH, fill);
        return out;
    };
    struct Case {
        const char* name;
        std::vector<Raw> bytes;
        std::string text;
    };
    // Zeros and missing bytes are skipped and the text goes on after them: 'A', 'B', 0, 'C', 'D'
    // is "ABCD". Bytes outside 32 to 126 show as "?". Spaces at both ends go, while those within
    // "A  B" stay. In {1, 32, 65} the space after the "?" is dropped too, giving "?A" and not "?
    // A".
    const std::vector<Case> cases = {
        {"leading spaces, then zeros", text_of("  DIVE", 0), "DIVE"},
        {"a zero does not end the text", bytes({'A', 'B', 0, 'C', 'D', ' ', ' ', ' '}), "ABCD"},
        {"control byte, space, letter", bytes({1, 32, 65}), "?A"},
        {"byte above 126", bytes({233}), "?"},
        {"byte 127", bytes({'X', 127, 'Y'}), "X?Y"},
        {"no value at all", bytes({}), ""},
        {"all spaces", text_of("", ' '), ""},
        {"inner spaces kept", text_of("A  B", ' '), "A  B"},
        {"trailing spaces trimmed", text_of("Hi", ' '), "Hi"},
        {"no value between letters", bytes({'O', NONE, 'K'}), "OK"},
        {"full twenty", text_of("ABCDEFGHIJKLMNOPQRST", ' '), "ABCDEFGHIJKLMNOPQRST"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_startup_text(c.bytes), c.text);
    }
}

TEST(SettingsMap, StartupTextWriteForm) {
    // The expected form is always twenty numbers, the tail filled with spaces. Writing the full
    // length is what clears the end of a longer text stored before.
    auto form = [](std::string head) {
        std::vector<int> out(head.begin(), head.end());
        out.resize(STARTUP_TEXT_LENGTH, ' ');
        return out;
    };
    EXPECT_EQ(startup_text_write_form("OK"), form("OK"));
    EXPECT_EQ(startup_text_write_form(""), form(""));
    EXPECT_EQ(startup_text_write_form(" A"), form(" A"));
    EXPECT_EQ(startup_text_write_form("ABCDEFGHIJKLMNOPQRST"), form("ABCDEFGHIJKLMNOPQRST"));

    // Counted in characters, not bytes: é and the euro sign are one each, kept as code points.
    const auto accented = startup_text_write_form("caf\xC3\xA9");
    EXPECT_EQ(accented, (std::vector<int>{'c', 'a', 'f', 233, ' ', ' ', ' ', ' ', ' ', ' ',
                                          ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}));
    // This form keeps whole code points, so 8364 passes here although it does not fit in a byte.
    // Refusing such characters is the job of startup_text_bytes and startup_text_problem.
    EXPECT_EQ(startup_text_write_form("\xE2\x82\xAC")[0], 8364);
    const std::string twenty_euros = [] {
        std::string s;
        for (int i = 0; i < 20; ++i) s += "\xE2\x82\xAC";
        return s;
    }();
    // These twenty characters take 60 bytes, so a limit measured in bytes would refuse a text that
    // is allowed.
    EXPECT_EQ(count_code_points(twenty_euros), 20u);
    EXPECT_EQ(startup_text_write_form(twenty_euros), std::vector<int>(20, 8364));
    EXPECT_EQ(count_code_points("\xF0\x9F\x90\xA0"), 1u);  // outside the basic plane

    const std::string too_long = "Startup text may contain up to 20 characters";
    EXPECT_EQ(error_of([] { startup_text_write_form("ABCDEFGHIJKLMNOPQRSTU"); }), too_long);
    // A trailing space counts as the 21st character; it is refused, not quietly cut off.
    EXPECT_EQ(error_of([] { startup_text_write_form("ABCDEFGHIJKLMNOPQRST "); }), too_long);
    EXPECT_EQ(error_of([&] { startup_text_write_form(twenty_euros + "x"); }), too_long);
}

TEST(SettingsMap, StartupTextProblemChecksLengthThenEveryCharacter) {
    const std::string too_long = "Startup text may contain up to 20 characters";
    const std::string euro = "\xE2\x82\xAC";
    struct Case {
        std::string text;
        std::string problem;
    };
    // An empty problem means the text is fine. Some literals are split in two, as in "\xA9" "e",
    // because a hex escape takes every hex digit that follows and would swallow the 'e'. Twenty
    // letters and a euro sign break both rules, and the length is the one reported.
    for (const Case& c : std::vector<Case>{
             {"", ""},
             {"ABCDEFGHIJKLMNOPQRST", ""},
             // Latin-1 letters have a byte of their own (0xE9, 0xFF).
             {"Plong\xC3\xA9" "e", ""},
             {"\xC3\xBF", ""},
             // The first character without a byte is named, wherever it stands, as typed.
             {"Plong\xC3\xA9" "e " + euro, "Startup text cannot hold '" + euro + "'"},
             {"\xC4\x80" + euro, "Startup text cannot hold '\xC4\x80'"},  // U+0100, the first
             {"A\xF0\x9F\x90\xA0", "Startup text cannot hold '\xF0\x9F\x90\xA0'"},
             // Too long is said first: shortening it is the first thing to do.
             {std::string(20, 'A') + euro, too_long},
             {"\xC3", "Startup text is not valid UTF-8"},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(startup_text_problem(c.text), c.problem);
        // The checker and the converter must agree: where the one returns a message the other
        // throws it, and where the problem is "" the conversion must succeed.
        EXPECT_EQ(error_of([&] { startup_text_bytes(c.text); }), c.problem);
    }
    EXPECT_EQ(startup_text_bytes("\xC3\xA9"), (std::vector<std::uint8_t>{
                                                   0xE9, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                                   ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}));
}

TEST(SettingsMap, InvalidUtf8IsRefused) {
    const std::string message = "Startup text is not valid UTF-8";
    // One sample of each way to be malformed: a lead byte without its followers, a follower
    // without a lead, overlong forms of two and three bytes, a surrogate, a value above U+10FFFF,
    // a sequence cut short and a byte that UTF-8 never uses.
    for (const char* text : {"\xC3", "A\xA9", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80",
                             "\xF4\x90\x80\x80", "\xE2\x82", "\xFF"}) {
        EXPECT_EQ(error_of([&] { startup_text_write_form(text); }), message);
        // Counting refuses the same input, so no length is ever given for a text that cannot be
        // decoded.
        EXPECT_EQ(error_of([&] { count_code_points(text); }), message);
    }
}

TEST(SettingsMap, WrittenTextReadsBackByTheReadRule) {
    // A leading space is written but the read drops it; é reads back as "?".
    auto read_back = [](const std::string& text) {
        std::vector<Raw> bytes;
        // The cast to a byte loses nothing here because both texts stay below 256; a euro sign
        // would be cut to another value.
        for (int c : startup_text_write_form(text)) bytes.push_back(static_cast<std::uint8_t>(c));
        return decode_startup_text(bytes);
    };
    EXPECT_EQ(read_back(" Hello"), "Hello");
    EXPECT_EQ(read_back("caf\xC3\xA9"), "caf?");
}

// A set that passes every check, used as the base for the tests that spoil an entry. It also holds
// the less obvious valid inputs: an "N/A", a declination with spaces round it and a start text
// with spaces.
DisplayedValues valid_values() {
    DisplayedValues v = default_displayed_values();
    v["color"] = "Color 3";
    v["brightness"] = "60%";
    v["rotation"] = "Rotated";
    v["switch_buttons"] = "Yes";
    v["units"] = "Imperial";
    v["orientation"] = "N/A";
    v["magnetic_declination"] = " -5 ";
    v["water_type"] = "Salt";
    v["screen_layout"] = "Efficient";
    v["north_indicator"] = "Dots";
    v["startup_text"] = " Hi ";
    return v;
}

TEST(SettingsMap, UiToRawValuesBuildsTheTableInOrder) {
    const RawValues raw = ui_to_raw_values(valid_values());
    struct Row {
        const char* key;
        std::uint16_t address;
        std::optional<int> code;
    };
    // Orientation is "N/A" and still has its row and address, only without a code, so the table
    // keeps ten rows whatever the user leaves alone. "60%" is the third brightness step and gives
    // 3.
    const std::vector<Row> expected = {
        {"color", 2, 3},
        {"brightness", 55, 3},
        {"rotation", 249, 1},
        {"switch_buttons", 248, 1},
        {"units", 0, 2},
        {"orientation", 1, std::nullopt},
        {"magnetic_declination", 56, 251},
        {"water_type", 54, 2},
        {"screen_layout", 59, 1},
        {"north_indicator", 250, 0},
    };
    ASSERT_EQ(raw.settings.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].key);
        EXPECT_EQ(raw.settings[i].first, expected[i].key);
        EXPECT_EQ(raw.settings[i].second.address, expected[i].address);
        EXPECT_EQ(raw.settings[i].second.code, expected[i].code);
    }
    EXPECT_EQ(raw.startup_text, " Hi ");  // as entered, not trimmed or filled
}

TEST(SettingsMap, UiToRawValuesChecksDeclinationBeforeTextLength) {
    const std::string range = "Magnetic declination must be between -128 and 127";
    const std::string too_long = "Startup text may contain up to 20 characters";
    const std::string long_text = "ABCDEFGHIJKLMNOPQRSTU";
    struct Case {
        const char* declination;
        std::string text;
        std::string message;
    };
    // With both entries wrong the declination is the one reported: "128" with 21 letters gives the
    // range message, and "127" with the same letters gives the length. An empty declination is
    // refused and does not stand for 0. Spaces at the end count here too, 19 letters and 2 spaces
    // being 21.
    const std::vector<Case> cases = {
        {"128", long_text, range},
        {"2.5", long_text, "Magnetic declination is not a whole number: '2.5'"},
        {"", "", "Magnetic declination is not a whole number: ''"},
        {"-129", "ok", range},
        {"127", long_text, too_long},
        {"0", "ABCDEFGHIJKLMNOPQRS  ", too_long},
        {"0", "Plong\xC3\xA9" "e \xE2\x82\xAC", "Startup text cannot hold '\xE2\x82\xAC'"},
        {"300", "\xE2\x82\xAC", range},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.declination) + " / " + c.text);
        // A fresh copy for every case, so the spoiled entries of one do not carry over into the
        // next.
        DisplayedValues v = valid_values();
        v["magnetic_declination"] = c.declination;
        v["startup_text"] = c.text;
        EXPECT_EQ(error_of([&] { ui_to_raw_values(v); }), c.message);
    }
}

TEST(SettingsMap, DefaultsWriteTheSettingsTheyName) {
    const DisplayedValues defaults = default_displayed_values();
    const DisplayedValues expected = {
        {"color", "N/A"},
        {"brightness", "N/A"},
        {"rotation", "Normal"},
        {"switch_buttons", "No"},
        {"units", "Metric"},
        {"orientation", "N/A"},
        {"magnetic_declination", "0"},
        {"water_type", "Fresh"},
        {"screen_layout", "Original"},
        {"north_indicator", "Letters"},
        {"startup_text", ""},
    };
    EXPECT_EQ(defaults, expected);
    EXPECT_EQ(all_setting_keys().size(), 11u);
    // The ten single-byte settings come first and the start text last.
    EXPECT_EQ(all_setting_keys().back(), "startup_text");

    // Saving the defaults writes the settings whose default has a code, and leaves the N/A ones.
    const RawValues raw = ui_to_raw_values(defaults);
    std::vector<std::string> written;
    // Tests whether a code is present, not whether it is non-zero: rotation "Normal" and
    // declination "0" both have code 0 and must be written.
    for (const auto& [key, entry] : raw.settings)
        if (entry.code) written.push_back(key);
    EXPECT_EQ(written, (std::vector<std::string>{"rotation", "switch_buttons", "units",
                                                 "magnetic_declination", "water_type",
                                                 "screen_layout", "north_indicator"}));
}

TEST(SettingsMap, LastReadRawStartsEmptyAndIsReplacedWhole) {
    LastReadRaw last;
    // An empty result means either that the key was never stored or that its byte was missing.
    // Only the snapshot tells the two apart.
    EXPECT_EQ(last.get("color"), std::nullopt);
    EXPECT_TRUE(last.snapshot().empty());

    last.set("color", 3);
    last.set("units", 1);
    EXPECT_EQ(last.get("color"), 3);

    // Replacing drops every old entry first, so a byte from an earlier read cannot make a later
    // save report a setting as unchanged.
    last.replace({{"color", NONE}, {"rotation", 1}});
    EXPECT_EQ(last.get("color"), std::nullopt);
    EXPECT_EQ(last.get("units"), std::nullopt);  // gone with the old table
    EXPECT_EQ(last.get("rotation"), 1);
    const auto snap = last.snapshot();
    // The entry stored without a byte is kept and counted, so the snapshot holds both color and
    // rotation although get("color") is empty.
    EXPECT_EQ(snap.size(), 2u);
    EXPECT_TRUE(snap.count("color"));
}

}  // namespace
}  // namespace q47
