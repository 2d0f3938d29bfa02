// The CLI's backups, in process against the virtual compass in virtual time: every write command
// keeps one backup of what the compass held before anything is written; a backup that cannot be
// kept stops the write with nothing sent; restore puts the compass back; list, show and ids by
// prefix; settings that get no answer. And the program as an ordinary user whose backup folder
// is read-only, against the virtual compass program on a pseudo-terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "backup/backup_location.h"
#include "backup/backup_store.h"
#include "cli/cli_app.h"
#include "cli/commands.h"
#include "gps/gps_file.h"
#include "gps/gps_image.h"
#include "link/clock.h"
#include "losing_port.h"
#include "process_helpers.h"
#include "settings/settings_file.h"
#include "sim/compass_model.h"
#include "sim/firmware_writer.h"
#include "sim/sample_gps.h"
#include "sim/sim_port.h"

namespace q47::cli {
namespace {

namespace fs = std::filesystem;

struct Result {
    int code = 0;
    std::string out, err;
};

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The GPS file of the compass's area as it is now: addresses 256-896, the stored byte at 896.
std::string gps_file_of(const sim::CompassModel& model) {
    GpsImage image{};
    for (std::size_t i = 0; i < GPS_SIZE; ++i)
        image[i] = model.peek(static_cast<std::uint16_t>(GPS_START + i));
    const Bytes bytes = gps_file_bytes(image);
    return std::string(bytes.begin(), bytes.end());
}

// A compass with settings, a start-screen text and the sample locations, its check byte one that
// is not the XOR of the data (so a backup that took the dump's check byte would show).
void load_state(sim::CompassModel& model) {
    // Rotation 7 has no name: the backup keeps it as N/A, as settings export does.
    for (auto [address, value] : std::vector<std::pair<std::uint16_t, std::uint8_t>>{
             {2, 3}, {55, 2}, {249, 7}, {248, 1}, {0, 2}, {1, 4}, {56, 0xFE}, {54, 2}, {59, 1},
             {250, 0}})
        model.poke(address, value);
    const std::string text = "REEF = 12 m";
    for (std::size_t i = 0; i < 20; ++i)
        model.poke(static_cast<std::uint16_t>(224 + i),
                   i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ');
    sim::load_sample_gps(model);
    model.poke(GPS_END, 0xA7);
    model.poke(57, 1);  // firmware 01.05
    model.poke(58, 5);
}

// A port facility whose ports lose the replies to reads of the given addresses.
class LosingFacility : public PortFacility {
  public:
    LosingFacility(PortFacility& inner, Clock& clock, std::set<std::uint16_t> addresses)
        : inner_(inner), clock_(clock), addresses_(std::move(addresses)) {}
    std::vector<std::string> list_ports() override { return inner_.list_ports(); }
    std::unique_ptr<SerialPort> open(const std::string& name, const PortSettings& s) override {
        return std::make_unique<test::LosingPort>(std::shared_ptr<SerialPort>(inner_.open(name, s)),
                                                  clock_, addresses_);
    }

  private:
    PortFacility& inner_;
    Clock& clock_;
    std::set<std::uint16_t> addresses_;
};

class CliBackup : public ::testing::Test {
  protected:
    CliBackup() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() / ("q47-cli-backup-" + std::string(info->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        backups = dir / "backups";
        load_state(*model);
    }
    ~CliBackup() override { fs::remove_all(dir); }

    std::string file(const std::string& name) const { return (dir / name).string(); }

    // The command line on SIM0 (with_port) with Q47DPV_BACKUP_DIR at `backups`; each run names
    // its backups one second after the run before.
    Result run(const std::vector<std::string>& args, bool with_port = true,
               PortFacility* through = nullptr) {
        std::vector<const char*> argv = {"q47dpv-cli"};
        if (with_port) {
            argv.push_back("--port");
            argv.push_back("SIM0");
        }
        for (const auto& a : args) argv.push_back(a.c_str());
        std::ostringstream out, err;
        CliContext context{through ? *through : facility, clock, out, err, false};
        const std::string folder = backups.string();
        context.environment = [folder](const std::string& name) -> std::optional<std::string> {
            if (name == BACKUP_DIR_VARIABLE) return folder;
            return std::nullopt;
        };
        context.wall_time = [this] { return wall; };
        ++wall;
        Result r;
        r.code = run_cli(static_cast<int>(argv.size()), argv.data(), context);
        r.out = out.str();
        r.err = err.str();
        return r;
    }

    // The backup folders, newest first.
    std::vector<fs::path> folders() const {
        std::vector<fs::path> out;
        for (const auto& info : BackupStore(backups.string()).list()) out.push_back(info.path);
        return out;
    }

    std::shared_ptr<sim::CompassModel> model = std::make_shared<sim::CompassModel>();
    VirtualClock clock;
    sim::SimPortFacility facility{model, clock};
    fs::path dir, backups;
    std::time_t wall = 1797422602;
};

// The four write commands, each on a compass in the same state.
struct WriteCase {
    std::string name;
    std::vector<std::string> args;
    std::string operation;
    bool settings, gps;
};

std::vector<WriteCase> write_cases(const CliBackup& test, const std::string& import_file,
                                   const std::string& upload_file) {
    (void)test;
    return {
        {"settings set", {"settings", "set", "brightness=60%", "startup_text=WALL"},
         "settings-set", true, false},
        {"settings import", {"settings", "import", import_file}, "settings-import", true, false},
        {"gps upload", {"gps", "upload", upload_file}, "gps-upload", false, true},
        // --full reads nothing first without a backup; with one, the area is read all the same.
        {"gps upload --full", {"gps", "upload", upload_file, "--full"}, "gps-upload", false, true},
        {"gps write-slot",
         {"gps", "write-slot", "3", "--name", "Blue hole", "--lat", "1.5", "--lon=-2.25"},
         "gps-write-slot", false, true},
    };
}

TEST_F(CliBackup, EachWriteCommandKeepsOneBackupOfWhatTheCompassHeld) {
    const std::string import_file = file("import.q47s");
    std::ofstream(import_file) << SETTINGS_FILE_FIRST_LINE << "\ncolor=Color 4\nunits=Imperial\n";
    const std::string upload_file = file("upload.q4g");
    GpsImage other{};
    other.fill(0x21);
    save_gps_file(upload_file, other);

    for (const WriteCase& c : write_cases(*this, import_file, upload_file)) {
        SCOPED_TRACE(c.name);
        model->set_image({});
        load_state(*model);
        fs::remove_all(backups);
        // What the compass holds now, as settings export saves it and as its GPS area is.
        const std::string exported = file("before.q47s");
        ASSERT_EQ(run({"settings", "export", exported}).code, EXIT_OK);
        ASSERT_FALSE(fs::exists(backups));  // reading keeps no backup
        const std::string gps_before = gps_file_of(*model);
        const auto image_before = model->image();

        const Result r = run(c.args);
        ASSERT_EQ(r.code, EXIT_OK) << r.err;
        EXPECT_NE(model->image(), image_before);  // the write was made

        const auto kept = folders();
        ASSERT_EQ(kept.size(), 1u);
        const fs::path folder = kept.front();
        EXPECT_EQ(folder.parent_path(), backups);
        EXPECT_TRUE(folder.filename().string().ends_with("_" + c.operation)) << folder;
        // The last line on stderr names the folder.
        EXPECT_TRUE(r.err.ends_with("backup: " + folder.string() + "\n")) << r.err;
        EXPECT_EQ(fs::exists(folder / BACKUP_SETTINGS_FILE), c.settings);
        EXPECT_EQ(fs::exists(folder / BACKUP_GPS_FILE), c.gps);
        if (c.settings) {
            EXPECT_EQ(read_text(folder / BACKUP_SETTINGS_FILE), read_text(exported));
        }
        if (c.gps) {
            EXPECT_EQ(read_text(folder / BACKUP_GPS_FILE), gps_before);
        }
        const std::string about = read_text(folder / BACKUP_ABOUT_FILE);
        for (const std::string& line :
             {"operation: " + c.operation + "\n", std::string("port: SIM0\n"),
              std::string("firmware: 01.05\n"),
              c.settings ? std::string("note: rotation: the compass holds code 7, which has no "
                                       "name; the file leaves it unchanged\n")
                         : std::string("contents: gps.q4g\n")})
            EXPECT_NE(about.find(line), std::string::npos) << about;
    }
}

// A backup that cannot be kept (a store that is a file, a store under a file) stops the write
// before anything is written: the compass holds what it held and got no write frame.
TEST_F(CliBackup, ABackupThatCannotBeKeptStopsTheWriteWithNothingSent) {
    const std::string import_file = file("import.q47s");
    std::ofstream(import_file) << SETTINGS_FILE_FIRST_LINE << "\ncolor=Color 4\n";
    const std::string upload_file = file("upload.q4g");
    GpsImage other{};
    other.fill(0x21);
    save_gps_file(upload_file, other);
    const fs::path a_file = dir / "a-file";
    std::ofstream(a_file) << "x";
    struct Store {
        fs::path folder;
        std::string reason;
    };
    const std::vector<Store> stores = {
        {a_file, a_file.string() + " is not a folder"},
        {a_file / "backups", "Not a directory: '" + (a_file / "backups").string() + "'"},
    };
    for (const Store& store : stores) {
        for (const WriteCase& c : write_cases(*this, import_file, upload_file)) {
            SCOPED_TRACE(c.name + " in " + store.folder.string());
            model->set_image({});
            load_state(*model);
            const auto image_before = model->image();
            const std::size_t writes_before = model->counters().writes;
            std::vector<std::string> args = {"--backup-dir", store.folder.string()};
            args.insert(args.end(), c.args.begin(), c.args.end());
            const Result r = run(args);
            EXPECT_EQ(r.code, EXIT_ERROR);
            EXPECT_EQ(r.err, "error: Could not keep a backup: " + store.reason + "\n");
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(model->image(), image_before);
            EXPECT_EQ(model->counters().writes, writes_before);
        }
    }
    EXPECT_EQ(read_text(a_file), "x");
}

TEST_F(CliBackup, NoBackupWritesWithoutOneAndBackupDirOverridesTheVariable) {
    const Result plain = run({"--no-backup", "settings", "set", "brightness=60%"});
    EXPECT_EQ(plain.code, EXIT_OK) << plain.err;
    EXPECT_EQ(plain.err, "");
    EXPECT_FALSE(fs::exists(backups));
    EXPECT_NE(model->peek(55), 2);  // written

    // A write that fails after its backup was kept still names it, last.
    sim::Faults faults;
    faults.store_wrong[55] = sim::FAULT_ALWAYS;
    model->set_faults(faults);
    const Result mismatch = run({"settings", "set", "brightness=80%"});
    EXPECT_EQ(mismatch.code, EXIT_NEGATIVE);
    EXPECT_EQ(mismatch.out, "brightness: mismatch\n");
    ASSERT_EQ(folders().size(), 1u);
    EXPECT_EQ(mismatch.err, "backup: " + folders().front().string() + "\n");
    model->set_faults({});
    fs::remove_all(backups);

    const fs::path elsewhere = dir / "elsewhere";
    const Result kept = run({"settings", "set", "brightness=80%", "--backup-dir", elsewhere});
    EXPECT_EQ(kept.code, EXIT_OK) << kept.err;
    EXPECT_FALSE(fs::exists(backups));
    EXPECT_EQ(BackupStore(elsewhere.string()).list().size(), 1u);
}

// Each restore keeps its own backup first, writes the GPS area as gps upload does and the
// settings as settings import does, and leaves the compass as it was when the backup was made.
TEST_F(CliBackup, RestorePutsTheCompassBackAndKeepsABackupOfWhatItReplaced) {
    const auto state_a = model->image();
    const std::string upload_file = file("upload.q4g");
    GpsImage other{};
    other.fill(0x21);
    save_gps_file(upload_file, other);
    ASSERT_EQ(run({"settings", "set", "brightness=60%", "color=Color 5", "startup_text=WALL"}).code,
              EXIT_OK);
    ASSERT_EQ(run({"gps", "upload", upload_file}).code, EXIT_OK);
    const auto state_b = model->image();
    const auto two = folders();
    ASSERT_EQ(two.size(), 2u);
    const std::string gps_id = two[0].filename().string();
    const std::string settings_id = two[1].filename().string();

    // The settings backup by a unique start of its id (its operation tells it from the other).
    const Result settings = run({"backup", "restore", settings_id.substr(0, 25)});
    EXPECT_EQ(settings.code, EXIT_OK) << settings.err;
    EXPECT_NE(settings.out.find("brightness: OK\n"), std::string::npos) << settings.out;
    EXPECT_NE(settings.out.find("startup_text: OK\n"), std::string::npos) << settings.out;
    EXPECT_NE(settings.out.find("units: unchanged\n"), std::string::npos) << settings.out;
    for (std::uint16_t a = 0; a < 256; ++a) ASSERT_EQ(model->peek(a), state_a[a]) << a;
    for (std::uint16_t a = 256; a < 1024; ++a) ASSERT_EQ(model->peek(a), state_b[a]) << a;
    ASSERT_EQ(folders().size(), 3u);
    const fs::path restore_backup = folders().front();
    EXPECT_TRUE(restore_backup.filename().string().ends_with("_backup-restore"));
    EXPECT_TRUE(settings.err.ends_with("backup: " + restore_backup.string() + "\n"));

    const Result gps = run({"backup", "restore", gps_id});
    EXPECT_EQ(gps.code, EXIT_OK) << gps.err;
    EXPECT_EQ(gps.out, "GPS file uploaded to compass\n");
    EXPECT_EQ(model->image(), state_a);
    ASSERT_EQ(folders().size(), 4u);

    // The settings the first restore replaced and the area the second one replaced, as one
    // backup: --gps-only puts back only the area, and the whole of it state B; that restore keeps
    // both parts of what it replaced.
    const auto restores = folders();
    const std::string settings_b = read_text(restores[1] / BACKUP_SETTINGS_FILE);
    BackupContents contents;
    contents.operation = BACKUP_OP_SAVE_ALL;
    contents.settings_text = settings_b;
    contents.gps = read_gps_file((restores[0] / BACKUP_GPS_FILE).string());
    const std::string both =
        BackupStore(backups.string(), [this] { return wall++; }).keep(contents).id;
    const Result gps_only = run({"backup", "restore", both, "--gps-only"});
    EXPECT_EQ(gps_only.code, EXIT_OK) << gps_only.err;
    for (std::uint16_t a = 0; a < 256; ++a) ASSERT_EQ(model->peek(a), state_a[a]) << a;
    for (std::uint16_t a = 256; a < 1024; ++a) ASSERT_EQ(model->peek(a), state_b[a]) << a;
    const Result whole = run({"backup", "restore", both});
    EXPECT_EQ(whole.code, EXIT_OK) << whole.err;
    EXPECT_EQ(model->image(), state_b);
    const fs::path last = folders().front();
    EXPECT_EQ(BackupStore(backups.string()).list().front().contents_text(), "settings+gps");
    EXPECT_EQ(read_text(last / BACKUP_GPS_FILE), read_text(restores[0] / BACKUP_GPS_FILE));

    // A part the backup does not hold is refused before the port is used.
    const std::size_t frames = model->counters().frames;
    const Result none = run({"backup", "restore", gps_id, "--settings-only"});
    EXPECT_EQ(none.code, EXIT_ERROR);
    EXPECT_EQ(none.err, "error: Backup " + gps_id + " holds no settings\n");
    EXPECT_EQ(model->counters().frames, frames);
    EXPECT_EQ(run({"backup", "restore", both, "--gps-only", "--settings-only"}).code, EXIT_USAGE);
}

TEST_F(CliBackup, ListShowAndIdsByTheirStart) {
    EXPECT_EQ(run({"backup", "list"}, false).out, "");  // no store yet: no backups
    ASSERT_EQ(run({"settings", "set", "brightness=60%"}).code, EXIT_OK);
    wall += 3600;  // another hour
    ASSERT_EQ(run({"gps", "write-slot", "2", "--name", "Pier", "--lat", "3", "--lon", "4"}).code,
              EXIT_OK);
    const auto kept = folders();
    ASSERT_EQ(kept.size(), 2u);
    const std::string slot_id = kept[0].filename().string();
    const std::string set_id = kept[1].filename().string();

    const Result list = run({"backup", "list"}, false);
    EXPECT_EQ(list.code, EXIT_OK);
    const auto time_of = [](const std::string& id) {
        std::string t = id.substr(0, 19);
        t[10] = ' ';
        t[13] = t[16] = ':';
        return t;
    };
    EXPECT_EQ(list.out, slot_id + "\t" + time_of(slot_id) + "\tgps-write-slot\tSIM0\t01.05\tgps\n" +
                            set_id + "\t" + time_of(set_id) +
                            "\tsettings-set\tSIM0\t01.05\tsettings\n");

    // show: by a unique start; the settings as the file holds them, the slots as gps show does.
    const Result show = run({"backup", "show", slot_id.substr(0, 13)}, false);
    EXPECT_EQ(show.code, EXIT_OK) << show.err;
    EXPECT_EQ(show.out.rfind("id: " + slot_id + "\ntime: ", 0), 0u) << show.out;
    EXPECT_NE(show.out.find("\ngps:\n01\t"), std::string::npos) << show.out;
    EXPECT_EQ(show.out.find("settings:"), std::string::npos);
    const Result show_settings = run({"backup", "show", set_id}, false);
    EXPECT_NE(show_settings.out.find("settings:\ncolor: "), std::string::npos) << show_settings.out;
    EXPECT_NE(show_settings.out.find("\nbrightness: 80%\n"), std::string::npos);
    EXPECT_NE(show_settings.out.find("\nstartup_text: REEF = 12 m\n"), std::string::npos);

    // A start that two ids share is a usage error; one that none has, an error.
    const Result ambiguous = run({"backup", "show", slot_id.substr(0, 10)}, false);
    EXPECT_EQ(ambiguous.code, EXIT_USAGE);
    EXPECT_NE(ambiguous.err.find("is ambiguous: 2 backups start with it ("), std::string::npos)
        << ambiguous.err;
    const Result unknown = run({"backup", "restore", "1999"});
    EXPECT_EQ(unknown.code, EXIT_ERROR);
    EXPECT_EQ(unknown.err, "error: No backup 1999 in " + backups.string() + "\n");

    // With --port, what differs from the compass now.
    const Result differs = run({"backup", "show", set_id, "--port", "SIM0"}, false);
    EXPECT_EQ(differs.code, EXIT_OK) << differs.err;
    EXPECT_NE(differs.out.find("differences from the compass on SIM0:\n"
                               "brightness: backup 80%, compass 60%\n"
                               "1 setting differs from the compass\n"),
              std::string::npos)
        << differs.out;
    const Result slots = run({"backup", "show", slot_id, "--port", "SIM0"}, false);
    EXPECT_NE(slots.out.find("\nGPS slot 02: backup "), std::string::npos) << slots.out;
    EXPECT_TRUE(slots.out.ends_with("\n1 GPS slot differs from the compass\n")) << slots.out;
}

// Settings that get no answer: kept as N/A with a warning when the write leaves them alone; a
// write that would change one is refused, since its backup could not give it back.
TEST_F(CliBackup, ASettingWithoutAnAnswerIsKeptAsNotAvailableOrStopsItsWrite) {
    LosingFacility losing(facility, clock, {55});  // brightness
    const Result other = run({"settings", "set", "units=Imperial"}, true, &losing);
    EXPECT_EQ(other.code, EXIT_OK) << other.err;
    ASSERT_EQ(folders().size(), 1u);
    const fs::path folder = folders().front();
    EXPECT_NE(read_text(folder / BACKUP_SETTINGS_FILE).find("\nbrightness=N/A\n"),
              std::string::npos);
    EXPECT_NE(read_text(folder / BACKUP_ABOUT_FILE)
                  .find("note: the compass did not answer for brightness: the backup leaves "
                        "them unchanged\n"),
              std::string::npos);
    EXPECT_EQ(other.err, "warning: the backup does not hold brightness: the compass did not "
                         "answer for them\nbackup: " +
                             folder.string() + "\n");

    const std::size_t writes = model->counters().writes;
    const Result refused = run({"settings", "set", "brightness=60%"}, true, &losing);
    EXPECT_EQ(refused.code, EXIT_ERROR);
    EXPECT_EQ(refused.err,
              "error: Could not keep a backup: the compass did not answer for brightness, which "
              "the write would change\n");
    EXPECT_EQ(model->counters().writes, writes);
    EXPECT_EQ(folders().size(), 1u);
}

// A compass whose dump cannot be read (a stray byte before every reply) is backed up one byte
// at a time: the backup still holds its whole area.
TEST_F(CliBackup, AnAreaWhoseDumpCannotBeReadIsKeptByteByByte) {
    sim::Faults faults;
    faults.stray_prefix = {0x00};
    model->set_faults(faults);
    const std::string before = gps_file_of(*model);
    const Result r = run({"gps", "write-slot", "5", "--name", "Cave", "--lat", "1", "--lon", "1"});
    EXPECT_EQ(r.code, EXIT_OK) << r.err;
    ASSERT_EQ(folders().size(), 1u);
    EXPECT_EQ(read_text(folders().front() / BACKUP_GPS_FILE), before);
}

// The firmware update: a backup of what the compass held before the reset, and after an update
// that cleared the compass's data (the virtual compass's erase_clears_data), what changed and the
// command that puts it back.
class CliFirmwareBackup : public CliBackup {
  protected:
    CliFirmwareBackup() {
        sim::write_firmware_file(firmware, sim::sample_firmware_image(2, 7, 3000));
        // A rotation with a name: the code without one is kept as N/A, which nothing puts back.
        model->poke(249, 1);
    }

    void clear_on_erase() {
        sim::Faults faults;
        faults.erase_clears_data = true;
        model->set_faults(faults);
    }
    // The settings as settings export saves them and the GPS file of the area, as a pair.
    std::pair<std::string, std::string> held() {
        const std::string exported = file("held.q47s");
        const Result r = run({"--no-backup", "settings", "export", exported});
        EXPECT_EQ(r.code, EXIT_OK) << r.err;
        return {read_text(exported), gps_file_of(*model)};
    }
    std::pair<std::string, std::string> kept_in(const fs::path& folder) const {
        return {read_text(folder / BACKUP_SETTINGS_FILE), read_text(folder / BACKUP_GPS_FILE)};
    }

    const std::string firmware = file("new.vff");
};

TEST_F(CliFirmwareBackup, TheUpdateKeepsOneBackupOfWhatTheCompassHeldBeforeItsReset) {
    const auto before = held();
    const Result r = run({"firmware", "update", firmware});
    ASSERT_EQ(r.code, EXIT_OK) << r.err;
    // Nothing changed: the output is the update's own.
    EXPECT_EQ(r.out, "Upload finished.\n");
    const auto kept = folders();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept.front().filename().string().ends_with("_firmware-update"));
    EXPECT_EQ(r.err, "backup: " + kept.front().string() + "\n");
    EXPECT_EQ(kept_in(kept.front()), before);
    const std::string about = read_text(kept.front() / BACKUP_ABOUT_FILE);
    for (const std::string& line :
         {std::string("operation: firmware-update\n"), std::string("port: SIM0\n"),
          std::string("firmware: 01.05\n"), "about to write: " + firmware + " (version 02.07)\n"})
        EXPECT_NE(about.find(line), std::string::npos) << about;
    EXPECT_EQ(model->counters().starts, 1u);  // the new firmware runs

    // With --no-backup the update reads nothing before or after it and keeps nothing.
    fs::remove_all(backups);
    const std::size_t reads = model->counters().reads;
    const Result plain = run({"--no-backup", "firmware", "update", firmware});
    EXPECT_EQ(plain.code, EXIT_OK) << plain.err;
    EXPECT_EQ(plain.out, "Upload finished.\n");
    EXPECT_EQ(plain.err, "");
    EXPECT_FALSE(fs::exists(backups));
    EXPECT_EQ(model->counters().reads - reads, 4u);  // the wake and readout after the restart
}

// An update that cleared the data: the backup holds what the compass held before, the output names
// each difference and the restore command, and that command makes the compass equal to the backup.
TEST_F(CliFirmwareBackup, ChangedDataIsPrintedWithTheCommandThatRestoresIt) {
    const auto before = held();
    clear_on_erase();
    const Result r = run({"firmware", "update", firmware});
    ASSERT_EQ(r.code, EXIT_OK) << r.err;
    ASSERT_EQ(folders().size(), 1u);
    const fs::path folder = folders().front();
    const std::string id = folder.filename().string();
    EXPECT_EQ(kept_in(folder), before);  // read before the erase cleared it
    EXPECT_NE(held(), before);

    const std::string restore = "q47dpv-cli --port SIM0 backup restore " + id;
    EXPECT_EQ(r.out.rfind("Upload finished.\n"
                          "The update changed the compass's settings or GPS locations:\n"
                          "color: backup Color 3, compass N/A\n"
                          "brightness: backup 80%, compass N/A\n"
                          "rotation: backup Rotated, compass Normal\n",
                          0),
              0u)
        << r.out;
    EXPECT_NE(r.out.find("\nstartup_text: backup REEF = 12 m, compass \n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\nGPS slot 01: backup "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nGPS slot 20: backup -35.466700 174.733300 Poor Knights, compass "
                         "0.000000 0.000000 \n"),
              std::string::npos);
    EXPECT_TRUE(
        r.out.ends_with("\n10 settings and 20 GPS slots differ from the compass\n"
                        "To put back the ones it held before the update: " +
                        restore + "\n"))
        << r.out;
    EXPECT_EQ(r.err, "backup: " + folder.string() + "\n");

    // The printed command, as a technician would run it.
    std::vector<std::string> words;
    std::istringstream split(restore);
    for (std::string word; split >> word;) words.push_back(word);
    const Result restored = run(std::vector<std::string>(words.begin() + 1, words.end()), false);
    EXPECT_EQ(restored.code, EXIT_OK) << restored.err;
    EXPECT_EQ(held(), before);
}

TEST_F(CliFirmwareBackup, RestoreAfterPutsBackWhatTheUpdateChanged) {
    const auto before = held();
    clear_on_erase();
    const Result r = run({"firmware", "update", firmware, "--restore-after"});
    ASSERT_EQ(r.code, EXIT_OK) << r.err;
    EXPECT_EQ(held(), before);
    EXPECT_EQ(model->peek(57), 2);  // the new firmware's version stays
    EXPECT_EQ(model->peek(58), 7);
    // The update's backup, then the restore's own of what the update left.
    const auto kept = folders();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_TRUE(kept[1].filename().string().ends_with("_firmware-update"));
    EXPECT_NE(kept[0].filename().string().find("_backup-restore"), std::string::npos);
    EXPECT_EQ(kept_in(kept[1]), before);
    EXPECT_NE(r.out.find("Putting back the ones it held before the update (backup " +
                         kept[1].filename().string() + "):\nGPS file uploaded to compass\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\ncolor: OK\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("To put back"), std::string::npos);
    EXPECT_EQ(r.err, "wrote 635 of 641 bytes, verified\nbackup: " + kept[1].string() +
                         "\nbackup: " + kept[0].string() + "\n");

    // Nothing to put back: nothing more is written.
    model->set_faults({});
    fs::remove_all(backups);
    const std::size_t writes = model->counters().writes;
    const Result again = run({"firmware", "update", firmware, "--restore-after"});
    EXPECT_EQ(again.code, EXIT_OK) << again.err;
    EXPECT_EQ(again.out, "Upload finished.\n");
    EXPECT_EQ(model->counters().writes, writes);
    EXPECT_EQ(folders().size(), 1u);

    // It needs the backup: not with --no-backup, not with --force.
    for (const auto& args :
         {std::vector<std::string>{"--no-backup", "firmware", "update", firmware,
                                   "--restore-after"},
          std::vector<std::string>{"firmware", "update", firmware, "--force", "--restore-after"}}) {
        const Result refused = run(args);
        EXPECT_EQ(refused.code, EXIT_USAGE) << refused.err;
        EXPECT_NE(refused.err.find("--restore-after"), std::string::npos) << refused.err;
    }
}

// A compass that cannot be read after the update (the link goes during the comparison): the update
// stands (exit 0) and a warning names the command that puts the backup back; --restore-after,
// which could not do what it was asked, exits 3.
TEST_F(CliFirmwareBackup, ACompassThatCannotBeComparedAfterTheUpdateGetsTheRestoreCommand) {
    const std::size_t bytes_before = model->counters().host_bytes;
    ASSERT_EQ(run({"firmware", "update", firmware}).code, EXIT_OK);
    const std::size_t update_bytes = model->counters().host_bytes - bytes_before;
    for (const bool restore_after : {false, true}) {
        SCOPED_TRACE(restore_after ? "--restore-after" : "");
        fs::remove_all(backups);
        // Gone within the last reads: those of the comparison.
        sim::Faults faults;
        faults.vanish_after_bytes = update_bytes - 8;
        model->set_faults(faults);
        std::vector<std::string> args = {"firmware", "update", firmware};
        if (restore_after) args.push_back("--restore-after");
        const Result r = run(args);
        model->set_faults({});
        EXPECT_EQ(r.code, restore_after ? EXIT_NEGATIVE : EXIT_OK) << r.err;
        EXPECT_EQ(r.out, "Upload finished.\n");
        ASSERT_EQ(folders().size(), 1u);
        const fs::path folder = folders().front();
        EXPECT_EQ(r.err, "warning: the compass could not be compared with the backup kept before "
                         "the update: SIM0: device disconnected\nTo put back what it held before "
                         "the update: q47dpv-cli --port SIM0 backup restore " +
                             folder.filename().string() + "\nbackup: " + folder.string() + "\n");
        EXPECT_EQ(model->peek(57), 2);  // the new firmware runs
    }
}

// A backup that cannot be kept stops the update before the reset request: the compass runs its
// old firmware, untouched. A compass that does not answer (silent, or waiting in its bootloader)
// cannot be backed up either; the note names --force.
TEST_F(CliFirmwareBackup, ABackupThatCannotBeKeptStopsTheUpdateBeforeTheReset) {
    const fs::path a_file = dir / "a-file";
    std::ofstream(a_file) << "x";
    const auto image_before = model->image();
    const Bytes flash_before = model->flash();
    const Result r = run({"-v", "--backup-dir", a_file.string(), "firmware", "update", firmware});
    EXPECT_EQ(r.code, EXIT_ERROR);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.ends_with("error: Could not keep a backup: " + a_file.string() +
                                " is not a folder\n"))
        << r.err;
    EXPECT_NE(r.err.find("] Keeping a backup of the compass's settings and GPS locations...\n"),
              std::string::npos);
    EXPECT_EQ(r.err.find("Reset-for-upload"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Reconnecting"), std::string::npos) << r.err;  // nothing to restore
    EXPECT_EQ(model->counters().resets, 0u);
    EXPECT_EQ(model->counters().writes, 0u);
    EXPECT_EQ(model->mode(), sim::DeviceMode::application);
    EXPECT_EQ(model->flash(), flash_before);
    EXPECT_EQ(model->image(), image_before);

    const std::string no_answer =
        "error: Could not keep a backup: the compass does not answer\n"
        "If the compass is waiting in its bootloader, run the update again with --force.\n";
    sim::Faults silent;
    silent.silent = true;
    model->set_faults(silent);
    const Result quiet = run({"firmware", "update", firmware});
    EXPECT_EQ(quiet.code, EXIT_ERROR);
    EXPECT_EQ(quiet.err, no_answer);
    EXPECT_EQ(model->counters().resets, 0u);
    EXPECT_EQ(model->flash(), flash_before);

    model->set_faults({});
    model->start_in_bootloader();
    const Result waiting = run({"firmware", "update", firmware});
    EXPECT_EQ(waiting.code, EXIT_ERROR);
    EXPECT_EQ(waiting.err, no_answer);
    EXPECT_EQ(model->flash(), flash_before);
    EXPECT_FALSE(fs::exists(backups));
}

// Force mode reads nothing: the log says there is no backup, none is kept.
TEST_F(CliFirmwareBackup, ForceModeLogsThatThereIsNoBackup) {
    model->start_in_bootloader();
    const Result r = run({"-v", "firmware", "update", firmware, "--force"});
    EXPECT_EQ(r.code, EXIT_OK) << r.err;
    EXPECT_EQ(r.out, "Upload finished.\n");
    EXPECT_NE(r.err.find("] No backup: the compass is in its bootloader\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("\nbackup: "), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(backups));
}

// What an ordinary user meets: a backup folder he may not write into (0555) stops the program's
// write with nothing sent to the compass program on its pseudo-terminal.
TEST(CliBackupEndToEnd, AReadOnlyBackupFolderStopsTheWriteOfAnOrdinaryUser) {
    const char* runuser = "/usr/sbin/runuser";
    if (::geteuid() != 0 || ::access(runuser, X_OK) != 0)
        GTEST_SKIP() << "needs root and runuser to run the program as the user nobody";
    const fs::path dir = fs::temp_directory_path() / "q47-cli-backup-nobody";
    fs::remove_all(dir);
    fs::create_directories(dir);
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    const fs::path program = dir / "q47dpv-cli";
    fs::copy_file(Q47_CLI_PATH, program);
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    const fs::path store = dir / "backups";
    fs::create_directory(store);
    ASSERT_EQ(::chown(store.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(store.c_str(), 0555), 0);
    const fs::path image = dir / "eeprom.bin";
    {
        sim::CompassModel state;
        load_state(state);
        state.save_image(image.string());
    }
    const fs::path after = dir / "after.bin";
    {
        test::SimProcess sim(Q47_SIM_PATH, {"--load", image.string(), "--save", after.string()});
        ASSERT_EQ(::chmod(sim.pty().c_str(), 0666), 0);
        const test::ProcessResult r =
            test::run_process({runuser, "-u", "nobody", "--", program.string(), "--port", sim.pty(),
                         "--backup-dir", store.string(), "settings", "set", "brightness=60%"});
        EXPECT_EQ(r.exit_code, EXIT_ERROR) << r.out << r.err;
        EXPECT_EQ(r.err.rfind("error: Could not keep a backup: Permission denied: '" +
                                  store.string() + "/.partial-",
                              0),
                  0u)
            << r.err;
        EXPECT_EQ(sim.stop(), 0);
    }
    EXPECT_EQ(read_text(after), read_text(image));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace q47::cli
