// The backup store on disk: a backup's folder, files and modes; several in one second; the
// newest 200 kept; unfinished folders; ids by prefix; folders that cannot be written; where the
// store lives on each platform; what a restore would change.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "backup/backup_compass.h"
#include "backup/backup_location.h"
#include "backup/backup_store.h"
#include "gps/gps_file.h"
#include "settings/settings_file.h"

namespace q47 {
namespace {

namespace fs = std::filesystem;

constexpr std::time_t NOON = 1797422602;  // a fixed moment; its local name is computed below

// Uses the local time zone, so the expected ids hold in whatever zone the tests run, as long as
// the store names its folders by local time too. The result has 19 characters, such as
// 2001-02-03_04-05-06, and the id tests cut prefixes by that length.
std::string stamp_of(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d_%H-%M-%S", &tm);
    return text;
}

// Binary mode keeps the bytes as they are on disk, which the comparison with the GPS file needs. A
// file that cannot be opened reads as empty text, so the comparison fails instead of throwing.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A failed stat marks the test failed but does not end it; the zeroed struct then gives mode 0,
// which matches none of the expected modes.
unsigned mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // Keeps the nine permission bits and drops the file type, so a private folder's 040700
    // compares as 0700.
    return st.st_mode & 0777;
}

// Fills the image with a pattern in which neighbouring bytes differ, so shifted or swapped data
// would show. The cast wraps at 256: byte 0 is 3, byte 1 is 10, byte 36 is 255 and byte 37 is 262
// - 256 = 6.
GpsImage sample_image() {
    GpsImage image{};
    for (std::size_t i = 0; i < GPS_SIZE; ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
    image[GPS_CHECK_INDEX] = 0x5A;  // what the compass stores at 896, not the XOR of the data
    return image;
}

// A complete settings file, first line included, because the store parses it again on load and the
// test then looks up single values in it.
const std::string SETTINGS_TEXT = std::string(SETTINGS_FILE_FIRST_LINE) +
                                  "\ncolor=Color 2\nbrightness=80%\nstartup_text=REEF\n";

// Gives each test its own folder under the system's temporary directory, named after the test, so
// tests of this fixture do not see each other's backups. The store itself lives in a subfolder
// that is not made here, which lets tests check when the store creates it.
class BackupStoreTest : public ::testing::Test {
  protected:
    BackupStoreTest() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root = fs::temp_directory_path() / ("q47-backup-store-" + std::string(info->name()));
        // A run that was killed never reached the destructor, so its leftovers are removed before
        // the test starts counting backups.
        fs::remove_all(root);
        fs::create_directories(root);
    }
    ~BackupStoreTest() override { fs::remove_all(root); }

    // The store gets a clock that reads the test's variable at each call, so assigning to that
    // variable moves the store's time. The variable must outlive the store, as only its address is
    // kept.
    BackupStore store_at(std::time_t* now) {
        return BackupStore((root / "store").string(), [now] { return *now; });
    }
    // Holds a GPS image but no settings text; a test that wants both adds the text itself.
    static BackupContents contents(const std::string& operation) {
        BackupContents c;
        c.operation = operation;
        c.port = "/dev/ttyUSB0";
        c.firmware_version = "01.05";
        c.about_to_write = "spots.q4g";
        c.gps = sample_image();
        return c;
    }
    // Keeps the order of the listing, since the tests check that order as well as the ids.
    std::vector<std::string> ids(const BackupStore& store) {
        std::vector<std::string> out;
        for (const auto& info : store.list()) out.push_back(info.id);
        return out;
    }

    fs::path root;
};

TEST_F(BackupStoreTest, ABackupIsAPrivateFolderNamedByTimeAndOperationHoldingWhatItWasGiven) {
    std::time_t now = NOON;
    BackupStore store = store_at(&now);
    BackupContents c = contents(BACKUP_OP_GPS_UPLOAD);
    c.settings_text = SETTINGS_TEXT;
    c.notes = {"units: the compass holds code 255, which has no name; the file leaves it unchanged"};
    const BackupInfo info = store.keep(c);

    EXPECT_EQ(info.id, stamp_of(NOON) + "_gps-upload");
    EXPECT_EQ(fs::path(info.path), root / "store" / info.id);
    EXPECT_EQ(info.contents_text(), "settings+gps");
    EXPECT_EQ(info.port, "/dev/ttyUSB0");
    EXPECT_EQ(info.firmware_version, "01.05");
    // The store folder this made and the backup's folder are the user's alone, and so are files.
    EXPECT_EQ(mode_of(root / "store"), 0700u);
    EXPECT_EQ(mode_of(info.path), 0700u);
    // The loop also proves that the three files exist, because mode_of fails on a path it cannot
    // stat.
    for (const char* file : {BACKUP_SETTINGS_FILE, BACKUP_GPS_FILE, BACKUP_ABOUT_FILE})
        EXPECT_EQ(mode_of(fs::path(info.path) / file), 0600u) << file;

    // The GPS file as the GPS file writer makes it, its check byte the one given; the settings
    // text as given.
    const std::string gps = read_text(fs::path(info.path) / BACKUP_GPS_FILE);
    const Bytes expected = gps_file_bytes(sample_image());
    EXPECT_EQ(gps, std::string(expected.begin(), expected.end()));
    EXPECT_EQ(read_text(fs::path(info.path) / BACKUP_SETTINGS_FILE), SETTINGS_TEXT);
    const std::string about = read_text(fs::path(info.path) / BACKUP_ABOUT_FILE);
    for (const char* line :
         {"operation: gps-upload\n", "port: /dev/ttyUSB0\n", "firmware: 01.05\n",
          "contents: settings.q47s, gps.q4g\n", "about to write: spots.q4g\n",
          "note: units: the compass holds code 255"})
        EXPECT_NE(about.find(line), std::string::npos) << line << " in\n" << about;
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // time is the first line. What follows the space after the time is left open.
    EXPECT_EQ(about.rfind("time: " + info.time + " ", 0), 0u) << about;

    // Read back through the store.
    const LoadedBackup loaded = store.load(store.find(info.id));
    // ASSERT ends the test here if the part is missing; the next line dereferences the optional,
    // which must not be empty.
    ASSERT_TRUE(loaded.gps);
    EXPECT_EQ(*loaded.gps, sample_image());
    ASSERT_TRUE(loaded.settings);
    EXPECT_EQ(loaded.settings->at("brightness"), "80%");
    EXPECT_EQ(loaded.settings->at("startup_text"), "REEF");
    EXPECT_EQ(loaded.about, about);
}

// The number counts the backups of one second whatever their operation: the settings-set backup
// gets _3 although it is the first of its kind. The first backup of a second has no number, and
// within a second the higher number is listed first.
TEST_F(BackupStoreTest, BackupsInOneSecondAreNumberedAndListedNewestFirst) {
    std::time_t now = NOON;
    BackupStore store = store_at(&now);
    store.keep(contents(BACKUP_OP_GPS_UPLOAD));
    store.keep(contents(BACKUP_OP_GPS_UPLOAD));
    store.keep(contents(BACKUP_OP_SETTINGS_SET));
    now = NOON + 1;
    store.keep(contents(BACKUP_OP_GPS_WRITE_SLOT));
    const std::string first = stamp_of(NOON), second = stamp_of(NOON + 1);
    EXPECT_EQ(ids(store), (std::vector<std::string>{second + "_gps-write-slot",
                                                    first + "_settings-set_3",
                                                    first + "_gps-upload_2",
                                                    first + "_gps-upload"}));
}

TEST_F(BackupStoreTest, TheNewest200AreKeptAndOtherFoldersAreLeftAlone) {
    std::time_t now = NOON;
    BackupStore store = store_at(&now);
    store.keep(contents(BACKUP_OP_GPS_UPLOAD));  // makes the folder
    // 200 older backups, made by hand to keep the test fast, and what is not a backup.
    const fs::path dir = root / "store";
    // The stamps run from NOON - 999 to NOON - 800, so each of these is older than the backup just
    // kept. A folder with a valid name and an about file is enough to be listed.
    for (int i = 1; i <= 200; ++i) {
        const fs::path folder = dir / (stamp_of(NOON - 1000 + i) + "_settings-set");
        fs::create_directory(folder);
        std::ofstream(folder / BACKUP_ABOUT_FILE) << "operation: settings-set\n";
    }
    fs::create_directory(dir / "notes");
    std::ofstream(dir / "readme.txt") << "mine";
    // 200 made by hand plus the one kept; the notes folder and the text file do not count. One
    // more backup makes 202, so two must go to get back to 200.
    ASSERT_EQ(store.list().size(), 201u);

    now = NOON + 5;
    const BackupInfo newest = store.keep(contents(BACKUP_OP_SETTINGS_IMPORT));
    const auto kept = ids(store);
    // Ends the test on a wrong count, before the lines below index into the list.
    ASSERT_EQ(kept.size(), BACKUPS_KEPT);
    EXPECT_EQ(kept.front(), newest.id);
    EXPECT_EQ(kept[1], stamp_of(NOON) + "_gps-upload");
    // The two oldest went; the next one stays.
    EXPECT_FALSE(fs::exists(dir / (stamp_of(NOON - 999) + "_settings-set")));
    EXPECT_FALSE(fs::exists(dir / (stamp_of(NOON - 998) + "_settings-set")));
    EXPECT_TRUE(fs::exists(dir / (stamp_of(NOON - 997) + "_settings-set")));
    EXPECT_TRUE(fs::exists(dir / "notes"));
    EXPECT_TRUE(fs::exists(dir / "readme.txt"));
}

// A crash while a backup is written leaves an unfinished folder: it is never listed, and once it
// is old enough that no backup can still be writing it, the next backup removes it.
TEST_F(BackupStoreTest, UnfinishedFoldersAreNotListedAndStaleOnesAreRemoved) {
    std::time_t now = NOON;
    BackupStore store = store_at(&now);
    const fs::path dir = root / "store";
    // No backup has been kept yet, so the store's folder does not exist and the test has to make
    // it.
    fs::create_directories(dir);
    // Both partial folders carry the same time in their names, so only their modification times
    // can tell the stale one from the fresh one.
    const fs::path stale = dir / (std::string(BACKUP_PARTIAL_PREFIX) + stamp_of(NOON) +
                                  "_gps-upload-0123456789abcdef");
    const fs::path fresh = dir / (std::string(BACKUP_PARTIAL_PREFIX) + stamp_of(NOON) +
                                  "_gps-upload-fedcba9876543210");
    for (const auto& folder : {stale, fresh}) {
        fs::create_directory(folder);
        std::ofstream(folder / BACKUP_GPS_FILE) << "half";
    }
    // Set after the file is written, because creating a file inside a folder renews the folder's
    // modification time. The age is taken from the real file clock, not from the test's NOON.
    fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(1));
    EXPECT_TRUE(store.list().empty());

