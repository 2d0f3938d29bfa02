// settings export and settings import, in process against two virtual compasses in virtual time:
// one compass's settings onto another, byte for byte and nothing else; an export that misses a
// setting; files that are refused before the port is opened; a file with some settings only.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_app.h"
#include "cli/commands.h"
#include "link/clock.h"
#include "losing_port.h"
#include "sim/compass_model.h"
#include "sim/sim_port.h"

namespace q47::cli {
namespace {

namespace fs = std::filesystem;

// The setting bytes: the ten single-byte settings and the 20 bytes of the start-screen text.
std::vector<std::uint16_t> setting_addresses() {
    // Listed in the order in which the settings are exported, colour first and north indicator
    // last; the text's bytes 224 to 243 follow. That makes 30 bytes, the only ones an import may
    // change.
    std::vector<std::uint16_t> addresses = {2, 55, 249, 248, 0, 1, 56, 54, 59, 250};
    for (std::uint16_t a = 224; a < 244; ++a) addresses.push_back(a);
    return addresses;
}

// Writes all 20 bytes of the field, with spaces after the text, so a shorter text leaves nothing
// of a longer one. Characters past the twentieth are dropped.
void poke_text(sim::CompassModel& model, const std::string& text) {
    for (std::size_t i = 0; i < 20; ++i)
        model.poke(static_cast<std::uint16_t>(224 + i),
                   i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ');
}

std::string read_text(const std::string& path) {
    // Binary mode keeps line ends as they are in the file, so the comparison is byte for byte on
    // systems that translate them too. A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A port facility whose ports lose the replies to reads of the given addresses.
class LosingFacility : public PortFacility {
  public:
    // Keeps references to the facility and the clock it wraps, so it must not outlive the compass
    // they belong to.
    LosingFacility(PortFacility& inner, Clock& clock, std::set<std::uint16_t> addresses)
        : inner_(inner), clock_(clock), addresses_(std::move(addresses)) {}
    std::vector<std::string> list_ports() override { return inner_.list_ports(); }
    // Each opened port is the inner one wrapped so that reads of the listed addresses get no
    // reply; the rest of the traffic still reaches the model.
    std::unique_ptr<SerialPort> open(const std::string& name, const PortSettings& s) override {
        return std::make_unique<test::LosingPort>(std::shared_ptr<SerialPort>(inner_.open(name, s)),
                                                  clock_, addresses_);
    }

  private:
    PortFacility& inner_;
    Clock& clock_;
    std::set<std::uint16_t> addresses_;
};

// Exit code and both streams of one command, kept apart because the tests expect warnings and
// errors on stderr only.
struct Result {
    int code = 0;
    std::string out, err;
};

// One compass: its model behind a port named SIM0, in virtual time.
struct Compass {
    // The order of the members matters: the facility is built from the model and the clock, and
    // members are initialised in the order they are declared. The model is shared, so a test can
    // set and inspect the bytes behind the port.
    std::shared_ptr<sim::CompassModel> model = std::make_shared<sim::CompassModel>();
    VirtualClock clock;
    sim::SimPortFacility facility{model, clock};
};

class CliSettingsFile : public ::testing::Test {
  protected:
    // Starts from an empty directory of the test's own. One test counts the files in it
    // afterwards, so leftovers of an earlier run would make it fail.
    CliSettingsFile() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() / ("q47-cli-settings-file-" + std::string(info->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~CliSettingsFile() override { fs::remove_all(dir); }

    std::string file(const std::string& name) const { return (dir / name).string(); }

    static Result run(PortFacility& facility, Clock& clock, const std::vector<std::string>& args) {
        // The port is put in front of every command, so the tests pass only what follows it. Both
        // compasses answer to SIM0; which one is meant depends on the facility.
        std::vector<const char*> argv = {"q47dpv-cli", "--port", "SIM0"};
        for (const auto& a : args) argv.push_back(a.c_str());
        std::ostringstream out, err;
        Result r;
        r.code = run_cli(static_cast<int>(argv.size()), argv.data(),
                         CliContext{facility, clock, out, err, false});
        r.out = out.str();
        r.err = err.str();
        return r;
    }
    // Uses the compass's own facility and clock, so its state carries over from one command to the
    // next. The repeated import relies on this.
    static Result run(Compass& compass, const std::vector<std::string>& args) {
        return run(compass.facility, compass.clock, args);
    }

    fs::path dir;
    // Two independent compasses, the source and the target of a transfer. The test framework
    // builds the fixture anew for each test, so both start fresh.
    Compass first, second;
};

// Exports the first compass, imports the file into the second and compares the second's whole
// memory image, not just its settings, with what it should be.
TEST_F(CliSettingsFile, OneCompassOntoAnotherChangesTheSettingBytesAndNothingElse) {
    sim::CompassModel& a = *first.model;
    for (auto [address, value] : std::vector<std::pair<std::uint16_t, std::uint8_t>>{{2, 3},
                                                                                     {55, 2},
                                                                                     {249, 1},
                                                                                     {248, 1},
                                                                                     {0, 2},
                                                                                     {1, 4},
                                                                                     {56, 0xFE},
                                                                                     {54, 2},
                                                                                     {59, 1},
                                                                                     {250, 0}})
        a.poke(address, value);
    // The text contains an equals sign itself, so the import has to split the line at the first
    // one and leave the second in the value.
    poke_text(a, "REEF = 12 m");
    // The second compass differs from the first in all ten single-byte settings and in the text,
    // so each line of the import must say OK. Addresses 300 and 100 are no settings; their values
    // are there to show that the import leaves them alone.
    sim::CompassModel& b = *second.model;
    for (auto [address, value] : std::vector<std::pair<std::uint16_t, std::uint8_t>>{{2, 1},
                                                                                     {55, 5},
                                                                                     {249, 0},
                                                                                     {248, 0},
                                                                                     {0, 1},
                                                                                     {1, 1},
                                                                                     {56, 7},
                                                                                     {54, 1},
                                                                                     {59, 0},
                                                                                     {250, 1},
                                                                                     {300, 0x5A},
                                                                                     {100, 9}})
        b.poke(address, value);
    poke_text(b, "OLD OWNER");
    // A copy of the image taken before the import, the basis for the expected result.
    const auto before = b.image();

    const std::string path = file("vehicle-1.q47s");
    const Result exported = run(first, {"settings", "export", path});
    ASSERT_EQ(exported.code, EXIT_OK) << exported.err;
    EXPECT_EQ(exported.out, "Settings exported to " + path + "\n");
    // Pins the file format: the heading, then the settings in a fixed order, by name and not by
    // code. The byte 0xFE, read as a signed number, is -2.
    EXPECT_EQ(read_text(path),
              "# Q47 DPV compass settings\ncolor=Color 3\nbrightness=80%\nrotation=Rotated\n"
              "switch_buttons=Yes\nunits=Imperial\norientation=Auto detect\n"
              "magnetic_declination=-2\nwater_type=Salt\nscreen_layout=Efficient\n"
              "north_indicator=Dots\nstartup_text=REEF = 12 m\n");

    const Result imported = run(second, {"settings", "import", path});
    EXPECT_EQ(imported.code, EXIT_OK) << imported.err;
    EXPECT_EQ(imported.out,
              "color: OK\nbrightness: OK\nrotation: OK\nswitch_buttons: OK\nunits: OK\n"
              "orientation: OK\nmagnetic_declination: OK\nwater_type: OK\nscreen_layout: OK\n"
              "north_indicator: OK\nstartup_text: OK\n");
    auto expected = before;
    // Takes the 30 setting bytes from the first compass and leaves the rest as it was. A stray
    // write anywhere else in the memory would make the comparison below fail.
    for (std::uint16_t address : setting_addresses()) expected[address] = a.peek(address);
    EXPECT_EQ(b.image(), expected);

    // The same file again: every setting is unchanged and nothing is written.
    const auto writes = b.counters().writes;
    const Result again = run(second, {"settings", "import", path});
    EXPECT_EQ(again.code, EXIT_OK);
    // One line for each of the 11 settings. None may contain "OK", and the write counter shows
    // that the command did not merely report them as unchanged.
    EXPECT_EQ(std::count(again.out.begin(), again.out.end(), '\n'), 11);
    EXPECT_EQ(again.out.find("OK"), std::string::npos) << again.out;
    EXPECT_EQ(b.counters().writes, writes);
}

// A setting without an answer would reach the next compass as its fallback text: no file.
TEST_F(CliSettingsFile, AnExportThatMissesASettingSavesNothing) {
    const std::string path = file("kept.q47s");
    // The path already holds a file, so the test also covers that a failed export keeps the
    // earlier contents instead of truncating them.
    std::ofstream(path) << "earlier\n";
    // In the second case 230 is the seventh byte of the start-screen text; one lost byte of the 20
    // counts as the whole setting lost. Both losses are named in a single message.
    for (const auto& [addresses, missing] :
         std::vector<std::pair<std::set<std::uint16_t>, std::string>>{
             {{55}, "brightness"}, {{230, 56}, "magnetic_declination, startup_text"}}) {
        SCOPED_TRACE(missing);
        LosingFacility losing(first.facility, first.clock, addresses);
        const Result r = run(losing, first.clock, {"settings", "export", path});
        EXPECT_EQ(r.code, EXIT_NEGATIVE);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "error: The compass did not answer for " + missing +
                             ": no settings file written\n");
        EXPECT_EQ(read_text(path), "earlier\n");
    }
    // One entry in the directory means that the failed exports left no partial or temporary file
    // beside the kept one.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// A code without a name was exported as its fallback ("units=Metric") and then changed the next
// compass's byte. It is exported as N/A with a line on stderr, and the import leaves that setting
// of the other compass as it is.
TEST_F(CliSettingsFile, ACodeWithoutANameIsExportedAsNotAvailableAndTheImportLeavesItAlone) {
    // Codes 0, 7 and 255 are the ones without a name. The other three bytes have one and show that
    // they are still transferred.
    sim::CompassModel& a = *first.model;
    for (auto [address, value] : std::vector<std::pair<std::uint16_t, std::uint8_t>>{
             {2, 0}, {249, 7}, {0, 255}, {55, 2}, {1, 4}, {54, 2}})
        a.poke(address, value);
    poke_text(a, "REEF");
    sim::CompassModel& b = *second.model;
    // The second compass gets known values in the same three settings, so any write from an N/A
    // line would show. Its brightness of 5 differs from the first's 2 and has to change.
    for (auto [address, value] :
         std::vector<std::pair<std::uint16_t, std::uint8_t>>{{2, 3}, {249, 1}, {0, 2}, {55, 5}})
        b.poke(address, value);

    const std::string path = file("odd.q47s");
    const Result exported = run(first, {"settings", "export", path});
    // A code without a name is not a failure: the file is written and the exit code is 0, while
    // stderr tells the user which settings it leaves out. An unanswered setting, by contrast,
    // stops the export.
    EXPECT_EQ(exported.code, EXIT_OK);
    EXPECT_EQ(exported.out, "Settings exported to " + path + "\n");
    EXPECT_EQ(exported.err,
              "color: the compass holds code 0, which has no name; the file leaves it unchanged\n"
              "rotation: the compass holds code 7, which has no name; the file leaves it "
              "unchanged\n"
              "units: the compass holds code 255, which has no name; the file leaves it "
              "unchanged\n");
    // Settings that the test did not set, such as the declination, are exported with the value a
    // fresh model has. The second compass has the same value, so the import reports them as
    // unchanged.
    EXPECT_EQ(read_text(path),
              "# Q47 DPV compass settings\ncolor=N/A\nbrightness=80%\nrotation=N/A\n"
              "switch_buttons=No\nunits=N/A\norientation=Auto detect\n"
              "magnetic_declination=0\nwater_type=Salt\nscreen_layout=Original\n"
              "north_indicator=Dots\nstartup_text=REEF\n");

    const Result imported = run(second, {"settings", "import", path});
    EXPECT_EQ(imported.code, EXIT_OK) << imported.err;
    EXPECT_EQ(imported.out,
              "color: unchanged\nbrightness: OK\nrotation: unchanged\nswitch_buttons: unchanged\n"
              "units: unchanged\norientation: OK\nmagnetic_declination: unchanged\n"
              "water_type: OK\nscreen_layout: unchanged\nnorth_indicator: unchanged\n"
              "startup_text: OK\n");
    // The three settings with N/A keep the second compass's values; brightness has taken the first
    // one's.
    EXPECT_EQ(b.peek(2), 3);
    EXPECT_EQ(b.peek(249), 1);
    EXPECT_EQ(b.peek(0), 2);
    EXPECT_EQ(b.peek(55), 2);
}

// Imports four faulty files and one path without a file. The whole file is checked before the port
// is used, so a good first line does not get written when the second is refused.
TEST_F(CliSettingsFile, ARefusedFileIsExitTwoBeforeThePortOpens) {
    struct Case {
        // err is the part of the message after the file's path; the test puts the path in front.
        std::string name, text, err;
    };
    const std::string known =
        "(known: color, brightness, rotation, switch_buttons, units, orientation, "
        "magnetic_declination, water_type, screen_layout, north_indicator, startup_text)";
    const std::vector<Case> cases = {
        {"unknown.q47s", "# Q47 DPV compass settings\nbrightnes=80%\n",
         ":2: unknown setting 'brightnes' " + known},
        {"twice.q47s", "units=Metric\nunits=Imperial\n",
         ":2: setting 'units' is given twice (first on line 1)"},
        {"no-equals.q47s", "\nunits Metric\n", ":2: expected key=text, got 'units Metric'"},
        {"refused.q47s", "units=Metric\nmagnetic_declination=200\n",
         ":2: Magnetic declination must be between -128 and 127"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = file(c.name);
        // The stream is a temporary that closes at the end of the statement, so the text is on
        // disk before the import reads it.
        std::ofstream(path) << c.text;
        const Result r = run(second, {"settings", "import", path});
        EXPECT_EQ(r.code, EXIT_USAGE);
        EXPECT_EQ(r.err, "error: " + path + c.err + "\n");
        EXPECT_EQ(r.out, "");
    }
    // A file that is not there is a file failure, as for the other commands.
    const Result missing = run(second, {"settings", "import", file("missing.q47s")});
    EXPECT_EQ(missing.code, EXIT_ERROR);
    // Counts over all five imports: not a single byte was sent to the compass, not even to ask
    // whether it is there.
    EXPECT_EQ(second.model->counters().host_bytes, 0u);
}

// Only the settings the file names are written; N/A leaves a setting as it is, unread.
TEST_F(CliSettingsFile, AFileWithSomeSettingsWritesOnlyThose) {
    sim::CompassModel& b = *second.model;
    // Values that the N/A lines below must leave in place.
    b.poke(249, 1);
    b.poke(56, 9);
    const auto before = b.image();
    const std::string path = file("some.q47s");
    std::ofstream(path) << "units=Imperial\nrotation=N/A\nmagnetic_declination=N/A\n"
                           "brightness=N/A\n";
    // Without a backup, which reads every setting first.
    const Result r = run(second, {"--no-backup", "settings", "import", path});
    EXPECT_EQ(r.code, EXIT_OK) << r.err;
    // The results follow the order of the settings, not that of the file, which names units first.
    // Settings the file does not name get no line.
    EXPECT_EQ(r.out,
              "brightness: unchanged\nrotation: unchanged\nunits: OK\n"
              "magnetic_declination: unchanged\n");
    auto expected = before;
    // Address 0 holds the units, and 2 is the code for Imperial. It is the only byte that may
    // differ.
    expected[0] = 2;
    EXPECT_EQ(b.image(), expected);
    // The presence check, then units read, written and read back.
    EXPECT_EQ(b.counters().reads, 3u);
}

}  // namespace
}  // namespace q47::cli
