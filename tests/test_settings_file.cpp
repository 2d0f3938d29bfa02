// The settings file: the text it is written as, what a reader takes (comments, blank lines, CR LF,
// a byte order mark, any subset in any order, N/A), and the lines that fail the whole file with
// their file name and line number.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/error.h"
#include "settings/settings_file.h"
#include "settings/settings_io.h"

namespace q47 {
namespace {

// Copies each char over as one byte with nothing converted, so the CR LF ends, the byte order mark
// and the broken UTF-8 in the cases reach the reader exactly as spelled.
Bytes bytes_of(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// The fixed file name is what the expected messages begin with: the reader puts the name it is
// given in front of each refusal.
DisplayedValues parse(const std::string& text) {
    return parse_settings_file(bytes_of(text), "shop.q47s");
}

// Gives "" when the text was accepted. Every message expected of it below is non-empty, so a line
// taken by mistake shows up as a mismatch. Only Error is caught; an exception of another type
// fails the test by itself.
std::string error_of(const std::string& text) {
    try {
        parse(text);
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

// All eleven settings, each with a text that differs from its default, so a value lost on the way
// and replaced by a default cannot pass unseen. The start text holds an '=' and spaces to test
// where a line is split.
DisplayedValues one_compass() {
    return {{"color", "Color 2"},           {"brightness", "80%"},
            {"rotation", "Rotated"},        {"switch_buttons", "Yes"},
            {"units", "Imperial"},          {"orientation", "Auto detect"},
            {"magnetic_declination", "-2"}, {"water_type", "Salt"},
            {"screen_layout", "Efficient"}, {"north_indicator", "Dots"},
            {"startup_text", "REEF = 12 m"}};
}

TEST(SettingsFile, WrittenInTheSettingsOrderAndReadBackWhole) {
    const std::string text = settings_file_text(one_compass());
    // The comparison is exact: it fixes the heading line, the order, the plain "\n" ends and the
    // absence of spaces round the '='.
    EXPECT_EQ(text,
              "# Q47 DPV compass settings\n"
              "color=Color 2\n"
              "brightness=80%\n"
              "rotation=Rotated\n"
              "switch_buttons=Yes\n"
              "units=Imperial\n"
              "orientation=Auto detect\n"
              "magnetic_declination=-2\n"
              "water_type=Salt\n"
              "screen_layout=Efficient\n"
              "north_indicator=Dots\n"
              "startup_text=REEF = 12 m\n");
    // The last line holds two '=' signs, and only the first one splits key from text, so "REEF =
    // 12 m" comes back whole.
    EXPECT_EQ(parse(text), one_compass());

    // What a compass with unset bytes shows travels too, and a start text with its spaces.
    DisplayedValues unset = default_displayed_values();
    // For the start text "N/A" is ordinary text, not a mark for a missing value. The outer spaces
    // show that neither the writer nor the reader trims it.
    unset["startup_text"] = " N/A ";
    EXPECT_EQ(parse(settings_file_text(unset)), unset);
}

// The whole result is compared, so a setting the file does not name must be absent from the map
// rather than filled with a default. In the first case six lines give just two entries, and
// "#brightness=20%" gives none.
TEST(SettingsFile, ReadersTakeCommentsBlankLinesAnyOrderAndASubset) {
    struct Case {
        const char* what;
        std::string text;
        DisplayedValues expected;
    };
    // Texts are checked but handed back as written: " -128 " keeps its spaces, and of "A \r\n"
    // only the line end goes, leaving "A ". The limit of the start text counts characters: two
    // accented letters of two bytes each and 18 x's are 20 characters in 22 bytes, which a byte
    // count would refuse.
    const std::vector<Case> cases = {
        {"comments, blank lines, any order",
         "# kept by the shop\n\nunits=Metric\n   \n#brightness=20%\ncolor=Color 5\n",
         {{"units", "Metric"}, {"color", "Color 5"}}},
        {"CR LF line ends and a byte order mark",
         "\xEF\xBB\xBF# Q47 DPV compass settings\r\nbrightness=40%\r\nstartup_text=A \r\n",
         {{"brightness", "40%"}, {"startup_text", "A "}}},
        {"the text is all after the first '=', no last line end",
         "startup_text==1=2",
         {{"startup_text", "=1=2"}}},
        {"an empty start text", "startup_text=\n", {{"startup_text", ""}}},
        {"N/A for any single-byte setting; a start text of N/A is a text",
         "rotation=N/A\nmagnetic_declination=N/A\nstartup_text=N/A\n",
         {{"rotation", "N/A"}, {"magnetic_declination", "N/A"}, {"startup_text", "N/A"}}},
        {"a declination as the settings map reads it",
         "magnetic_declination= -128 \n",
         {{"magnetic_declination", " -128 "}}},
        {"a start text of 20 characters, accented ones among them",
         "startup_text=\xC3\xA9\xC3\xA9" + std::string(18, 'x') + "\n",
         {{"startup_text", "\xC3\xA9\xC3\xA9" + std::string(18, 'x')}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(parse(c.text), c.expected);
    }
}

TEST(SettingsFile, ARefusedLineFailsTheWholeFileWithItsPlace) {
    struct Case {
        std::string text;
        std::string message;
    };
    // Keys and choices must match exactly: " units" with a leading space is unknown and "metric"
    // is not "Metric". A CR is part of a line end only right before the LF; inside "A\rB" it is a
    // line break in the text and is refused. The last case is 13 bytes over the limit, the length
    // of its first line.
    const std::vector<Case> cases = {
        {"# Q47 DPV compass settings\nunits=Metric\nbrigthness=80%\n",
         "shop.q47s:3: unknown setting 'brigthness' (known: color, brightness, rotation, "
         "switch_buttons, units, orientation, magnetic_declination, water_type, screen_layout, "
         "north_indicator, startup_text)"},
        {"units=Metric\n\nunits=Imperial\n",
         "shop.q47s:3: setting 'units' is given twice (first on line 1)"},
        {"units=Metric\nMetric\n", "shop.q47s:2: expected key=text, got 'Metric'"},
        {" units=Metric\n",
         "shop.q47s:1: unknown setting ' units' (known: color, brightness, "
         "rotation, switch_buttons, units, orientation, magnetic_declination, "
         "water_type, screen_layout, north_indicator, startup_text)"},
        {"brightness=85%\n",
         "shop.q47s:1: brightness does not offer '85%' (choices: '100%', "
         "'80%', '60%', '40%', '20%', 'N/A')"},
        {"units=metric\n",
         "shop.q47s:1: units does not offer 'metric' (choices: 'Metric', 'Imperial')"},
        {"magnetic_declination=128\n",
         "shop.q47s:1: Magnetic declination must be between -128 and 127"},
        {"magnetic_declination=2.5\n",
         "shop.q47s:1: Magnetic declination is not a whole number: '2.5'"},
        {"startup_text=" + std::string(21, 'x') + "\n",
         "shop.q47s:1: Startup text may contain up to 20 characters"},
        {"startup_text=AB\xE2\x82\xAC\n",
         "shop.q47s:1: Startup text cannot hold '\xE2\x82\xAC'"},
        {"startup_text=AB\xFF\n", "shop.q47s:1: Startup text is not valid UTF-8"},
        {"startup_text=A\rB\n", "shop.q47s:1: the text of startup_text holds a line break"},
        {"# only a comment\n\n", "shop.q47s: holds no settings"},
        {"", "shop.q47s: holds no settings"},
        {"units=Metric\n" + std::string(SETTINGS_FILE_MAX_SIZE, '#'),
         "shop.q47s: too large for a settings file (over 64 KiB)"},
    };
    for (const Case& c : cases) {
        // Cut to 40 characters so that a failure in the oversized case does not print 64 KiB of
        // '#'.
        SCOPED_TRACE(c.text.substr(0, 40));
        EXPECT_EQ(error_of(c.text), c.message);
    }
    // A file of exactly the limit is read.
    const std::string at_limit = "units=Metric\n#";
    // The opening is 14 bytes and the padding fills the rest up to the limit. The padding only
    // lengthens the comment on the second line, so one setting comes back.
    EXPECT_EQ(parse(at_limit + std::string(SETTINGS_FILE_MAX_SIZE - at_limit.size(), '#')),
              (DisplayedValues{{"units", "Metric"}}));
}

// What the reader refuses is never written, so every file this program saves reads back.
TEST(SettingsFile, TheWriterRefusesWhatTheReaderWould) {
    // Each pair spoils one entry of an otherwise valid set, so the refusal can come from that
    // entry alone. "20 \xE2\x82\xAC" is only four characters long: it fails on the euro sign,
    // which has no single byte, and not on length.
    for (const auto& [key, text] :
         std::vector<std::pair<std::string, std::string>>{{"startup_text", "LINE\nBREAK"},
                                                          {"brightness", "85%"},
                                                          {"magnetic_declination", "east"},
                                                          {"startup_text", "20 \xE2\x82\xAC"}}) {
        SCOPED_TRACE(key + "=" + text);
        DisplayedValues values = one_compass();
        values[key] = text;
        EXPECT_THROW(settings_file_text(values), Error);
    }
}

// A compass whose every setting answered with a named code: colour 1, 100 %, rotated, and so on.
SettingsReadResult named_read() {
    SettingsReadResult read;
    // Code 1 has a name in each table, and as a declination it is simply 1. Every key gets a byte,
    // because a read with a key missing counts as incomplete and would be refused.
    for (const auto& def : single_byte_settings()) read.bytes[def.key] = 1;
    read.startup_text = "REEF";
    return read;
}

// A code the settings table has no name for was saved as its fallback text ("units=Metric"), and
// that file then changed the byte of the next compass. It is saved as N/A, said in a warning.
TEST(SettingsFileFromRead, ACodeWithoutANameIsSavedAsNotAvailableWithAWarning) {
    SettingsReadResult read = named_read();
    // The fallback for color is "N/A" already, yet the code still earns a warning. For rotation 7
    // and units 255 the fallbacks are "Normal" and "Metric", real choices that would be written to
    // the next compass if they got into the file.
    read.bytes["color"] = 0;
    read.bytes["rotation"] = 7;
    read.bytes["units"] = 255;
    read.bytes["magnetic_declination"] = 0x80;  // every byte is a declination
    const SettingsFileExport file = settings_file_from_read(read);
    EXPECT_EQ(file.text,
              "# Q47 DPV compass settings\ncolor=N/A\nbrightness=100%\nrotation=N/A\n"
              "switch_buttons=Yes\nunits=N/A\norientation=Horizontal\n"
              "magnetic_declination=-128\nwater_type=Fresh\nscreen_layout=Efficient\n"
              "north_indicator=Letters\nstartup_text=REEF\n");
    // One warning for each code without a name, in the settings order and with the code in
    // decimal. The declination byte 0x80 is absent because it decodes to a proper value, 128 - 256
    // = -128.
    EXPECT_EQ(
        file.warnings,
        (std::vector<std::string>{
            "color: the compass holds code 0, which has no name; the file leaves it unchanged",
            "rotation: the compass holds code 7, which has no name; the file leaves it "
            "unchanged",
            "units: the compass holds code 255, which has no name; the file leaves it "
            "unchanged"}));
    // Read back, those settings ask for no change.
    const DisplayedValues back = parse(file.text);
    for (const char* key : {"color", "rotation", "units"})
        EXPECT_TRUE(leaves_setting_alone(key, back.at(key))) << key;

    // The settings tab's edits are saved as shown; a setting left as the read showed it is saved
    // from the read.
    DisplayedValues shown = displayed_from_read(read);
    // Three edits on top of what the read showed. Rotation was shown as its fallback "Normal", so
    // "Rotated" is a real change and replaces the nameless code. Units still shows "Metric" just
    // as the read did, so it counts as untouched and is saved as N/A.
    shown["brightness"] = "60%";
    shown["rotation"] = "Rotated";
    shown["startup_text"] = "NEW TEXT";
    const SettingsFileExport edited = settings_file_from_read(read, shown);
    EXPECT_EQ(edited.text,
              "# Q47 DPV compass settings\ncolor=N/A\nbrightness=60%\nrotation=Rotated\n"
              "switch_buttons=Yes\nunits=N/A\norientation=Horizontal\n"
              "magnetic_declination=-128\nwater_type=Fresh\nscreen_layout=Efficient\n"
              "north_indicator=Letters\nstartup_text=NEW TEXT\n");
    EXPECT_EQ(edited.warnings.size(), 2u);  // color and units
    // The read is still complete, so this refusal is for the edited text: edits go through the
    // same check of choices as a file.
    shown["brightness"] = "85%";
    EXPECT_THROW(settings_file_from_read(read, shown), Error);

    EXPECT_TRUE(settings_file_from_read(named_read()).warnings.empty());
}

// A read that missed a setting would put its fallback in the file as if the compass held it.
TEST(SettingsFileFromRead, AReadThatIsNotCompleteIsRefused) {
    // The two parts of a read are marked differently: a missing byte is an empty optional under
    // its key, while the start text has one flag for all its characters.
    struct Case {
        std::vector<std::string> unanswered;
        bool startup_text_complete;
        std::string message;
    };
    // The missing names are joined in the settings order with startup_text last, and the message
    // is the same whether one or several are missing.
    const std::vector<Case> cases = {
        {{"brightness"},
         true,
         "The compass did not answer for brightness: no settings file written"},
        {{"magnetic_declination"},
         false,
         "The compass did not answer for magnetic_declination, startup_text: no settings file "
         "written"},
        {{}, false, "The compass did not answer for startup_text: no settings file written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        SettingsReadResult read = named_read();
        for (const auto& key : c.unanswered) read.bytes[key] = std::nullopt;
        read.startup_text_complete = c.startup_text_complete;
        try {
            settings_file_from_read(read);
            // Without this line a call that wrongly succeeds would pass in silence. It records the
            // failure and lets the remaining cases run.
            ADD_FAILURE() << "no refusal";
        } catch (const IncompleteSettingsRead& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    SettingsReadResult without_units = named_read();
    // A key that is not in the table at all counts as unanswered, just like a key whose byte is
    // empty.
    without_units.bytes.erase("units");
    EXPECT_EQ(unanswered_settings(without_units), std::vector<std::string>{"units"});
}

}  // namespace
}  // namespace q47