    store.keep(contents(BACKUP_OP_GPS_UPLOAD));
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(fresh));
    EXPECT_EQ(store.list().size(), 1u);
}

TEST_F(BackupStoreTest, AnIdIsFoundByItselfOrAUniqueStart) {
    std::time_t now = NOON;
    BackupStore store = store_at(&now);
    store.keep(contents(BACKUP_OP_GPS_UPLOAD));
    store.keep(contents(BACKUP_OP_GPS_UPLOAD));
    now = NOON + 3600;
    store.keep(contents(BACKUP_OP_SETTINGS_SET));
    const std::string first = stamp_of(NOON) + "_gps-upload";
    const std::string later = stamp_of(NOON + 3600) + "_settings-set";

    // The whole id wins over the longer one it starts.
    EXPECT_EQ(store.find(first).id, first);
    // With the underscore added, the text is no longer a whole id and starts only the numbered
    // one, so it is unique.
    EXPECT_EQ(store.find(first + "_").id, first + "_2");
    // Fourteen characters reach through the hour and its dash: 10 for the date, then the
    // underscore, two digits and the dash.
    EXPECT_EQ(store.find(later.substr(0, 14)).id, later);  // the hour tells them apart
    // Twenty-two characters are the 19 of the stamp plus "_gp", which start both GPS uploads and
    // are the whole id of neither.
    EXPECT_THROW(store.find(first.substr(0, 22)), BackupAmbiguous);
    EXPECT_THROW(store.find("1999-"), BackupNotFound);
    // An id matches by its own start; a text that goes on past the end of an id does not find it.
    EXPECT_THROW(store.find(later + "x"), BackupNotFound);
    try {
        // Ten characters are the date alone. The message has to give the number of matches, so
        // that the user knows to type more.
        store.find(first.substr(0, 10));
        FAIL() << "not ambiguous";
    } catch (const BackupAmbiguous& e) {
        EXPECT_NE(std::string(e.what()).find("3 backups start with it"), std::string::npos)
            << e.what();
    }
}

