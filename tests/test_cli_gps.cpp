// The CLI's gps commands: in process against the virtual compass in virtual time (the upload's
// whole run, refusals and their exit codes), and the program end to end against the virtual
// compass program on a pseudo-terminal (download, show, write-slot, GPX round trip, bad files).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_app.h"
#include "cli/gps_commands.h"
#include "gps/gps_file.h"
#include "gps/gpx.h"
#include "link/file_io.h"
#include "process_helpers.h"
#include "sim/compass_model.h"
#include "sim/sample_gps.h"
#include "sim/sim_port.h"

namespace q47::cli {
namespace {

namespace fs = std::filesystem;

// A fresh directory for the test's files, removed afterwards.
class TempDir {
  public:
    // Named after the running test's suite and name, so tests that run side by side don't share a
    // directory. It must be built while a test is running, because current_test_info() is null
    // otherwise. What an earlier, interrupted run left under the same name is removed first.
    TempDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = fs::temp_directory_path() /
                ("q47-cli-gps-" + std::string(info->test_suite_name()) + "-" + info->name());
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir() { fs::remove_all(path_); }
    // Builds a path without creating anything. An empty name gives the directory itself with a
    // trailing separator, which the test for write-protected targets uses.
    std::string file(const std::string& name) const { return (path_ / name).string(); }

  private:
    fs::path path_;
};

// Runs a command and turns its outcome into a pair that one EXPECT_EQ can compare. A
// CommandFailure gives its own exit code and text. An Error gives -1, which keeps it apart from
// the exit codes compared here. A run that doesn't throw gives 0 and an empty text, so a refusal
// that fails to happen shows up as a mismatch.
std::pair<int, std::string> failure_of(const std::function<void()>& run) {
    try {
        run();
    } catch (const CommandFailure& e) {
        return {e.exit_code(), e.what()};
    } catch (const Error& e) {
        return {-1, e.what()};
    }
    return {0, ""};
}

// The stream is a temporary, so the file is flushed and closed before the function returns and a
// program started next sees the whole text. Binary mode keeps line ends as given.
void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The empty braces make a default-constructed iterator, which is the end of the stream. A file
    // that can't be opened therefore reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Wires one simulated compass to one Link for the in-process tests. Each test gets a new fixture,
// so memory, counters, faults and log start afresh, but within a test they carry over from one
// command to the next.
class CliGps : public ::testing::Test {
  protected:
    // The link needs its port before a command can use it. The tests that call the gps functions
    // directly rely on this, while run_cli gets the facility and the port name instead.
    void SetUp() override { link.set_ser(facility.open("SIM0", PortSettings{})); }
    // Puts a location into the compass behind the protocol's back. The slot counts from 0 here, so
    // slot 0 is printed as 01 and slot 19 as 20. The 640 slot bytes are read, edited as an image
    // and stored again; both loops stop before GPS_CHECK_INDEX, so the compass's check byte stays
    // as it was.
    void put_slot(int slot, const GpsEditorTexts& texts) {
        GpsImage image{};
        for (std::size_t i = 0; i < GPS_CHECK_INDEX; ++i)
            image[i] = model->peek(static_cast<std::uint16_t>(GPS_START + i));
        update_selected_gps_slot_in_memory(image, slot, texts);
        for (std::size_t i = 0; i < GPS_CHECK_INDEX; ++i)
            model->poke(static_cast<std::uint16_t>(GPS_START + i), image[i]);
    }
    // Starts from a default Faults on each call, so the new set replaces the previous one instead
    // of adding to it. A test can move from one fault to the next without clearing anything.
    void set_faults(const std::function<void(sim::Faults&)>& change) {
        sim::Faults f;
        change(f);
        model->set_faults(f);
    }

