// The GPS file and the atomic save: size before magic, the round trip with the check byte as it
// was, and a failed save that leaves the earlier file and no temporary file behind.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "gps/gps_file.h"
#include "link/error.h"
#include "link/file_io.h"

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace q47 {
namespace {

namespace fs = std::filesystem;

// Runs the save, open and parse functions on real files and byte strings, and looks at the
// directory afterwards as well as at the returned data. Setup gives the running test a scratch
// directory and teardown deletes it, so counting its entries shows whether a save left something
// extra behind. Two of the failure tests save a good file first, block a second save, and compare
// the bytes on disk with those read before. A test that changes permissions, limits or signal
// handling puts them back before its last checks.
class GpsFile : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("q47-gps-file-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // An interrupted run with the same seed may have left this directory behind, and stale
        // files would spoil the entry counts.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        // FAIL() returns from a test at once, which can leave the directory read-only; its files
        // could then not be removed.
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir);
    }
    static GpsImage sample() {
        GpsImage image{};
        // Since 31 is odd, any 256 bytes in a row are all different (7, 38, 69, ...), so a shifted
        // or lost byte shows up in a comparison.
        for (std::size_t i = 0; i < image.size(); ++i)
            image[i] = static_cast<std::uint8_t>(i * 31 + 7);
        image[GPS_CHECK_INDEX] = 0x5A;  // deliberately not the XOR of the data
        return image;
    }
    std::string message_of(const Bytes& file) {
        try {
            parse_gps_file(file);
        } catch (const Error& e) {
            return e.what();
        }
        return "";
    }
    std::size_t entries() const {
        // Counts direct children without going into subdirectories.
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
    }
    fs::path dir;
};