TEST_F(BackupStoreTest, AFolderThatCannotBeWrittenFailsTheBackupWithItsReason) {
    std::time_t now = NOON;
    const fs::path file = root / "a-file";
    std::ofstream(file) << "not a folder";
    struct Case {
        fs::path folder;
        std::string reason;
    };
    // The store's folder is first an existing file, then a path below that file. The two fail for
    // different reasons, and the message must name the one that applies.
    const std::vector<Case> cases = {
        {file, file.string() + " is not a folder"},
        {file / "backups", "Not a directory: '" + (file / "backups").string() + "'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        BackupStore store(c.folder.string(), [&] { return now; });
        try {
            store.keep(contents(BACKUP_OP_GPS_UPLOAD));
            // Records the failure without leaving the function, so the other case still runs.
            ADD_FAILURE() << "kept";
        } catch (const BackupFailed& e) {
            EXPECT_EQ(std::string(e.what()), "Could not keep a backup: " + c.reason);
        }
    }
    EXPECT_EQ(read_text(file), "not a folder");

    BackupStore store((root / "store").string(), [&] { return now; });
    // Neither settings nor GPS data is given. Such a backup is refused before anything is created,
    // so the store's folder must not appear.
    BackupContents empty;
    empty.operation = BACKUP_OP_GPS_UPLOAD;
    EXPECT_THROW(store.keep(empty), BackupFailed);
    EXPECT_FALSE(fs::exists(root / "store"));
}

TEST(BackupLocation, EachPlatformHasItsDataFolderAndTheVariableOverridesIt) {
    using Env = std::map<std::string, std::string>;
    // The platform and the environment are both passed in, so the rules of all three platforms can
    // be checked on one machine without touching the real environment.
    struct Case {
        BackupPlatform platform;
        Env env;
        std::string folder;  // "" : fails
    };
    const std::vector<Case> cases = {
        {BackupPlatform::posix, {{"HOME", "/home/d"}}, "/home/d/.local/share/q47dpv/backups"},
        {BackupPlatform::posix,
         {{"HOME", "/home/d"}, {"XDG_DATA_HOME", "/data"}},
         "/data/q47dpv/backups"},
        // Not absolute, or empty: ignored, as the XDG rules say.
        {BackupPlatform::posix,
         {{"HOME", "/home/d"}, {"XDG_DATA_HOME", "data"}},
         "/home/d/.local/share/q47dpv/backups"},
        {BackupPlatform::posix,
         {{"HOME", "/home/d"}, {"XDG_DATA_HOME", ""}},
         "/home/d/.local/share/q47dpv/backups"},
        {BackupPlatform::macos,
         {{"HOME", "/Users/d"}, {"XDG_DATA_HOME", "/data"}},
         "/Users/d/Library/Application Support/q47dpv/backups"},
        {BackupPlatform::windows,
         {{"APPDATA", "C:\\Users\\d\\AppData\\Roaming"}, {"HOME", "/home/d"}},
         "C:\\Users\\d\\AppData\\Roaming\\q47dpv\\backups"},
        {BackupPlatform::windows, {{"Q47DPV_BACKUP_DIR", "D:\\kept"}}, "D:\\kept"},
        {BackupPlatform::posix,
         {{"HOME", "/home/d"}, {"Q47DPV_BACKUP_DIR", "/srv/kept"}},
         "/srv/kept"},
        {BackupPlatform::posix, {{"Q47DPV_BACKUP_DIR", ""}}, ""},
        {BackupPlatform::windows, {{"HOME", "/home/d"}}, ""},
    };
    for (const auto& c : cases) {
        // An unset variable gives nullopt and a set but empty one gives an empty text, so the
        // cases can cover both.
        const EnvironmentLookup lookup = [&](const std::string& name) -> std::optional<std::string> {
            const auto found = c.env.find(name);
            if (found == c.env.end()) return std::nullopt;
            return found->second;
        };
        if (c.folder.empty()) {
            EXPECT_THROW(backup_directory(c.platform, lookup), BackupFailed);
        } else {
            EXPECT_EQ(backup_directory(c.platform, lookup), c.folder);
        }
    }
}

// What a restore would change: codes compared, not texts; N/A never differs; slots by their 32
// bytes; the texts the window's question uses.
TEST(RestoreChanges, CountsTheSettingsAndSlotsThatDifferFromTheCompass) {
    LoadedBackup backup;
    backup.settings = DisplayedValues{{"color", "Color 2"},
                                      {"brightness", "80%"},
                                      {"units", "N/A"},
                                      {"magnetic_declination", "-3"},
                                      {"startup_text", "REEF"}};
    backup.gps = sample_image();

    // Every single-byte setting starts with an answer of 0, because a setting without one would
    // count as different. The codes that matter are then set over it.
    SettingsReadResult compass;
    for (const auto& def : single_byte_settings()) compass.bytes[def.key] = 0;
    compass.bytes["color"] = *text_to_code(setting_def("color"), "Color 2");
    compass.bytes["brightness"] = *text_to_code(setting_def("brightness"), "60%");
    // The backup's N/A holds no value to write back, so units must stay out of the result whatever
    // code the compass has.
    compass.bytes["units"] = 77;
    // The byte is a signed number in two's complement: 253 - 256 = -3, equal to the backup's text.
    compass.bytes["magnetic_declination"] = 0xFD;  // -3
    compass.startup_text = "WALL";
    GpsImage gps = sample_image();
    // Flips one bit in each of two slots. Index 3 is reported as slot 4 and index 17 as slot 18,
    // since slots are numbered from 1. Byte 31 is a slot's last, so this also checks that the
    // comparison reaches its end.
    gps[3 * GPS_SLOT_SIZE + 1] ^= 1;
    gps[17 * GPS_SLOT_SIZE + 31] ^= 1;

    RestoreChanges changes = restore_changes(backup, &compass, &gps);
    EXPECT_EQ(changes.settings, (std::vector<std::string>{"brightness", "startup_text"}));
    EXPECT_EQ(changes.slots, (std::vector<int>{4, 18}));
    EXPECT_EQ(changes.text(), "2 settings and 2 GPS slots differ from the compass");

    // A setting that got no answer differs.
    compass.bytes["color"].reset();
    // The startup text now matches and drops out of the result, while brightness still differs
    // from before.
    compass.startup_text = "REEF";
    EXPECT_EQ(restore_changes(backup, &compass, nullptr).settings,
              (std::vector<std::string>{"color", "brightness"}));

    // Parts not asked for, or without compass data, are not compared.
    EXPECT_EQ(restore_changes(backup, &compass, &gps, RestoreParts{false, true}).text(),
              "2 GPS slots differ from the compass");

    struct Case {
        RestoreChanges changes;
        std::string text;
    };
    // The last member of the changes says whether the check byte differs. The text mentions it
    // only when no setting or slot does. One setting plus one slot takes the plural "differ",
    // while either alone takes "differs".
    const std::vector<Case> cases = {
        {{}, "Nothing differs from the compass"},
        {{{"color"}, {}, false}, "1 setting differs from the compass"},
        {{{"color", "units", "rotation"}, {2, 5}, true},
         "3 settings and 2 GPS slots differ from the compass"},
        {{{}, {7}, true}, "1 GPS slot differs from the compass"},
        {{{"color"}, {7}, false}, "1 setting and 1 GPS slot differ from the compass"},
        {{{}, {}, true}, "the GPS check byte differs from the compass"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.changes.text(), c.text);
}

}  // namespace
}  // namespace q47
