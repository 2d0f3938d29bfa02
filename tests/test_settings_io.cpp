// Reading and writing all settings and the version readout, against the in-process virtual compass
// in virtual time: what is sent, what is logged, the write summary and the last bytes read.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/bytes.h"
#include "link/clock.h"
#include "link/error.h"
#include "link/link.h"
#include "link/log.h"
#include "losing_port.h"
#include "settings/settings_io.h"
#include "sim/compass_model.h"
#include "sim/sim_port.h"

namespace q47 {
namespace {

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


// Virtual time that also remembers every pause asked of it.
class RecordingClock : public VirtualClock {
  public:
    void sleep(double seconds) override {
        sleeps.push_back(seconds);
        VirtualClock::sleep(seconds);
    }
    long count(double seconds) const { return std::count(sleeps.begin(), sleeps.end(), seconds); }
    std::vector<double> sleeps;
};

class SettingsIo : public ::testing::Test {
  protected:
    void SetUp() override { link.set_ser(facility.open("SIM0", PortSettings{})); }

    void lose_replies_to(std::uint16_t address, int times = -1) {
        link.set_ser(std::make_shared<test::LosingPort>(link.ser(), clock, address, times));
    }
    void poke_text(const std::vector<std::uint8_t>& bytes) {
        for (std::size_t i = 0; i < 20; ++i)
            model->poke(static_cast<std::uint16_t>(224 + i), i < bytes.size() ? bytes[i] : 0);
    }
    std::string text_in_compass() const {
        std::string s;
        for (int i = 0; i < 20; ++i) s.push_back(static_cast<char>(model->peek(224 + i)));
        return s;
    }
    // A compass holding a plausible set of settings, a few of them outside their tables.
    void load_typical_compass() {
        model->poke(2, 3);      // color: Color 3
        model->poke(55, 0);     // brightness: outside the table -> N/A
        model->poke(249, 1);    // rotation: Rotated
        model->poke(248, 1);    // switch buttons: Yes
        model->poke(0, 0);      // units: outside the table -> Metric
        model->poke(1, 4);      // orientation: Auto detect
        model->poke(56, 0xFB);  // declination -5
        model->poke(54, 2);     // water: Salt
        model->poke(59, 1);     // layout: Efficient
        model->poke(250, 0);    // north: Dots
        poke_text({' ', ' ', 'D', 'I', 'V', 'E'});
    }
    std::vector<std::string> messages() const { return log.messages(); }

