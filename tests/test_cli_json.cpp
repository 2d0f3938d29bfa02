// --json: for every command that prints data, the JSON document holds the same values as the
// text, with the same exit code and stderr, in process against the virtual compass in virtual
// time; a value the text shows as missing is null. --json with a command that prints no data is a
// usage error before the port opens.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "backup/backup_store.h"
#include "cli/cli_app.h"
#include "cli/commands.h"
#include "cli/json_output.h"
#include "gps/gps_file.h"
#include "link/clock.h"
#include "link/file_io.h"
#include "losing_port.h"
#include "settings/settings_file.h"
#include "settings/settings_map.h"
#include "sim/compass_model.h"
#include "sim/firmware_writer.h"
#include "sim/sample_gps.h"
#include "sim/sim_port.h"

namespace q47::cli {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// The virtual compass's ports, each losing the replies to reads of the given addresses.
class LosingFacility : public PortFacility {
  public:
    // The inner facility and the clock are held by reference, so both must outlive this object and
    // the ports it opens; run() declares them earlier in the same scope for that reason.
    LosingFacility(PortFacility& inner, Clock& clock, std::set<std::uint16_t> addresses)
        : inner_(inner), clock_(clock), addresses_(std::move(addresses)) {}
    std::vector<std::string> list_ports() override { return inner_.list_ports(); }
    // PortFacility has a version of its own for this call, so leaving the override out would still
    // compile, but the ports case would no longer reach the identities set on the inner facility.
    std::vector<PortInfo> list_port_info() override { return inner_.list_port_info(); }
    // The inner port arrives as a unique_ptr and is turned into a shared_ptr, the form LosingPort
    // takes. The address set is passed on without being moved from, so a second open loses the
    // same replies as the first.
    std::unique_ptr<SerialPort> open(const std::string& name, const PortSettings& s) override {
        return std::make_unique<test::LosingPort>(std::shared_ptr<SerialPort>(inner_.open(name, s)),
                                                  clock_, addresses_);
    }

  private:
    PortFacility& inner_;
    Clock& clock_;
    std::set<std::uint16_t> addresses_;
};

// What one run leaves behind. Standard output and standard error are kept apart, because --json
// may change the first but must leave the second as it was.
struct Result {
    int code = 0;
    std::string out, err;
};

// The newline at the end of the text adds no empty last entry: "a\nb\n" gives two lines and an
// empty text gives none, so the number of lines can be compared directly with the number of
// entries in a document.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// "key: text" lines as a map's entries, in order.
std::vector<std::pair<std::string, std::string>> key_lines(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& line : lines(text)) {
        // Splits at the first ": ", so a value that contains ": " itself stays whole. The
        // separator has to be there: the value is taken from two characters past the position
        // found.
        const auto colon = line.find(": ");
        out.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    }
    return out;
}

// A JSON value as the text output shows it; null is the text's missing value.
std::string shown(const json& value, const std::string& missing) {
    if (value.is_null()) return missing;
    // A string is taken out with get, because dump would put it in quotes and escape it, and the
    // text output does neither. Numbers go through dump, so -2 becomes "-2".
    if (value.is_string()) return value.get<std::string>();
    return value.dump();
}

