// Saving and reading the user's files: a save goes through symbolic links to the file they name,
// keeps an existing file's permissions, never replaces something that is not a regular file or
// the command's own input, and works for a name as long as the system allows; reading takes
// regular files only, up to a limit.
#if !defined(_WIN32)

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "link/error.h"
#include "link/file_io.h"

namespace q47 {
namespace {

namespace fs = std::filesystem;

class FileIo : public ::testing::Test {
  protected:
    fs::path dir =
        fs::temp_directory_path() / ("q47-file-io-" + std::to_string(std::random_device{}()));
    FileIo() { fs::create_directories(dir); }
    ~FileIo() override { fs::remove_all(dir); }

    std::string path(const std::string& name) const { return (dir / name).string(); }
    static Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
    static std::string contents(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::string error_of_save(const std::string& target, const std::string& input = {}) {
        try {
            write_file_atomically(target, text("new"), input);
        } catch (const Error& e) {
            return e.what();
        }
        return "";
    }
    // Entries of the folder: a failed or refused save leaves no temporary file behind.
    std::size_t entries() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
    }
};

TEST_F(FileIo, ASaveWritesThroughASymbolicLinkAndTheLinkStays) {
    fs::create_directories(dir / "real");
    write_file_atomically(path("real/spots.q4g"), text("old"));
    fs::create_symlink("real/spots.q4g", dir / "link.q4g");  // relative, as users make them
    fs::create_symlink(dir / "link.q4g", dir / "link-to-link.q4g");

    write_file_atomically(path("link-to-link.q4g"), text("new"));
    EXPECT_TRUE(fs::is_symlink(dir / "link.q4g"));
    EXPECT_TRUE(fs::is_symlink(dir / "link-to-link.q4g"));
    EXPECT_EQ(contents(path("real/spots.q4g")), "new");

    // A link to a file that is not there yet makes that file.
    fs::create_symlink("real/later.q4g", dir / "dangling.q4g");
    write_file_atomically(path("dangling.q4g"), text("first"));
    EXPECT_TRUE(fs::is_symlink(dir / "dangling.q4g"));
    EXPECT_EQ(contents(path("real/later.q4g")), "first");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "real"), {}), 2);
}

TEST_F(FileIo, AReplacedFileKeepsItsPermissions) {
    const std::string target = path("private.q4g");
    write_file_atomically(target, text("old"));
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    write_file_atomically(target, text("new"));
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    write_file_atomically(target, text("newer"));
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(contents(target), "newer");
}

// A FIFO, a directory or a device where the file should go is refused, and stays what it was.
TEST_F(FileIo, ATargetThatIsNotARegularFileIsRefusedAndLeftAlone) {
    const std::string fifo = path("pipe.gpx");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(error_of_save(fifo), fifo + " is not a regular file");
    fs::create_symlink(fifo, dir / "to-pipe.gpx");
    EXPECT_EQ(error_of_save(path("to-pipe.gpx")), path("to-pipe.gpx") + " is not a regular file");
    fs::create_directories(dir / "folder.q4g");
    EXPECT_EQ(error_of_save(path("folder.q4g")), path("folder.q4g") + " is not a regular file");
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_directory(dir / "folder.q4g"));
    EXPECT_EQ(entries(), 3u);
}

// The rename of a save needs only the folder's permission, so without a check of its own a file
// marked read-only would be replaced. These tests run as root, whom the access check lets write
// anything: what they show is the rule that holds for root too, a file with no write permission
// bit at all (the read-only attribute of Windows, which binds administrators as well). A file only
// the ids of a normal user may not write is shown with the built program run as "nobody"
// (test_cli_gps.cpp).
TEST_F(FileIo, AFileWithoutAnyWriteBitIsWriteProtectedAndLeftAlone) {
    const std::string target = path("prot.q4g");
    write_file_atomically(target, text("kept"));
    fs::create_symlink("prot.q4g", dir / "link.q4g");
    for (const unsigned mode : {0444u, 0400u, 0555u, 0u}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod(target.c_str(), mode), 0);
        EXPECT_EQ(error_of_save(target), target + " is write-protected");
        EXPECT_EQ(error_of_save(path("link.q4g")), path("link.q4g") + " is write-protected");
    }
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    EXPECT_EQ(contents(target), "kept");
    EXPECT_EQ(entries(), 2u);  // no temporary file left behind

    // A file the user may write is saved as before.
    EXPECT_EQ(error_of_save(target), "");
    EXPECT_EQ(contents(target), "new");
}

// Writing a command's output over its own input would destroy what it reads.
TEST_F(FileIo, AnOutputThatIsTheInputIsRefused) {
    const std::string input = path("spots.q4g");
    write_file_atomically(input, text("input"));
    fs::create_symlink("spots.q4g", dir / "alias.q4g");
    fs::create_hard_link(input, dir / "hard.q4g");
    for (const std::string& target :
         {input, path("alias.q4g"), path("hard.q4g"), (dir / "." / "spots.q4g").string()}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(error_of_save(target, input), target + " is also the input");
    }
    EXPECT_EQ(contents(input), "input");
    EXPECT_EQ(error_of_save(path("other.gpx"), input), "");  // another file is fine
}

TEST_F(FileIo, ANameAsLongAsTheSystemAllowsCanBeSaved) {
    const std::string name = std::string(251, 'n') + ".q4g";  // 255 bytes
    write_file_atomically(path(name), text("long"));
    EXPECT_EQ(contents(path(name)), "long");
    write_file_atomically(path(name), text("again"));
    EXPECT_EQ(contents(path(name)), "again");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(FileIo, ReadingTakesRegularFilesOnlyAndStopsAtTheLimit) {
    write_file_atomically(path("data.bin"), text("0123456789"));
    EXPECT_EQ(read_file_head(path("data.bin"), 4), text("0123"));
    EXPECT_EQ(read_file_head(path("data.bin"), 100), text("0123456789"));
    const std::string fifo = path("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& p : {fifo, dir.string(), std::string("/dev/zero")}) {
        SCOPED_TRACE(p);
        try {
            read_file_head(p, 10);
            ADD_FAILURE() << "read";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), p + " is not a regular file");
        }
    }
}

}  // namespace
}  // namespace q47

#endif  // _WIN32