    // Members are initialized in the order they are declared. The facility is built from the model
    // and the clock, and the link from the facility, the clock and the log, so those must stay
    // above it.
    std::shared_ptr<sim::CompassModel> model = std::make_shared<sim::CompassModel>();
    VirtualClock clock;
    Log log;
    sim::SimPortFacility facility{model, clock};
    Link link{facility, clock, log};
    TempDir dir;
};

TEST_F(CliGps, DownloadPrintsTwentyLinesAndSavesTheFile) {
    put_slot(0, {"Eiffel", "48.8584", "2.2945"});
    // Two edge cases in one slot: leading spaces in a name survive, and a coordinate with seven
    // decimals loses the last one, so -33.8567845 comes back as -33.856784.
    put_slot(19, {"  South", "-33.8567845", "-151.2"});
    const std::string path = dir.file("spots.q4g");
    const Outcome out = run_gps_download(link, path);
    EXPECT_EQ(out.exit_code, EXIT_OK);
    std::string expected = "01\t48.858400\t2.294500\tEiffel\n";
    // Slots that hold nothing are still listed, with zero coordinates and an empty name after the
    // last tab. Numbers below 10 get a leading zero.
    for (int n = 2; n <= 19; ++n)
        expected += (n < 10 ? "0" : "") + std::to_string(n) + "\t0.000000\t0.000000\t\n";
    expected += "20\t-33.856784\t-151.200000\t  South\n";
    EXPECT_EQ(out.out, expected);
    // The listing made from the saved file must be identical to the one made from the compass, so
    // both paths are held to the same format.
    EXPECT_EQ(run_gps_show(path).out, expected);
    // put_slot never touches the compass's check byte, yet the saved file must carry one that fits
    // its contents.
    EXPECT_EQ(read_gps_file(path)[GPS_CHECK_INDEX], gps_check_byte(read_gps_file(path)));
}

TEST_F(CliGps, RefusedDownloadIsExitThreeAndSavesNothing) {
    // A compass that answers nothing is an expected refusal with its own exit code, and the output
    // path must not exist afterwards, not even as an empty file.
    set_faults([](sim::Faults& f) { f.silent = true; });
    const std::string path = dir.file("none.q4g");
    EXPECT_EQ(failure_of([&] { run_gps_download(link, path); }),
              std::make_pair(EXIT_NEGATIVE, std::string("Compass not responding")));
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(CliGps, UploadWritesOnlyTheChangedSlotAndSaysSo) {
    sim::load_sample_gps(*model);
    // The image starts as the same sample data the compass holds, so the difference between the
    // two is the edit alone.
    GpsImage image{};
    const auto area = sim::sample_gps_area();
    std::copy(area.begin(), area.end(), image.begin());
    // An edit of slot 8; the check byte is carried over, as the editor leaves it.
    update_selected_gps_slot_in_memory(image, 7, {"Uploaded", "1.5", "-2.5"});
    // The expected count is worked out from the data, not written down, so it stays right if the
    // sample changes. The loop covers all 641 bytes, the check byte included. The assertion after
    // it guards against an edit that changes nothing, which would make the later comparisons
    // empty.
    std::size_t changed = 0;
    for (std::size_t i = 0; i < GPS_SIZE; ++i) changed += image[i] != area[i];
    ASSERT_GT(changed, 0u);
    const std::string path = dir.file("up.q4g");
    save_gps_file(path, image);

    const GpsImage data = read_upload_file(path);
    // Collects the total given with each progress call. The first one must already be the number
    // of changed bytes and not 641.
    std::vector<std::size_t> totals;
    const Outcome out = run_gps_upload(
        link, path, data, [&](std::size_t, std::size_t total) { totals.push_back(total); });
    EXPECT_EQ(out.exit_code, EXIT_OK);
    EXPECT_EQ(out.out, "GPS file uploaded to compass\n");
    EXPECT_EQ(out.err, "wrote " + std::to_string(changed) + " of 641 bytes, verified\n");
    // Compares the model's own count of writes with the number the command reports, so a message
    // that doesn't match what was sent is caught.
    EXPECT_EQ(model->counters().writes, changed);
    EXPECT_EQ(totals.front(), changed);
    // Checks the whole area, so bytes that should have been left alone are covered too. ASSERT
    // stops at the first difference instead of printing up to 641 failures.
    for (std::size_t i = 0; i < GPS_SIZE; ++i)
        ASSERT_EQ(model->peek(static_cast<std::uint16_t>(GPS_START + i)), image[i]) << i;
    const auto lines = log.messages();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "GPS upload started: " + std::to_string(changed) + " bytes from " + path),
              lines.end());
    EXPECT_EQ(lines.back(), "GPS upload finished");