class CliJson : public ::testing::Test {
  protected:
    // The directory carries the name of the running test, so tests of this fixture that run side
    // by side do not share files. It is emptied first, since a run that was cut short may have
    // left files that would turn up in the backup list.
    CliJson() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() / ("q47-cli-json-" + std::string(info->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~CliJson() override { fs::remove_all(dir); }

    std::string path(const std::string& name) const { return (dir / name).string(); }

    // One run on a fresh compass set up by `prepare`, losing the replies to reads of `lost`.
    static Result run(const std::vector<std::string>& args,
                      const std::function<void(sim::CompassModel&)>& prepare,
                      const std::set<std::uint16_t>& lost) {
        // The model is new for each run, so the text run and the --json run of a case start from
        // the same state and neither sees what the other did.
        auto model = std::make_shared<sim::CompassModel>();
        // An empty function, as a case gives with nullptr, leaves the compass in the state its
        // constructor made; calling it without this check would throw.
        if (prepare) prepare(*model);
        VirtualClock clock;
        // Three ports are listed, but the commands that talk to a compass name SIM0. That one gets
        // no identity below, which makes it the row with nothing but a name.
        sim::SimPortFacility sim_facility(model, clock, {"SIM0", "SIM1", "SIM2"});
        // SIM1 a USB adapter the system knows all of, SIM2 one it knows only the ids of.
        PortInfo adapter;
        adapter.name = "SIM1";
        adapter.vendor_id = 0x0403;
        adapter.product_id = 0x6001;
        adapter.serial_number = "A10K3Q2B";
        adapter.interface_number = "00";
        adapter.manufacturer = "FTDI";
        adapter.product = "FT232R USB UART";
        adapter.by_id = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3Q2B-if00-port0";
        sim_facility.set_identity(adapter);
        // Only the two ids are set; the other fields keep their defaults and have to come out as
        // "-" in the text and null in the document.
        PortInfo modem;
        modem.name = "SIM2";
        modem.vendor_id = 0x1bc7;
        modem.product_id = 0x0036;
        sim_facility.set_identity(modem);
        // The wrapper is used even when nothing is to be lost, so cases with and without lost
        // replies take the same path. With an empty set it has no address to drop.
        LosingFacility facility(sim_facility, clock, lost);
        // argv starts with the program's name, as in main. The pointers that follow point into the
        // strings of args, which the caller keeps alive until the run is over.
        std::vector<const char*> argv = {"q47dpv-cli"};
        for (const auto& a : args) argv.push_back(a.c_str());
        std::ostringstream out, err;
        Result r;
        r.code = run_cli(static_cast<int>(argv.size()), argv.data(),
                         CliContext{facility, clock, out, err, false});
        r.out = out.str();
        r.err = err.str();
        return r;
    }

    fs::path dir;
};

// Runs a table of commands twice, once as they stand and once with --json. The exit code and
// stderr must be equal, and the case's own function then rebuilds the text from the parsed
// document or compares the two value by value. A new command that prints data needs a row here.
TEST_F(CliJson, EachCommandGivesTheTextsValuesAsOneDocument) {
    // A GPS file with the sample dive sites and one slot of awkward values.
    GpsImage image{};
    // The copy is bounded by the smaller of the two sizes, so it can neither read past the sample
    // nor write past the image; whatever the sample does not cover stays zero.
    const auto area = sim::sample_gps_area();
    std::copy_n(area.begin(), std::min(area.size(), image.size()), image.begin());
    save_gps_file(path("sites.q4g"), image);
    sim::write_firmware_file(path("good.vff"), sim::sample_firmware_image(2, 7));
    // A firmware file whose image holds no version text, neither the marker nor "dd.dd": "??.??".
    Bytes unnamed = sim::sample_firmware_image(2, 7);
    const std::string marker = "VersionNumber=";
    auto at = std::search(unnamed.begin(), unnamed.end(), marker.begin(), marker.end());
    // Without this stop, a sample that no longer holds the marker would make the fill below write
    // past the end of the image.
    ASSERT_NE(at, unnamed.end());
    // Overwrites the 14 characters of the marker and the 5 of "dd.dd", 19 bytes in all, in place,
    // so the image keeps its length and differs from the good one in the version text alone.
    std::fill_n(at, marker.size() + 5, 'X');
    sim::write_firmware_file(path("unnamed.vff"), unnamed);
    // Two backups: one that names its port and version, one whose about.txt says neither.
    {
        // The store asks this function for the time, and each call gives a value one higher than
        // the last. The second backup is therefore later than the first even when both are kept
        // within one real second, which fixes the order the list is checked for.
        std::time_t now = 1797422602;
        BackupStore store(path("backups"), [&now] { return now++; });
        BackupContents both;
        both.operation = BACKUP_OP_FIRMWARE_UPDATE;
        both.port = "SIM0";
        both.firmware_version = "01.05";
        both.settings_text = std::string(SETTINGS_FILE_FIRST_LINE) + "\ncolor=Color 2\n";
        both.gps = image;
        store.keep(both);
        // Port, version and settings text are left unset here; the list has to show "-" and null
        // for the first two, and these contents do not include settings.
        BackupContents bare;
        bare.operation = BACKUP_OP_GPS_UPLOAD;
        bare.gps = image;
        store.keep(bare);
    }

    const auto settings_setup = [](sim::CompassModel& m) {
        m.poke(setting_def("magnetic_declination").address, 0xFE);  // -2
        m.poke(setting_def("brightness").address, 1);
        // The quotes and the backslash must be escaped in JSON but are printed plainly in the
        // text, so the two outputs agree only once the document has been parsed.
        const std::string text = "REEF \"12\" m\\";
        // Fills the whole 20-byte field: the 12 characters of the text, then 8 spaces, so nothing
        // the model held there before can show behind it.
        for (std::size_t i = 0; i < 20; ++i)
            m.poke(static_cast<std::uint16_t>(STARTUP_TEXT_ADDRESS + i),
                   i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ');
    };
    // Takes the settings lines apart and walks them beside the document. The size is asserted
    // first because the loop indexes the lines by position. A failed ASSERT leaves only this
    // lambda, not the test, so the remaining cases still run.
    const auto settings_same = [](const std::string& text, const json& doc) {
        const auto expected = key_lines(text);
        ASSERT_EQ(doc.size(), expected.size());
        std::size_t i = 0;
        // ordered_json keeps the keys as they were written; with the plain json type they would
        // come back sorted by name and this comparison by position would fail.
        for (const auto& [key, value] : doc.items()) {  // the settings' order
            EXPECT_EQ(key, expected[i].first);
            EXPECT_EQ(shown(value, "(no answer)"), expected[i].second) << key;
            ++i;
        }
        // shown() gives "-2" for the number -2 and for the string "-2" alike, so the type needs a
        // check of its own. It is skipped when the reply was lost and the value is null.
        if (!doc["magnetic_declination"].is_null()) {
            EXPECT_TRUE(doc["magnetic_declination"].is_number_integer());
        }
    };
    // Rebuilds each text row from its slot: a two-digit number, both coordinates with six
    // decimals, and the name, separated by tabs. Formatting the parsed doubles again, rather than
    // comparing numbers, shows that the document has lost none of the digits the text prints.
    const auto slots_same = [](const std::string& text, const json& doc) {
        const auto rows = lines(text);
        ASSERT_EQ(doc.size(), 20u);
        ASSERT_EQ(rows.size(), 20u);
        for (std::size_t i = 0; i < 20; ++i) {
            const json& slot = doc[i];
            char lat[32], lon[32];
            std::snprintf(lat, sizeof lat, "%.6f", slot["latitude"].get<double>());
            std::snprintf(lon, sizeof lon, "%.6f", slot["longitude"].get<double>());
            char number[4];
            std::snprintf(number, sizeof number, "%02d", slot["slot"].get<int>());
            EXPECT_EQ(std::string(number) + "\t" + lat + "\t" + lon + "\t" +
                          slot["name"].get<std::string>(),
                      rows[i]);
        }
    };
    const auto version_same = [](const std::string& text, const json& doc) {
        EXPECT_EQ(shown(doc["version"], "??.??") + "\n", text);
        // get<int> throws on null, and a version that is null means at least one of its two halves
        // may be null as well, so the halves are only put together when there is a version. Major
        // 2 and minor 7 give "02.07".
        if (!doc["version"].is_null()) {
            char expected[8];
            std::snprintf(expected, sizeof expected, "%02d.%02d", doc["major"].get<int>(),
                          doc["minor"].get<int>());
            EXPECT_EQ(doc["version"], expected);
        }
    };

    // One row of the table: the arguments without --json, the setup of the compass, the addresses
    // whose replies are lost, the exit code expected of both runs, and the comparison of text and
    // document.
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::function<void(sim::CompassModel&)> prepare;
        std::set<std::uint16_t> lost;
        int code;
        std::function<void(const std::string& text, const json& doc)> same;
    };
    const std::vector<Case> cases = {
        {"ports",
         {"ports"},
         nullptr,
         {},
         0,
         [](const std::string& text, const json& doc) {
             // The text's columns from the document: the ids in hex, "-" for null.
             const auto column = [](const json& value) {
                 if (value.is_null()) return std::string("-");
                 if (value.is_string()) return value.get<std::string>();
                 // The document holds the ids as plain numbers and the text as four hex digits:
                 // 0x0036 is 54 in the document and "0036" here.
                 char hex[8];
                 std::snprintf(hex, sizeof hex, "%04x", value.get<unsigned>());
                 return std::string(hex);
             };
             std::string from_doc;
             for (const json& port : doc) {
                 // A port without a vendor id shows a single "-" for the pair, not "-:-".
                 const std::string ids =
                     port["vendor_id"].is_null()
                         ? "-"
                         : column(port["vendor_id"]) + ":" + column(port["product_id"]);
                 from_doc += column(port["name"]) + "\t" + ids + "\t" +
                             column(port["manufacturer"]) + "\t" + column(port["product"]) + "\t" +
                             column(port["serial_number"]) + "\t" + column(port["by_id"]) + "\n";
             }
             EXPECT_EQ(from_doc, text);
             // The comparison above would also pass if text and document were wrong in the same
             // way, so the text is pinned to a literal as well.
             EXPECT_EQ(text,
                       "SIM0\t-\t-\t-\t-\t-\n"
                       "SIM1\t0403:6001\tFTDI\tFT232R USB UART\tA10K3Q2B\t"
                       "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3Q2B-if00-port0\n"
                       "SIM2\t1bc7:0036\t-\t-\t-\t-\n");
             ASSERT_EQ(doc.size(), 3u);
             // Compares the whole object, so a key that is left out instead of being null fails
             // too.
             EXPECT_EQ(doc[0], json::parse(R"({"name": "SIM0", "vendor_id": null,
                 "product_id": null, "manufacturer": null, "product": null,
                 "serial_number": null, "interface": null, "by_id": null})"));
             EXPECT_EQ(doc[1]["vendor_id"], 0x0403);
             EXPECT_EQ(doc[1]["product_id"], 0x6001);
             // The interface number is not among the text's columns, so the comparison with the
             // text cannot cover it.
             EXPECT_EQ(doc[1]["interface"], "00");
             EXPECT_EQ(doc[2]["product_id"], 0x0036);
         }},
        {"probe",
         {"--port", "SIM0", "probe"},
         nullptr,
         {},
         0,
         [](const std::string& text, const json& doc) {
             EXPECT_EQ(text, "compass answered\n");
             EXPECT_EQ(doc, json({{"answered", true}}));
         }},
        {"probe of a silent compass",
         {"--port", "SIM0", "probe"},
         [](sim::CompassModel& m) {
             sim::Faults f;
             f.silent = true;
             m.set_faults(f);
         },
         {},
         3,
         [](const std::string& text, const json& doc) {
             // For probe, silence is a result and not an error: the run ends with code 3 but still
             // prints a document. Read, version and settings print none when the compass is
             // silent, as the next test shows.
             EXPECT_EQ(text, "no response from compass\n");
             EXPECT_EQ(doc, json({{"answered", false}}));
         }},
        {"read",
         {"--port", "SIM0", "read", "0x39"},
         nullptr,
         {},
         0,
         [](const std::string& text, const json& doc) {
             // The address was given as 0x39 and comes back as the number 57, whatever notation
             // was used on the command line.
             EXPECT_EQ(doc["address"], 57);
             EXPECT_TRUE(doc["value"].is_number_unsigned());
             EXPECT_EQ(shown(doc["value"], "None") + "\n", text);
         }},
        {"read without an answer",
         {"--port", "SIM0", "read", "300"},
         nullptr,
         {300},
         3,
         [](const std::string& text, const json& doc) {
             // Only address 300 is lost here, so the compass as such still answers. That makes the
             // value null in a complete document, where a compass that answers nothing at all is
             // an error.
             EXPECT_EQ(text, "None\n");
             EXPECT_EQ(doc, json({{"address", 300}, {"value", nullptr}}));
         }},
        {"version", {"--port", "SIM0", "version"}, nullptr, {}, 0, version_same},
        {"version without the minor",
         {"--port", "SIM0", "version"},
         nullptr,
         {FIRMWARE_MINOR_ADDRESS},
         3,
         [&](const std::string& text, const json& doc) {
             version_same(text, doc);
             EXPECT_TRUE(doc["version"].is_null());
             EXPECT_TRUE(doc["major"].is_number());
             EXPECT_TRUE(doc["minor"].is_null());
         }},
        {"settings", {"--port", "SIM0", "settings"}, settings_setup, {}, 0, settings_same},
        {"settings with lost replies",
         {"--port", "SIM0", "settings"},
         settings_setup,
         {setting_def("brightness").address, setting_def(DECLINATION_KEY).address,
          static_cast<std::uint16_t>(STARTUP_TEXT_ADDRESS + 3)},
         3,
         [&](const std::string& text, const json& doc) {
             // Three settings are lost in different ways: two single bytes, and one byte out of
             // the 20 of the start-screen text, which is enough to make the whole text null. The
             // colour shows that the settings around them are still read.
             settings_same(text, doc);
             EXPECT_TRUE(doc["brightness"].is_null());
             EXPECT_TRUE(doc["magnetic_declination"].is_null());
             EXPECT_TRUE(doc["startup_text"].is_null());
             EXPECT_TRUE(doc["color"].is_string());
         }},
        {"gps download",
         {"--port", "SIM0", "gps", "download"},
         sim::load_sample_gps,
         {},
         0,
         slots_same},
        {"gps show", {"gps", "show", path("sites.q4g")}, nullptr, {}, 0, slots_same},
        {"backup list",
         {"--backup-dir", path("backups"), "backup", "list"},
         nullptr,
         {},
         0,
         [&](const std::string& text, const json& doc) {
             const auto rows = lines(text);
             ASSERT_EQ(doc.size(), 2u);
             ASSERT_EQ(rows.size(), 2u);
             for (std::size_t i = 0; i < 2; ++i) {
                 const json& b = doc[i];
                 EXPECT_EQ(b["id"].get<std::string>() + "\t" + b["time"].get<std::string>() + "\t" +
                               b["operation"].get<std::string>() + "\t" + shown(b["port"], "-") +
                               "\t" + shown(b["version"], "-") + "\t" +
                               b["contents"].get<std::string>(),
                           rows[i]);
                 // The path appears in the document alone, so it is checked against the backup
                 // directory and the id instead of the text.
                 EXPECT_EQ(b["path"],
                           (fs::path(path("backups")) / b["id"].get<std::string>()).string());
             }
             // Newest first.
             EXPECT_EQ(doc[0]["operation"], "gps-upload");
             EXPECT_TRUE(doc[0]["port"].is_null());
             EXPECT_EQ(doc[1]["contents"], "settings+gps");
             EXPECT_EQ(doc[1]["version"], "01.05");
         }},
        {"firmware info",
         {"firmware", "info", path("good.vff")},
         nullptr,
         {},
         0,
         [](const std::string& text, const json& doc) {
             // The sizes are numbers in the document, and dump writes them with the same digits as
             // the text.
             EXPECT_EQ(text, "file size: " + doc["file_size"].dump() + "\nversion: " +
                                 doc["version"].get<std::string>() + "\nimage: " +
                                 doc["image_size"].dump() + " bytes\n");
             EXPECT_EQ(doc["version"], "02.07");
         }},
        {"firmware info without a version",
         {"firmware", "info", path("unnamed.vff")},
         nullptr,
         {},
         0,
         [](const std::string& text, const json& doc) {
             // The sizes do not depend on the version text, so the file is still described and the
             // exit code stays 0.
             EXPECT_NE(text.find("version: ??.??\n"), std::string::npos);
             EXPECT_TRUE(doc["version"].is_null());
             EXPECT_TRUE(doc["file_size"].is_number_unsigned());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result text = run(c.args, c.prepare, c.lost);
        // --json first, last and after the port: one flag of the program.
        std::vector<std::string> json_args = c.args;
        // The length of the case's name decides the place: "ports" has 5 letters and gets the flag
        // in front, "read" has 4 and gets it at the end. Renaming a case can therefore move its
        // flag.
        json_args.insert(c.name.size() % 2 ? json_args.begin() : json_args.end(), "--json");
        const Result document = run(json_args, c.prepare, c.lost);
        EXPECT_EQ(text.code, c.code) << text.err;
        EXPECT_EQ(document.code, text.code);
        EXPECT_EQ(document.err, text.err);
        json doc;
        // parse also throws when something follows the first value, so passing here means that
        // standard output holds one document and nothing else. The assertion stops the test before
        // the comparison would work on an empty document.
        ASSERT_NO_THROW(doc = json::parse(document.out)) << document.out;
        c.same(text.out, doc);
    }
}

// When nothing answers at all there are no values to report, not even as null: standard output
// must stay empty so that a reader does not take an empty result for data.
TEST_F(CliJson, ASilentCompassGivesNoDocumentAndTheErrorOnStderr) {
    for (const char* command : {"read", "version", "settings"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args = {"--json", "--port", "SIM0", command};
        // read is the one command of the three that needs an address.
        if (std::string(command) == "read") args.push_back("57");
        const Result r = run(
            args,
            [](sim::CompassModel& m) {
                sim::Faults f;
                f.silent = true;
                m.set_faults(f);
            },
            {});
        EXPECT_EQ(r.code, 3);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "error: Compass not responding\n");
    }
}

TEST_F(CliJson, ACommandThatPrintsNoDataRefusesJsonBeforeThePortOpens) {
    // Only the first list names its type; the loop takes the element type from it and the other
    // two are converted. The lists put the flag first and last, and the third command works on
    // files alone.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--json", "--port", "SIM0", "write", "0x38", "5"},
          {"--port", "SIM0", "settings", "set", "units=Imperial", "--json"},
          {"--json", "gps", "export", "x.q4g", "--gpx", "x.gpx"}}) {
        // Set up here and not through run(), because the model and the facility are looked at
        // after the command has ended.
        auto model = std::make_shared<sim::CompassModel>();
        // 0x38 is the address the first command would write, so an unchanged byte shows that the
        // write did not happen.
        const std::uint8_t before = model->peek(0x38);
        VirtualClock clock;
        sim::SimPortFacility facility(model, clock);
        std::vector<const char*> argv = {"q47dpv-cli"};
        for (const auto& a : args) argv.push_back(a.c_str());
        std::ostringstream out, err;
        const int code = run_cli(static_cast<int>(argv.size()), argv.data(),
                                 CliContext{facility, clock, out, err, false});
        // The fourth argument labels a failure, so each list needs at least four: here "write",
        // "set" and "x.q4g".
        EXPECT_EQ(code, EXIT_USAGE) << args[3];
        EXPECT_EQ(out.str(), "");
        EXPECT_NE(err.str().find("prints no data to give as JSON"), std::string::npos) << err.str();
        // The list of opened ports is the direct proof of the order: the refusal came before any
        // port was opened, not merely before the write.
        EXPECT_TRUE(facility.opened().empty());
        EXPECT_EQ(model->peek(0x38), before);
    }
}

// A name the system gives with a tab or a line break in it stays in its column of the text;
// the document keeps it as given.
TEST_F(CliJson, APortsColumnsStayInPlaceWhateverTheSystemSays) {
    auto model = std::make_shared<sim::CompassModel>();
    VirtualClock clock;
    sim::SimPortFacility facility(model, clock, {"SIM0"});
    PortInfo odd;
    odd.name = "SIM0";
    odd.manufacturer = "Acme\tInc.\n";
    odd.product = "UART";
    facility.set_identity(odd);
    // The tab and the line break each become one space, which leaves a space at the end of the
    // column. Left as they were, the tab would add a column and the line break would split the row
    // in two.
    EXPECT_EQ(run_ports(facility).out, "SIM0\t-\tAcme Inc. \tUART\t-\t-\n");
    // JSON escapes both characters, so parsing gives back the name exactly as the system reported
    // it.
    EXPECT_EQ(json::parse(run_ports(facility, true).out)[0]["manufacturer"], "Acme\tInc.\n");
}

// Text from the compass or a file reaches a JSON reader as the terminal would get it: control
// characters as '?', exactly as in the text output.
TEST_F(CliJson, StringsAreMadePrintableAsInTheText) {
    // Holds an escape byte that starts a terminal sequence, a lone 0x9b, which is not valid UTF-8
    // by itself, and a proper two-byte character.
    const Json document = {{"name", std::string("a\x1b[2Jb\x9b\xc3\xa9")}, {"n", 3}};
    const json parsed = json::parse(json_text(document));
    // The two control bytes become '?', while the harmless rest of the sequence, "[2J", and the
    // two-byte character stay. The replacement works on characters and not on single bytes, or the
    // last one would be damaged.
    EXPECT_EQ(parsed["name"], "a?[2Jb?\xc3\xa9");
    EXPECT_EQ(parsed["n"], 3);
    // The document ends its line, as the text output does.
    EXPECT_EQ(json_text(document).back(), '\n');
}

}  // namespace
}  // namespace q47::cli