    std::shared_ptr<sim::CompassModel> model = std::make_shared<sim::CompassModel>();
    RecordingClock clock;
    sim::SimPortFacility facility{model, clock};
    Log log;
    Link link{facility, clock, log};
};

TEST_F(SettingsIo, ReadAllMakes31ExchangesAndLogsEachByte) {
    load_typical_compass();
    lose_replies_to(59);  // the screen layout byte never arrives

    const SettingsReadResult result = read_all_settings(link);

    EXPECT_EQ(model->counters().frames, 31u);
    const std::map<std::string, std::optional<std::uint8_t>> expected_bytes = {
        {"color", 3},
        {"brightness", 0},
        {"rotation", 1},
        {"switch_buttons", 1},
        {"units", 0},
        {"orientation", 4},
        {"magnetic_declination", 0xFB},
        {"water_type", 2},
        {"screen_layout", std::nullopt},
        {"north_indicator", 0},
    };
    EXPECT_EQ(result.bytes, expected_bytes);
    EXPECT_EQ(result.startup_text, "DIVE");

    std::vector<std::string> expected_log = {
        "screen color: raw=3",
        "brightness: raw=0",
        "screen rotation: raw=1",
        "switch buttons: raw=1",
        "units: raw=0",
        "orientation: raw=4",
        "magnetic declination: raw=251",
        "water type: raw=2",
        "screen layout: raw=None",
        "north indicator: raw=0",
        "startup text 0xE0: raw=32",
        "startup text 0xE1: raw=32",
        "startup text 0xE2: raw=68",
        "startup text 0xE3: raw=73",
        "startup text 0xE4: raw=86",
        "startup text 0xE5: raw=69",
    };
    for (int a = 0xE6; a <= 0xF3; ++a)
        expected_log.push_back("startup text 0x" + hex2(a) + ": raw=0");
    EXPECT_EQ(messages(), expected_log);

    const DisplayedValues shown = displayed_from_read(result);
    const DisplayedValues expected_shown = {
        {"color", "Color 3"},           {"brightness", "N/A"},    {"rotation", "Rotated"},
        {"switch_buttons", "Yes"},      {"units", "Metric"},      {"orientation", "Auto detect"},
        {"magnetic_declination", "-5"}, {"water_type", "Salt"},   {"screen_layout", "Original"},
        {"north_indicator", "Dots"},    {"startup_text", "DIVE"},
    };
    EXPECT_EQ(shown, expected_shown);
    EXPECT_EQ(color_choice_after_read(shown.at("color")), "Color 3");
    EXPECT_EQ(color_choice_after_read("N/A"), "Color 1");
}

TEST_F(SettingsIo, ReadFromSilentOrClosedPortGivesFallbacksWithoutFailing) {
    sim::Faults silent;
    silent.silent = true;
    model->set_faults(silent);
    const double t0 = clock.now();
    SettingsReadResult result = read_all_settings(link);
    // Each exchange waits out its deadline: the wake 0.08 s (one 0.1 s read and a 2 ms sleep),
    // each of the 30 reads 0.12 s (two such reads). Each request after one without an answer
    // waits until that request is 0.35 s old (the wake) and the line has been quiet 0.15 s.
    EXPECT_NEAR(clock.now() - t0, 0.35 + 30 * 2 * (0.1 + 0.002) + 29 * 0.15, 1e-6);
    EXPECT_EQ(messages().front(), "screen color: raw=None");
    EXPECT_EQ(messages().back(), "startup text 0xF3: raw=None");
    EXPECT_EQ(displayed_from_read(result), default_displayed_values());

    link.close_serial_safely();
    result = read_all_settings(link);
    EXPECT_EQ(messages().back(), "Warning startup text 0xF3: Serial port is not open");
    for (const auto& [key, byte] : result.bytes) EXPECT_EQ(byte, std::nullopt) << key;
    EXPECT_EQ(displayed_from_read(result), default_displayed_values());
}

// A device that goes in the middle of a read: the read goes on with fallbacks as before, and its
// result says why, with the text of the failure its log shows; a healthy read carries no failure.
TEST_F(SettingsIo, ReadAndVersionReadoutCarryTheFirstFailure) {
    load_typical_compass();
    EXPECT_FALSE(read_all_settings(link).failure);
    EXPECT_FALSE(read_compass_firmware_version(link).failure);

    struct Case {
        const char* what;
        std::function<std::optional<PortFailure>()> run;
        std::size_t answered_before;  // reads that got their answer before the device went
        const char* first_failed;     // the log name of the first read that failed
    };
    const std::vector<Case> cases = {
        {"settings read", [&] { return read_all_settings(link).failure; }, 3, "units"},
        {"version readout", [&] { return read_compass_firmware_version(link).failure; }, 0,
         "firmware major"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        model = std::make_shared<sim::CompassModel>();
        sim::SimPortFacility fresh{model, clock};
        load_typical_compass();
        sim::Faults unplug;
        unplug.vanish_after_bytes = 6 + 6 * c.answered_before + 3;  // the wake, reads, then gone
        model->set_faults(unplug);
        link.set_ser(fresh.open("SIM0", PortSettings{}));
        const std::size_t logged_before = messages().size();
        const std::optional<PortFailure> failure = c.run();
        ASSERT_TRUE(failure);
        EXPECT_TRUE(failure->gone());
        EXPECT_EQ(failure->message, "SIM0: device disconnected");
        const auto logged = messages();
        EXPECT_NE(std::find(logged.begin() + logged_before, logged.end(),
                            std::string("Warning ") + c.first_failed + ": " + failure->message),
                  logged.end());
        link.set_ser(nullptr);
    }
}

TEST_F(SettingsIo, SaveRightAfterReadReportsUnchangedAndRewritesOnlyTheText) {
    load_typical_compass();
    const SettingsReadResult result = read_all_settings(link);
    LastReadRaw last;
    last.replace(result.bytes);
    const RawValues raw = ui_to_raw_values(displayed_from_read(result));
    const auto writes_before = model->counters().writes;

    const WriteSummary summary = write_all_settings(link, raw, last);

    // brightness (N/A) gets no line; units held 0, shows "Metric" and so is written as 1.
    EXPECT_EQ(
        summary.lines,
        (std::vector<std::string>{
            "color: unchanged", "rotation: unchanged", "switch_buttons: unchanged", "units: OK",
            "orientation: unchanged", "magnetic_declination: unchanged", "water_type: unchanged",
            "screen_layout: unchanged", "north_indicator: unchanged", "startup_text: OK"}));
    EXPECT_TRUE(summary.all_ok);
    EXPECT_EQ(model->counters().writes - writes_before, 21u);
    EXPECT_EQ(clock.count(0.04), 21);  // the pause between each write and its read-back
    EXPECT_EQ(model->peek(0), 1);
    EXPECT_EQ(model->peek(55), 0);  // left alone
    EXPECT_EQ(last.get("units"), 1);
    // Written in the form it was read: trimmed, zeros turned into filling spaces.
    EXPECT_EQ(text_in_compass(), "DIVE                ");
}

TEST_F(SettingsIo, FirstSaveBeforeAnyReadWritesEveryCodedSetting) {
    DisplayedValues shown = default_displayed_values();
    shown["color"] = "Color 2";
    shown["magnetic_declination"] = "-128";
    shown["startup_text"] = "OK";
    LastReadRaw last;

    const WriteSummary summary = write_all_settings(link, ui_to_raw_values(shown), last);

    EXPECT_EQ(summary.text(),
              "WRITE ALL completed:\ncolor: OK\nrotation: OK\nswitch_buttons: OK\nunits: OK\n"
              "magnetic_declination: OK\nwater_type: OK\nscreen_layout: OK\nnorth_indicator: OK\n"
              "startup_text: OK");
    const std::vector<std::pair<std::uint16_t, int>> stored = {
        {2, 2}, {249, 0}, {248, 0}, {0, 1}, {56, 0x80}, {54, 1}, {59, 0}, {250, 1}};
    for (const auto& [address, value] : stored) EXPECT_EQ(model->peek(address), value) << address;
    EXPECT_EQ(text_in_compass(), "OK                  ");
    EXPECT_EQ(last.get("color"), 2);
    EXPECT_EQ(last.get("magnetic_declination"), 0x80);
    EXPECT_EQ(last.get("brightness"), std::nullopt);
    EXPECT_EQ(last.snapshot().size(), 8u);
}

TEST_F(SettingsIo, MismatchIsReportedAndKeepsTheLastByteSoTheNextSaveRetries) {
    LastReadRaw last;
    last.replace({{"rotation", 0}, {"units", 1}});
    sim::Faults faults;
    faults.wrong_readback = {{249, 7}, {230, 'x'}};
    model->set_faults(faults);
    DisplayedValues shown = default_displayed_values();
    shown["rotation"] = "Rotated";
    shown["startup_text"] = "ABCDEFGHIJKLMNOPQRST";

    const WriteSummary summary = write_all_settings(link, ui_to_raw_values(shown), last);

    EXPECT_FALSE(summary.all_ok);
    // color, brightness and orientation show "N/A" and get no line.
    EXPECT_EQ(summary.lines[0], "rotation: mismatch");
    EXPECT_EQ(summary.lines[2], "units: unchanged");
    EXPECT_EQ(summary.lines.back(), "startup_text: mismatch");
    EXPECT_EQ(summary.text().rfind("WRITE ALL partially completed:\nrotation: mismatch\n", 0), 0u);
    EXPECT_EQ(last.get("rotation"), 0);
    // All twenty characters were written despite the bad read-back at 230.
    EXPECT_EQ(text_in_compass(), "ABCDEFGHIJKLMNOPQRST");

    model->set_faults({});
    const WriteSummary again = write_all_settings(link, ui_to_raw_values(shown), last);
    EXPECT_TRUE(again.all_ok);
    EXPECT_EQ(again.lines[0], "rotation: OK");
    EXPECT_EQ(last.get("rotation"), 1);
}

TEST_F(SettingsIo, LostReadBackIsAMismatch) {
    lose_replies_to(54);
    LastReadRaw last;
    DisplayedValues shown = default_displayed_values();
    shown["water_type"] = "Salt";
    const WriteSummary summary = write_all_settings(link, ui_to_raw_values(shown), last);
    EXPECT_FALSE(summary.all_ok);
    EXPECT_EQ(summary.lines[4], "water_type: mismatch");
    EXPECT_EQ(model->peek(54), 2);  // stored, but not confirmed
    EXPECT_EQ(last.get("water_type"), std::nullopt);
}

TEST_F(SettingsIo, CharacterWithoutAByteIsRefusedBeforeAnyFrame) {
    LastReadRaw last;
    DisplayedValues shown = default_displayed_values();
    shown["startup_text"] =
        "AB\xE2\x82\xAC"
        "CD";  // A, B, euro sign, C, D
    model->poke(224, '#');
    EXPECT_EQ(error_of([&] { ui_to_raw_values(shown); }),
              "Startup text cannot hold '\xE2\x82\xAC'");

    // A caller that builds the table itself gets the same refusal from the write, before it
    // sends anything: the text is never left half written.
    RawValues raw = ui_to_raw_values(default_displayed_values());
    raw.startup_text = shown["startup_text"];
    EXPECT_EQ(error_of([&] { write_all_settings(link, raw, last); }),
              "Startup text cannot hold '\xE2\x82\xAC'");
    EXPECT_EQ(model->counters().frames, 0u);
    EXPECT_EQ(model->peek(224), '#');
    EXPECT_EQ(last.get("units"), std::nullopt);
}

TEST_F(SettingsIo, AccentedCharacterIsWrittenAsItsByteAndReadsBackAsQuestionMark) {
    LastReadRaw last;
    DisplayedValues shown = default_displayed_values();
    shown["startup_text"] = "Caf\xC3\xA9";
    const WriteSummary summary = write_all_settings(link, ui_to_raw_values(shown), last);
    EXPECT_TRUE(summary.all_ok);
    EXPECT_EQ(model->peek(227), 233);
    EXPECT_EQ(read_all_settings(link).startup_text, "Caf?");
}

TEST_F(SettingsIo, ExchangeFailureEndsTheRunAndKeepsWhatWasSet) {
    LastReadRaw last;
    // The compass goes away during the second setting's write: the first one was confirmed.
    sim::Faults faults;
    faults.vanish_after_bytes = 18;
    model->set_faults(faults);
    DisplayedValues shown = default_displayed_values();
    EXPECT_THROW(write_all_settings(link, ui_to_raw_values(shown), last), Error);
    EXPECT_EQ(last.get("rotation"), 0);
    EXPECT_EQ(last.get("switch_buttons"), std::nullopt);

    link.close_serial_safely();
    try {
        write_all_settings(link, ui_to_raw_values(shown), last);
        FAIL() << "a closed port cannot be written";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Serial port is not open");
    }
}

TEST(FirmwareVersionText, TwoDigitsAtLeastOrQuestionMarks) {
    const auto version = [](std::optional<std::uint8_t> major, std::optional<std::uint8_t> minor) {
        FirmwareVersion v;
        v.major = major;
        v.minor = minor;
        return v;
    };
    EXPECT_EQ(version(1, 5).text(), "01.05");
    EXPECT_EQ(version(12, 0).text(), "12.00");
    EXPECT_EQ(version(100, 7).text(), "100.07");
    EXPECT_EQ(version(std::nullopt, 5).text(), "??.??");
    EXPECT_EQ(version(1, std::nullopt).text(), "??.??");
    EXPECT_FALSE(version(1, std::nullopt).complete());
}

TEST_F(SettingsIo, VersionReadoutStopsAfterTheFirstCompleteAttempt) {
    const FirmwareVersion version = read_compass_firmware_version(link);
    EXPECT_EQ(version.text(), "01.05");
    EXPECT_EQ(model->counters().frames, 3u);  // wake, major, minor
    EXPECT_EQ(messages(),
              (std::vector<std::string>{"firmware major: raw=1", "firmware minor: raw=5"}));
    EXPECT_EQ(clock.count(0.15), 0);
}

TEST_F(SettingsIo, VersionReadoutRetriesOnceAndPausesAfterEachMiss) {
    lose_replies_to(58);
    const FirmwareVersion version = read_compass_firmware_version(link);
    EXPECT_FALSE(version.complete());
    EXPECT_EQ(version.major, 1);
    EXPECT_EQ(version.text(), "??.??");
    EXPECT_EQ(model->counters().frames, 6u);
    EXPECT_EQ(messages(),
              (std::vector<std::string>{"firmware major: raw=1", "firmware minor: raw=None",
                                        "firmware major: raw=1", "firmware minor: raw=None"}));
    EXPECT_EQ(clock.count(0.15), 2);
}

TEST_F(SettingsIo, VersionReadoutSucceedsOnTheSecondAttempt) {
    lose_replies_to(58, 1);
    const FirmwareVersion version = read_compass_firmware_version(link);
    EXPECT_EQ(version.text(), "01.05");
    EXPECT_EQ(model->counters().frames, 6u);
    EXPECT_EQ(clock.count(0.15), 1);
}

TEST_F(SettingsIo, VersionReadoutOnClosedPortNeverFails) {
    link.close_serial_safely();
    const FirmwareVersion version = read_compass_firmware_version(link);
    EXPECT_EQ(version.text(), "??.??");
    EXPECT_EQ(messages().front(), "Warning firmware major: Serial port is not open");
    EXPECT_EQ(model->counters().frames, 0u);
}

}  // namespace
}  // namespace q47