    // The same file again: nothing to write. With full, all of it.
    EXPECT_EQ(run_gps_upload(link, path, data, {}).err, "wrote 0 of 641 bytes, verified\n");
    // The counter runs on through the test, so an unchanged value proves that the second upload
    // sent no writes. The full upload then adds 641 although the compass already holds the same
    // bytes.
    EXPECT_EQ(model->counters().writes, changed);
    EXPECT_EQ(run_gps_upload(link, path, data, {}, GpsUploadOptions{true}).err,
              "wrote 641 of 641 bytes, verified\n");
    EXPECT_EQ(model->counters().writes, changed + 641);
}

TEST_F(CliGps, UploadCommandLineTakesFullAndReportsOnStderr) {
    const std::string path = dir.file("cmd.q4g");
    GpsImage image{};
    // Two nonzero bytes in an otherwise zero image, whose check byte is zero as well, so exactly
    // two bytes differ from a zero compass.
    image[3] = 0x33;
    image[600] = 0x66;
    save_gps_file(path, image);
    // A zero compass: the file differs in two bytes; with --full all are written.
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // The order matters, because both cases use the same compass. The first finds it zero and
    // writes 2 bytes. After that it equals the file, so the 641 of the second can come only from
    // --full.
    const std::vector<Case> cases = {
        {{"--no-backup", "gps", "upload", path}, "wrote 2 of 641 bytes, verified\n"},
        {{"--no-backup", "gps", "upload", path, "--full"}, "wrote 641 of 641 bytes, verified\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"q47dpv-cli", "--port", "SIM0"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // These pointers refer into the strings in args, so args must not be changed once they
        // have been taken and must outlive the call to run_cli.
        std::vector<const char*> argv;
        for (const auto& a : args) argv.push_back(a.c_str());
        std::ostringstream out, err;
        const int code = run_cli(static_cast<int>(argv.size()), argv.data(),
                                 CliContext{facility, clock, out, err, false});
        EXPECT_EQ(code, EXIT_OK) << err.str();
        // The result goes to standard output and the byte count to standard error, so a script
        // reading standard output gets the same text with and without --full.
        EXPECT_EQ(out.str(), "GPS file uploaded to compass\n");
        EXPECT_EQ(err.str(), c.err);
    }
    EXPECT_EQ(model->peek(GPS_START + 600), 0x66);
}

TEST_F(CliGps, UploadRefusalsAndTheirExitCodes) {
    const std::string good = dir.file("good.q4g");
    GpsImage differs{};
    differs.fill(0x5A);  // every byte differs from the zero compass
    save_gps_file(good, differs);
    const GpsImage data = read_upload_file(good);

    // The bad address is offset 80 of the area. All 641 bytes are written first, then the wrong
    // one is found and written once more, which makes 642 writes before the command gives up.
    set_faults([](sim::Faults& f) { f.store_wrong[0x0150] = sim::FAULT_ALWAYS; });
    EXPECT_EQ(failure_of([&] { run_gps_upload(link, good, data, {}); }),
              std::make_pair(EXIT_NEGATIVE, std::string("GPS upload verify failed at 0x0150")));
    // Back to a zero compass, so that every byte differs again and the next upload starts writing
    // at the first address. The write counter isn't reset by this.
    model->set_image({});

    // Address 0x0164 is 356 and the area starts at 256, so 100 bytes are acknowledged before it.
    // The write that gets no answer is counted too, which gives the 101 below and shows that the
    // upload stops there without trying again.
    set_faults([](sim::Faults& f) { f.no_ack_from = 0x0164; });
    EXPECT_EQ(failure_of([&] { run_gps_upload(link, good, data, {}); }),
              std::make_pair(EXIT_NEGATIVE, std::string("No write acknowledgement at 0x0164")));
    EXPECT_EQ(model->counters().writes, 641u + 1 + 101);  // after the verify case's 642

    set_faults([](sim::Faults& f) { f.silent = true; });
    const auto writes = model->counters().writes;
    EXPECT_EQ(failure_of([&] { run_gps_upload(link, good, data, {}); }),
              std::make_pair(EXIT_NEGATIVE, std::string("Compass not responding")));
    EXPECT_EQ(model->counters().writes, writes);  // only the presence check's probes

    const std::string wrong_magic = dir.file("magic.q4g");
    // Two ways to be wrong: the right length with a damaged fourth byte, and a file one byte short
    // of 651. Both are refused while reading the file, with the same text, so no link is involved.
    Bytes bytes = gps_file_bytes(GpsImage{});
    bytes[3] = 'X';
    write_file_atomically(wrong_magic, bytes);
    const std::string short_file = dir.file("short.q4g");
    write_file_atomically(short_file, Bytes(650, 0));
    for (const auto& bad : {wrong_magic, short_file})
        EXPECT_EQ(failure_of([&] { read_upload_file(bad); }),
                  std::make_pair(EXIT_ERROR, std::string("Incorrect .q4g file")));
}

TEST_F(CliGps, WriteSlotCommitsWritesAndChecks) {
    // The two numberings meet here: put_slot counts from 0, so this is location 03, while
    // run_gps_write_slot takes the number the user types, so 5 is location 05.
    put_slot(2, {"Keep me", "5", "6"});
    const Outcome out = run_gps_write_slot(link, 5, {"Blue hole", "28.5724", "-80.649"});
    EXPECT_EQ(out.exit_code, EXIT_OK);
    EXPECT_EQ(out.out, "GPS location 05 written\n");
    // Without a path the download just lists. It shows both the new location and that its
    // neighbour was kept.
    const Outcome shown = run_gps_download(link, std::nullopt);
    EXPECT_NE(shown.out.find("03\t5.000000\t6.000000\tKeep me\n"), std::string::npos);
    EXPECT_NE(shown.out.find("05\t28.572400\t-80.649000\tBlue hole\n"), std::string::npos)
        << shown.out;

    // The same slot again: the compass already holds it, nothing is written, same result.
    const auto writes = model->counters().writes;
    EXPECT_EQ(run_gps_write_slot(link, 5, {"Blue hole", "28.5724", "-80.649"}).out,
              "GPS location 05 written\n");
    EXPECT_EQ(model->counters().writes, writes);
    // A new name writes only the name's changed bytes.
    EXPECT_EQ(run_gps_write_slot(link, 5, {"Blue holes", "28.5724", "-80.649"}).exit_code, EXIT_OK);
    // "Blue hole" and "Blue holes" differ in the tenth character alone. A single write also means
    // that no other byte, such as the check byte, is sent along.
    EXPECT_EQ(model->counters().writes, writes + 1);
}

TEST_F(CliGps, WriteSlotRefusalsSendNothingOrReportTheMismatch) {
    // Taken before the refusals and compared after them. Frames are counted rather than writes, so
    // even a harmless read or presence check before the input is validated would fail the test.
    const auto frames = model->counters().frames;
    struct Case {
        int slot;
        GpsEditorTexts texts;
        std::string message;
    };
    // Each case lies just outside a limit or breaks the number format: 17 characters where 16 fit,
    // a decimal comma, -181 degrees, slot 21 of 20. The texts are compared in full, as the user
    // sees them.
    const std::vector<Case> cases = {
        {1, {"SEVENTEEN CHARS!!", "0", "0"}, "Name may contain up to 16 characters"},
        {1, {"x", "48,85", "0"}, "Invalid GPS input: could not convert string to float: '48,85'"},
        {20, {"x", "95", "0"}, "Latitude must be between -90 and 90"},
        {20, {"x", "0", "-181"}, "Longitude must be between -180 and 180"},
        {21, {"x", "0", "0"}, "Slot must be a number from 1 to 20"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure_of([&] { run_gps_write_slot(link, c.slot, c.texts); }),
                  std::make_pair(EXIT_USAGE, c.message));
    EXPECT_EQ(model->counters().frames, frames);

    // Slot 20 starts at 256 + 19 * 32 = 864, which is 0x0360. The second address is 16 bytes
    // further, in the ninth character of the name. "Last" has four, so the comparison must cover
    // the unused rest of the name as well. The message gives the count and the lowest address.
    set_faults([](sim::Faults& f) { f.wrong_readback = {{0x0360, 0xEE}, {0x0370, 0xEE}}; });
    EXPECT_EQ(failure_of([&] {
                  run_gps_write_slot(link, 20, {"Last", "-1", "1"});
              }),
              std::make_pair(EXIT_NEGATIVE,
                             std::string("GPS slot write mismatch in 2 byte(s); first at 0x0360")));
}

TEST_F(CliGps, ExportAndImportFiles) {
    put_slot(0, {"One", "1", "2"});
    put_slot(4, {"Five", "-5.5", "55.25"});
    // The path is compass to .q4g, .q4g to GPX, and GPX to a second .q4g. Comparing the listings
    // of the first and the last shows that nothing was lost on the way. Empty slots are exported
    // too, hence 20 locations for two that are filled.
    const std::string q4g = dir.file("a.q4g"), gpx = dir.file("a.gpx"), back = dir.file("b.q4g");
    run_gps_download(link, q4g);
    EXPECT_EQ(run_gps_export(q4g, gpx).out, "GPS locations exported to " + gpx + "\n");
    const Outcome imported = run_gps_import(gpx, back);
    EXPECT_EQ(imported.out, "GPS file " + back + " written with 20 location(s)\n");
    EXPECT_EQ(imported.err, "");
    EXPECT_EQ(run_gps_show(back).out, run_gps_show(q4g).out);

    const std::string other = dir.file("other.gpx");
    // The é takes two bytes in UTF-8 but becomes one question mark, so characters are replaced and
    // not bytes. It is a warning, and the import goes on.
    write_text(other, "<gpx><wpt lat=\"1\" lon=\"2\"><name>Café</name></wpt></gpx>");
    const Outcome warned = run_gps_import(other, back);
    EXPECT_EQ(warned.err,
              "warning: waypoint 1: name has characters outside printable ASCII, stored as "
              "\"Caf?\"\n");

    // Three waypoints more than there are slots. The first 20 are kept in order, so index 19 holds
    // p20, and the rest are counted in one warning.
    std::string many = "<gpx>";
    for (int i = 1; i <= 23; ++i)
        many += "<wpt lat=\"1\" lon=\"2\"><name>p" + std::to_string(i) + "</name></wpt>";
    write_text(other, many + "</gpx>");
    const Outcome first_twenty = run_gps_import(other, back);
    EXPECT_EQ(first_twenty.out, "GPS file " + back + " written with 20 location(s)\n");
    EXPECT_EQ(first_twenty.err, "warning: 3 waypoints after the 20th were left out\n");
    EXPECT_EQ(decode_gps_name(read_gps_file(back), 19), "p20");

    const std::string big = dir.file("big.gpx");
    // The tags add 11 bytes to a filling that is already as long as the limit, so the file is just
    // over it.
    write_text(big, "<gpx>" + std::string(GPX_MAX_FILE_SIZE, ' ') + "</gpx>");
    EXPECT_EQ(failure_of([&] { run_gps_import(big, back); }),
              std::make_pair(EXIT_ERROR, std::string("GPX file is too large (over 4 MiB)")));
    // A .q4g file that can't be read raises an Error and not a CommandFailure, which failure_of
    // reports as -1.
    EXPECT_EQ(failure_of([&] { run_gps_export(dir.file("missing.q4g"), gpx); }).first, -1);
}

#if !defined(_WIN32) && defined(Q47_SIM_PATH) && defined(Q47_CLI_PATH)

using test::ProcessResult;
using test::run_process;
using test::SimProcess;

// Runs the built program with the given arguments and waits for it. Tests that could hang pass a
// shorter timeout than the default.
ProcessResult cli(std::vector<std::string> args, double timeout = 60.0) {
    args.insert(args.begin(), Q47_CLI_PATH);
    return run_process(args, timeout);
}

// Puts the exit code and both streams into the failure message, since the program runs as a
// separate process and a bare number would not tell why it failed.
std::string describe(const ProcessResult& r) {
    return "exit " + std::to_string(r.exit_code) + "\nstdout:\n" + r.out + "stderr:\n" + r.err;
}

// An EEPROM image for the virtual compass program (--load) whose GPS area holds the image's 20
// slots; the path of the file, in the test's directory.
std::string eeprom_file_with(const TempDir& dir, const GpsImage& image) {
    std::array<std::uint8_t, sim::EEPROM_SIZE> eeprom{};
    // Just the 640 slot bytes are copied. The check byte and the rest of the EEPROM stay zero,
    // whatever the image holds.
    std::copy_n(image.begin(), GPS_CHECK_INDEX, eeprom.begin() + GPS_START);
    const std::string path = dir.file("eeprom.bin");
    write_file_atomically(path, Bytes(eeprom.begin(), eeprom.end()));
    return path;
}

TEST(CliGpsEndToEnd, DownloadWriteSlotAndGpxRoundTrip) {
    TempDir dir;
    // A compass whose slot 2 already holds a location.
    GpsImage image{};
    update_selected_gps_slot_in_memory(image, 1, {"Wreck", "-8.25", "115.5"});
    // One simulator serves all the commands below, each of which is a new process that opens the
    // pseudo-terminal again. What write-slot stores is therefore there for the next download.
    SimProcess sim(Q47_SIM_PATH, {"--load", eeprom_file_with(dir, image)});

    const std::string q4g = dir.file("down.q4g");
    auto down = cli({"--port", sim.pty(), "gps", "download", "-o", q4g});
    ASSERT_EQ(down.exit_code, 0) << describe(down);
    EXPECT_EQ(down.err, "");
    std::string lines = "01\t0.000000\t0.000000\t\n02\t-8.250000\t115.500000\tWreck\n";
    // The first two lines are compared exactly and the newlines counted, which is enough to show a
    // full listing of 20.
    EXPECT_EQ(down.out.substr(0, lines.size()), lines);
    EXPECT_EQ(std::count(down.out.begin(), down.out.end(), '\n'), 20);

    auto show = cli({"gps", "show", q4g});
    EXPECT_EQ(show.exit_code, 0) << describe(show);
    EXPECT_EQ(show.out, down.out);

    auto write = cli({"--port", sim.pty(), "gps", "write-slot", "4", "--name", "Blue hole", "--lat",
                      "28.5724", "--lon", "-80.649"});
    EXPECT_EQ(write.exit_code, 0) << describe(write);
    EXPECT_EQ(write.out, "GPS location 04 written\n");
    // Here the port option follows the command, while the other calls put it in front. Both places
    // must work. The newline before 04 in the search text ties the match to the start of a line.
    auto again = cli({"gps", "download", "--port", sim.pty()});
    EXPECT_NE(again.out.find("\n04\t28.572400\t-80.649000\tBlue hole\n"), std::string::npos)
        << describe(again);

    auto refused = cli({"--port", sim.pty(), "gps", "write-slot", "4", "--name", "x", "--lat", "95",
                        "--lon", "0"});
    EXPECT_EQ(refused.exit_code, 2) << describe(refused);
    EXPECT_EQ(refused.err, "error: Latitude must be between -90 and 90\n");

    const std::string gpx = dir.file("spots.gpx"), back = dir.file("back.q4g");
    // The exported file was downloaded before slot 4 was written, so the round trip is compared
    // with the first listing and not with the later one.
    auto exported = cli({"gps", "export", q4g, "--gpx", gpx});
    EXPECT_EQ(exported.exit_code, 0) << describe(exported);
    auto imported = cli({"gps", "import", gpx, "-o", back});
    EXPECT_EQ(imported.exit_code, 0) << describe(imported);
    EXPECT_EQ(cli({"gps", "show", back}).out, down.out);

    const std::string bad_gpx = dir.file("bad.gpx");
    // The second waypoint has two problems, a latitude of 95 and a name of 17 characters. The
    // latitude fails the file and is the one thing reported. The same text from write-slot exits
    // with 2, as bad usage, but from a file it exits with 1 and names the waypoint.
    write_text(bad_gpx, "<gpx>" +
                            std::string("<wpt lat=\"1\" lon=\"1\"/><wpt lat=\"95\" lon=\"1\">") +
                            "<name>SEVENTEEN CHARS!!</name></wpt></gpx>");
    auto bad_import = cli({"gps", "import", bad_gpx, "-o", back});
    EXPECT_EQ(bad_import.exit_code, 1) << describe(bad_import);
    EXPECT_EQ(bad_import.err, "error: waypoint 2: Latitude must be between -90 and 90\n");
}

TEST(CliGpsEndToEnd, UploadWritesOnlyTheChangeAndAByteStoredWrongFailsIt) {
    TempDir dir;
    GpsImage image{};
    update_selected_gps_slot_in_memory(image, 1, {"Wreck", "-8.25", "115.5"});
    // Written before the edit below, so the compass gets the old name and the upload file the new
    // one.
    const std::string eeprom_path = eeprom_file_with(dir, image);
    // One letter of slot 2's name changes: address 256 + 32 + 8 + 2.
    update_selected_gps_slot_in_memory(image, 1, {"Wrack", "-8.25", "115.5"});
    const std::string file = dir.file("wrack.q4g");
    save_gps_file(file, image);

    {
        SimProcess sim(Q47_SIM_PATH, {"--load", eeprom_path});
        auto upload = cli({"--port", sim.pty(), "--no-backup", "gps", "upload", file});
        EXPECT_EQ(upload.exit_code, 0) << describe(upload);
        EXPECT_EQ(upload.out, "GPS file uploaded to compass\n");
        EXPECT_EQ(upload.err, "wrote 1 of 641 bytes, verified\n");
        auto down = cli({"--port", sim.pty(), "gps", "download"});
        EXPECT_NE(down.out.find("02\t-8.250000\t115.500000\tWrack\n"), std::string::npos)
            << describe(down);
    }
    // The fault sits on the one byte that has to change: 256 + 32 + 8 + 2 is 298, or 0x012A.
    // Anywhere else this upload would not write to it. The inner scope has already ended the first
    // simulator.
    SimProcess faulty(Q47_SIM_PATH, {"--load", eeprom_path, "--store-wrong-always", "0x012A"});
    auto failed = cli({"--port", faulty.pty(), "--no-backup", "gps", "upload", file});
    EXPECT_EQ(failed.exit_code, 3) << describe(failed);
    // The success line must not appear when verification fails, so standard output stays empty.
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err, "error: GPS upload verify failed at 0x012A\n");
}

TEST(CliGpsEndToEnd, BadFilesAndASilentCompass) {
    TempDir dir;
    const std::string short_file = dir.file("short.q4g"), magic = dir.file("magic.q4g");
    write_text(short_file, std::string(650, 'Q'));
    Bytes bytes = gps_file_bytes(GpsImage{});
    bytes[0] = 'X';
    write_file_atomically(magic, bytes);

    struct Case {
        std::vector<std::string> args;
        int code;
        std::string err;
    };
    // show tells a wrong size from a wrong header, while upload has one text for both. The last
    // case shows that write-slot also checks its values before it opens the port.
    const std::vector<Case> cases = {
        {{"gps", "show", short_file},
         1,
         "error: Incorrect file size. Q47 DPV GPS files are 651 bytes.\n"},
        {{"gps", "show", magic}, 1, "error: Incorrect file. No GPS data found.\n"},
        // The file is checked before the port is opened: no "could not open" here.
        {{"--port", "/dev/nonexistent", "gps", "upload", short_file},
         1,
         "error: Incorrect .q4g file\n"},
        {{"--port", "/dev/nonexistent", "gps", "upload", magic}, 1, "error: Incorrect .q4g file\n"},
        {{"--port", "/dev/nonexistent", "gps", "write-slot", "1", "--name", "x", "--lat", "1,5",
          "--lon", "0"},
         2,
         "error: Invalid GPS input: could not convert string to float: '1,5'\n"},
    };
    for (const auto& c : cases) {
        auto r = cli(c.args);
        EXPECT_EQ(r.exit_code, c.code) << describe(r);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    // Incomplete commands and slot 0. The exit code alone is compared, so the wording of the usage
    // text may change. The nonexistent port shows that slot 0 is refused before the port is
    // opened, as a port failure would not be a usage error.
    for (const std::vector<std::string>& usage :
         {std::vector<std::string>{"gps"},
          {"gps", "download"},
          {"gps", "show"},
          {"--port", "/dev/nonexistent", "gps", "write-slot", "0", "--name", "x", "--lat", "1",
           "--lon", "1"},
          {"--port", "/dev/nonexistent", "gps", "write-slot", "1", "--lat", "1", "--lon", "1"},
          {"gps", "import", "x.gpx"}}) {
        auto r = cli(usage);
        EXPECT_EQ(r.exit_code, 2) << describe(r);
    }

    SimProcess sim(Q47_SIM_PATH, {"--silent"});
    const std::string good = dir.file("good.q4g");
    write_file_atomically(good, gps_file_bytes(GpsImage{}));
    auto upload = cli({"--port", sim.pty(), "gps", "upload", good});
    EXPECT_EQ(upload.exit_code, 3) << describe(upload);
    EXPECT_EQ(upload.err, "error: Compass not responding\n");
    auto download = cli({"--port", sim.pty(), "gps", "download", "-o", dir.file("x.q4g")});
    EXPECT_EQ(download.exit_code, 3) << describe(download);
    EXPECT_EQ(download.err, "error: Compass not responding\n");
    EXPECT_FALSE(fs::exists(dir.file("x.q4g")));

    auto help = cli({"--help"});
    for (const char* word :
         {"gps download", "gps show", "gps upload", "gps write-slot", "gps export", "gps import"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
}

// Outputs are written through links and keep their permissions; a FIFO (or a device) is never
// replaced by a file, an output that is the command's input is refused, and FIFO inputs do not
// hang the command.
TEST(CliGpsEndToEnd, SaveTargetsAndInputsThatAreNotPlainFiles) {
    TempDir dir;
    const std::string gpx = dir.file("ok.gpx"), q4g = dir.file("spots.q4g");
    write_text(gpx, "<gpx><wpt lat=\"1\" lon=\"2\"><name>Reef</name></wpt></gpx>");
    ASSERT_EQ(cli({"gps", "import", gpx, "-o", q4g}).exit_code, 0);

    const std::string fifo = dir.file("pipe.q4g");
    // Nothing holds the other end of this FIFO, so an ordinary open for reading or writing would
    // block. The commands on it get 3 seconds instead of 60, so a hang shows up soon.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto r = cli({"gps", "import", gpx, "-o", fifo}, 3.0);
    EXPECT_EQ(r.exit_code, 1) << describe(r);
    EXPECT_EQ(r.err, "error: " + fifo + " is not a regular file\n");
    // Saving by renaming a new file over the target would have turned the FIFO into a regular
    // file.
    EXPECT_TRUE(fs::is_fifo(fifo));
    r = cli({"gps", "show", fifo}, 3.0);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.err, "error: " + fifo + " is not a regular file\n");

    const std::string link = dir.file("link.q4g");
    fs::create_symlink(q4g, link);
    // 0600 differs from what a new file gets under the common umask of 022, so the check below can
    // tell kept permissions from fresh ones. The link must still be a link, with the data written
    // to the file it points to.
    ASSERT_EQ(::chmod(q4g.c_str(), 0600), 0);
    r = cli({"gps", "import", gpx, "-o", link});
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::status(q4g).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // 1000 is more than the 651 bytes of the file, so this compares all of it and shows that the
    // refused export didn't touch its input.
    const Bytes before = read_file_head(q4g, 1000);
    r = cli({"gps", "export", q4g, "--gpx", q4g});
    EXPECT_EQ(r.exit_code, 1) << describe(r);
    EXPECT_EQ(r.err, "error: " + q4g + " is also the input\n");
    r = cli({"gps", "import", gpx, "-o", gpx});
    EXPECT_EQ(r.err, "error: " + gpx + " is also the input\n");
    EXPECT_EQ(read_file_head(q4g, 1000), before);
}

// GPX export writes only what GPX 1.1 can carry: a slot whose stored coordinates are out of range
// is left out and named, and whatever export writes, import takes back.
TEST(CliGpsEndToEnd, ExportLeavesOutSlotsWithImpossibleCoordinatesAndReimports) {
    TempDir dir;
    GpsImage image{};
    update_selected_gps_slot_in_memory(image, 0, {"Reef", "10", "20"});
    // Coordinates are stored with the highest byte first, in millionths of a degree. 0x7FFFFFFF is
    // 2147483647, hence 2147.483647 in the message. The longitude bytes of slot 05 make
    // 0x40404040, which is 1077952576, hence 1077.952576.
    image[2 * GPS_SLOT_SIZE] = 0x7F;  // slot 03: latitude 0x7FFFFFFF millionths
    for (std::size_t i = 1; i < 4; ++i) image[2 * GPS_SLOT_SIZE + i] = 0xFF;
    for (std::size_t i = 4; i < 8; ++i) image[4 * GPS_SLOT_SIZE + i] = 0x40;  // slot 05 longitude
    const std::string q4g = dir.file("odd.q4g"), gpx = dir.file("odd.gpx"),
                      back = dir.file("b.q4g");
    write_file_atomically(q4g, gps_file_bytes(image));
    auto r = cli({"gps", "export", q4g, "--gpx", gpx});
    // Leaving slots out is not a failure: the command exits with 0 and names them on standard
    // error. The import then finds 20 - 2 = 18 locations.
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.err,
              "slot 03 left out: latitude 2147.483647 is out of range\n"
              "slot 05 left out: longitude 1077.952576 is out of range\n");
    auto imported = cli({"gps", "import", gpx, "-o", back});
    EXPECT_EQ(imported.exit_code, 0) << describe(imported);
    EXPECT_EQ(imported.out, "GPS file " + back + " written with 18 location(s)\n");
}

// Text from a file reaches the terminal without its control characters: an attribute value with
// an escape sequence in an error, and a name with one in a warning.
TEST(CliGpsEndToEnd, NoEscapeSequenceFromAFileReachesTheTerminal) {
    TempDir dir;
    const std::string gpx = dir.file("evil.gpx");
    write_text(gpx, "<gpx><wpt lat=\"\x1b]0;owned\x07\" lon=\"2\"/></gpx>");
    auto r = cli({"gps", "import", gpx, "-o", dir.file("x.q4g")});
    EXPECT_EQ(r.exit_code, 1) << describe(r);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\x07'), std::string::npos) << r.err;
    // Each control character becomes one question mark and the printable rest stays, so the user
    // can still recognize the value.
    EXPECT_NE(r.err.find("'?]0;owned?'"), std::string::npos) << r.err;

    write_text(gpx, "<gpx><wpt lat=\"1\" lon=\"2\"><name>A\x1b[2JB</name></wpt></gpx>");
    r = cli({"gps", "import", gpx, "-o", dir.file("x.q4g")});
    // In a name the same kind of character doesn't fail the import, so both streams are checked
    // for it.
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
}

// A listing that cannot be written (a full disk, a closed descriptor) is a failure, not a success
// with the output lost.
TEST(CliGpsEndToEnd, AFailedWriteToStandardOutputFailsTheCommand) {
    TempDir dir;
    const std::string q4g = dir.file("spots.q4g");
    write_file_atomically(q4g, gps_file_bytes(GpsImage{}));
    // /dev/full accepts the open but fails writes with "no space left", and the second form starts
    // the program with standard output closed. The system's reason differs between them, so just
    // the start of the message is compared in the loop.
    for (const std::string redirect : {"> /dev/full", ">&-"}) {
        SCOPED_TRACE(redirect);
        // The shell gets the program as $0 and the file as $1, so paths with spaces need no
        // quoting of their own. exec replaces the shell, so the exit code is that of the program.
        auto r = run_process(
            {"/bin/sh", "-c", "exec \"$0\" gps show \"$1\" " + redirect, Q47_CLI_PATH, q4g});
        EXPECT_EQ(r.exit_code, 1) << describe(r);
        EXPECT_EQ(r.err.rfind("error: cannot write output: ", 0), 0u) << r.err;
    }
    auto r = run_process(
        {"/bin/sh", "-c", "exec \"$0\" gps show \"$1\" > /dev/full", Q47_CLI_PATH, q4g});
    EXPECT_EQ(r.err, "error: cannot write output: No space left on device\n");
}

// A slot left out by the export (coordinates GPX cannot carry) came back as a gap closed up: every
// later slot moved one up. The slot numbers in the file keep each location in its slot, and a
// name edited longer than the compass holds is shortened instead of failing the file.
TEST(CliGpsEndToEnd, GpxKeepsEveryLocationInItsSlot) {
    TempDir dir;
    GpsImage image{};
    update_selected_gps_slot_in_memory(image, 0, {"Reef", "10", "20"});
    update_selected_gps_slot_in_memory(image, 1, {"Wreck", "-8.25", "115.5"});
    update_selected_gps_slot_in_memory(image, 3, {"Wall", "28.5", "-80.5"});
    update_selected_gps_slot_in_memory(image, 19, {"Last", "-1", "-1"});
    image[2 * GPS_SLOT_SIZE] = 0x7F;  // slot 03: latitude out of range; slot 05 stays empty
    const std::string q4g = dir.file("spots.q4g"), gpx = dir.file("spots.gpx"),
                      back = dir.file("back.q4g");
    write_file_atomically(q4g, gps_file_bytes(image));

    auto exported = cli({"gps", "export", q4g, "--gpx", gpx});
    EXPECT_EQ(exported.exit_code, 0) << describe(exported);
    // Only the first byte was set, so the value is 0x7F000000, which is 2130706432 millionths.
    EXPECT_EQ(exported.err, "slot 03 left out: latitude 2130.706432 is out of range\n");
    auto imported = cli({"gps", "import", gpx, "-o", back});
    EXPECT_EQ(imported.exit_code, 0) << describe(imported);
    EXPECT_EQ(imported.out, "GPS file " + back + " written with 19 location(s)\n");
    std::string expected = cli({"gps", "show", q4g}).out;
    const std::size_t slot_03 = expected.find("\n03\t") + 1;
    expected.replace(slot_03, expected.find('\n', slot_03) - slot_03, "03\t0.000000\t0.000000\t");
    EXPECT_EQ(cli({"gps", "show", back}).out, expected);

    std::string text = read_text(gpx);
    // 17 is the length of the searched element: 6 for the opening tag, 4 for the name and 7 for
    // the closing tag.
    text.replace(text.find("<name>Wall</name>"), 17, "<name>Wall of the north reef</name>");
    write_text(gpx, text);
    imported = cli({"gps", "import", gpx, "-o", back});
    EXPECT_EQ(imported.exit_code, 0) << describe(imported);
    // The warning counts waypoints in the file, not slots. Slot 03 was left out, so the third
    // waypoint is the one for slot 04, and the listing below must show the shortened name there.
    EXPECT_EQ(imported.err,
              "warning: waypoint 3: name longer than 16 characters, shortened to "
              "\"Wall of the nort\"\n");
    EXPECT_NE(
        cli({"gps", "show", back}).out.find("\n04\t28.500000\t-80.500000\tWall of the nort\n"),
        std::string::npos);
}

// A save renames a new file over the target, which needs only the folder's permission: a user
// who may write into the folder replaced a file he may not write. What is shown here is that
// case: the folder is open to the user "nobody", so that without the check the rename would go
// through (in a folder nobody cannot write into, the save fails anyway, for the folder's sake,
// and would prove nothing). Two targets: nobody's own file marked read-only (0444), and root's
// file with write bits that nobody's ids are refused by. The program is a copy in that folder, so
// that nobody can run it wherever the build is.
TEST(CliGpsEndToEnd, ATargetTheUserMayNotWriteIsRefused) {
    const char* runuser = "/usr/sbin/runuser";
    // Files can be given to another user and the program started as that user by root alone, so
    // without these the test is skipped and not failed.
    if (::geteuid() != 0 || ::access(runuser, X_OK) != 0)
        GTEST_SKIP() << "needs root and runuser to run the program as the user nobody";
    const uid_t nobody = 65534;
    const gid_t nogroup = 65534;
    TempDir dir;
    const std::string folder = dir.file("");
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    const std::string program = dir.file("q47dpv-cli");
    fs::copy_file(Q47_CLI_PATH, program);
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    const std::string gpx = dir.file("a.gpx");
    write_text(gpx, "<gpx><wpt lat=\"1\" lon=\"2\"><name>Reef</name></wpt></gpx>");
    // The input must be readable for nobody whatever the umask is, or the command would fail on it
    // before it reached the target.
    ASSERT_EQ(::chmod(gpx.c_str(), 0644), 0);
    auto as_nobody = [&](const std::string& target) {
        return run_process(
            {runuser, "-u", "nobody", "--", program, "gps", "import", gpx, "-o", target});
    };
    // Made by root and then handed over, with a text that names the file, so a refused save can be
    // checked for unchanged contents. EXPECT is used because ASSERT returns without a value, which
    // a lambda that returns a path doesn't allow.
    auto make_target = [&](const std::string& name, uid_t owner, unsigned mode) {
        const std::string path = dir.file(name);
        write_text(path, "earlier " + name);
        EXPECT_EQ(::chown(path.c_str(), owner, owner == 0 ? 0 : nogroup), 0);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    };
    const std::string protected_file = make_target("prot.q4g", nobody, 0444);
    const std::string roots_file = make_target("root.q4g", 0, 0644);
    const std::string own_file = make_target("own.q4g", nobody, 0644);

    for (const std::string& target : {protected_file, roots_file}) {
        SCOPED_TRACE(target);
        const ProcessResult r = as_nobody(target);
        EXPECT_EQ(r.exit_code, 1) << describe(r);
        EXPECT_EQ(r.err, "error: " + target + " is write-protected\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(read_text(target), "earlier " + fs::path(target).filename().string());
    }
    // The folder lets nobody save: a file of his own and a new one are written.
    for (const std::string& target : {own_file, dir.file("new.q4g")}) {
        SCOPED_TRACE(target);
        const ProcessResult r = as_nobody(target);
        EXPECT_EQ(r.exit_code, 0) << describe(r);
        // The first letter of "Reef" in the first slot shows that the new data arrived. For
        // nobody's own file this also shows that the earlier text was replaced.
        EXPECT_EQ(read_gps_file(target)[GPS_NAME_OFFSET], 'R');
    }
    // Nothing but the files made here: no temporary file left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 6);
}

#endif

}  // namespace
}  // namespace q47::cli