TEST_F(GpsFile, SaveAndOpenGiveBackTheImageWithItsCheckByteUntouched) {
    const std::string path = (dir / "reef spots.q4g").string();
    GpsImage image = sample();
    update_selected_gps_slot_in_memory(image, 3, {"Edited", "1", "2"});
    save_gps_file(path, image);
    EXPECT_EQ(fs::file_size(path), 651u);
    const Bytes raw = read_file_head(path, 1 << 20);
    EXPECT_EQ(std::string(raw.begin(), raw.begin() + 10), "Q47DPV-V01");
    // Ten magic bytes precede the image, so image byte 640 lands at offset 650, the last of the
    // 651. It is still 0x5A although slot 3 was edited: neither the edit nor the save recomputes
    // it.
    EXPECT_EQ(raw[650], 0x5A);
    EXPECT_EQ(read_gps_file(path), image);
    EXPECT_EQ(file_display_name(path), "reef spots");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(GpsFile, SizeIsTestedBeforeMagic) {
    Bytes good = gps_file_bytes(sample());
    EXPECT_EQ(message_of(good), "");

    Bytes wrong_magic = good;
    // Changes the last of the ten magic bytes and keeps the size at 651, so the magic is what
    // fails.
    wrong_magic[9] = '2';
    EXPECT_EQ(message_of(wrong_magic), "Incorrect file. No GPS data found.");
    Bytes longer = good;
    longer.push_back(0);
    EXPECT_EQ(message_of(longer), "Incorrect file size. Q47 DPV GPS files are 651 bytes.");
    // Wrong in size and in magic at once; getting the size message proves the order of the two
    // tests.
    Bytes short_and_wrong(650, 0);
    EXPECT_EQ(message_of(short_and_wrong), "Incorrect file size. Q47 DPV GPS files are 651 bytes.");
    EXPECT_EQ(message_of({}), "Incorrect file size. Q47 DPV GPS files are 651 bytes.");

    for (const Bytes& bad : {wrong_magic, longer, Bytes(650, 0)})
        EXPECT_THROW(
            {
                try {
                    parse_gps_upload_file(bad);
                } catch (const Error& e) {
                    EXPECT_STREQ(e.what(), "Incorrect .q4g file");
                    // Rethrown so that EXPECT_THROW around the block still sees the Error after
                    // its text was compared.
                    throw;
                }
            },
            Error);
    EXPECT_EQ(parse_gps_upload_file(good), sample());
}

TEST_F(GpsFile, AHugeFileIsRefusedBySizeWithoutReadingItWhole) {
    const std::string path = (dir / "big.q4g").string();
    {
        std::ofstream out(path, std::ios::binary);
        // Seeking past the end and writing one byte makes a file of 52,428,801 bytes without
        // writing the gap by hand.
        out.seekp(50 * 1024 * 1024);
        out.put('x');
    }
    try {
        read_gps_file(path);
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Incorrect file size. Q47 DPV GPS files are 651 bytes.");
    }
}

TEST_F(GpsFile, AFailedSaveLeavesTheEarlierFileAndNoTemporaryFile) {
    const std::string path = (dir / "spots.q4g").string();
    save_gps_file(path, sample());
    const Bytes earlier = read_file_head(path, 1 << 20);

    // A directory that cannot be written: the temporary file cannot be made.
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    // Root can write here despite the mode bits, and the save would then succeed. The probe
    // detects that, and both it and the mode are undone before the skip.
    if (std::ofstream(dir / "probe")) {
        fs::remove(dir / "probe");
        fs::permissions(dir, fs::perms::owner_all);
        GTEST_SKIP() << "running with rights that ignore a read-only directory";
    }
    // All zeros, unlike the sample, so a file that was replaced after all would differ from the
    // earlier bytes.
    GpsImage other{};
    try {
        save_gps_file(path, other);
        FAIL();
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
    fs::permissions(dir, fs::perms::owner_all);
    EXPECT_EQ(read_file_head(path, 1 << 20), earlier);
    EXPECT_EQ(entries(), 1u);
}

#ifndef _WIN32
// A write that fails part way (here a file size limit, which even root cannot pass): the old file
// stays as it was and the partly written temporary file is removed.
TEST_F(GpsFile, AWriteFailingPartWayLeavesTheEarlierFile) {
    const std::string path = (dir / "spots.q4g").string();
    save_gps_file(path, sample());
    const Bytes earlier = read_file_head(path, 1 << 20);

    struct rlimit old_limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // By default SIGXFSZ ends the process; ignored, it lets the write return an error that the
    // save can report.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    // Lower than the 651 bytes needed, so the save cannot complete. The hard limit is kept, which
    // allows raising the soft one again.
    small.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string message;
    try {
        save_gps_file(path, GpsImage{});
    } catch (const Error& e) {
        message = e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(message, "File too large: '" + path + "'");
    EXPECT_EQ(read_file_head(path, 1 << 20), earlier);
    EXPECT_EQ(entries(), 1u);
}
#endif

TEST_F(GpsFile, SavingOverADirectoryFailsAndLeavesNoTemporaryFile) {
    const fs::path target = dir / "taken.q4g";
    fs::create_directory(target);
    fs::create_directory(target / "inside");  // a non-empty directory is never replaced
    EXPECT_THROW(save_gps_file(target.string(), sample()), Error);
    EXPECT_TRUE(fs::is_directory(target / "inside"));
    // Just the target directory itself; what is inside it is not counted.
    EXPECT_EQ(entries(), 1u);
    EXPECT_THROW(save_gps_file((dir / "").string(), sample()), Error);
}

TEST_F(GpsFile, ReadingAMissingFileNamesThePathAndTheReason) {
    const std::string path = (dir / "missing.q4g").string();
    try {
        read_gps_file(path);
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "No such file or directory: '" + path + "'");
    }
}

TEST(FileDisplayName, DropsDirectoryAndLastExtension) {
    EXPECT_EQ(file_display_name("/home/x/reef spots.q4g"), "reef spots");
    // A backslash separates directories on every platform, and of two extensions just the last is
    // dropped.
    EXPECT_EQ(file_display_name("C:\\dives\\wreck.v2.q4g"), "wreck.v2");
    EXPECT_EQ(file_display_name("plain"), "plain");
    // A leading dot does not start an extension, otherwise no name would be left.
    EXPECT_EQ(file_display_name("/x/.q4g"), ".q4g");
}

}  // namespace
}  // namespace q47
