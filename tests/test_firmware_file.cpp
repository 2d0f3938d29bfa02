// The firmware file: size, signature and group tests, the unscrambling and the version search, as
// one table of files built here byte by byte (signature, key bytes, groups of scrambled byte, two
// fillers and check, then an optional tail), plus reading a file from disk.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "firmware/firmware_file.h"
#include "firmware_file_builder.h"
#include "link/error.h"

namespace q47 {
namespace {

using test::FileBuilder;

// Each char becomes one byte, so "\xFF" gives 0xFF. A string built from a literal ends at its
// first NUL, which is why the rows that need NUL bytes insert them separately.
Bytes text_bytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Adds no marker of its own: the caller's text must hold "VersionNumber=" when the case is about
// the marker.
Bytes with_version_text(const std::string& before, const std::string& after = "") {
    return text_bytes(before + after);
}

// One row of the table. A row with an error message is finished once the message matches, so its
// image size and version are not compared.
struct Case {
    Case(std::string n, std::function<Bytes()> f, std::string e, std::size_t size = 0,
         std::string v = "")
        : name(std::move(n)),
          file(std::move(f)),
          error(std::move(e)),
          image_size(size),
          version(std::move(v)) {}

    std::string name;
    // A function rather than bytes: the file is built when the test loop reaches the row, inside
    // that row's trace.
    std::function<Bytes()> file;
    std::string error;  // empty: the parse succeeds
    std::size_t image_size = 0;
    std::string version;
};

// Round brackets matter here: they ask for n copies of value, where braces would be read as a list
// of elements.
Bytes filled(std::size_t n, std::uint8_t value) {
    return Bytes(n, value);
}

std::vector<Case> cases() {
    std::vector<Case> out;
    // The builder is captured by value, so each row owns its copy and later changes to a local
    // builder, or the end of its block, do not touch it.
    auto file_of = [](FileBuilder b) { return [b] { return b.build(); }; };

    out.push_back({"30 bytes, one group", file_of(Bytes{0x41}), "", 1, "??.??"});
    for (std::size_t extra = 1; extra <= 3; ++extra) {
        FileBuilder b{Bytes{0x41}};
        b.tail = filled(extra, 0xEE);  // an incomplete group: ignored, garbage or not
        out.push_back(
            {std::to_string(30 + extra) + " bytes, tail ignored", file_of(b), "", 1, "??.??"});
    }
    // The fourth byte past 30 completes a second group, so the image grows to two bytes where 31
    // to 33 bytes still gave one.
    out.push_back({"34 bytes, two groups", file_of(Bytes{0x41, 0x42}), "", 2, "??.??"});
    out.push_back({"29 bytes", [] { return filled(29, 'V'); }, "Firmware file is too short."});
    out.push_back({"empty file", [] { return Bytes{}; }, "Firmware file is too short."});
    // Only the last check byte is removed. The signature stays whole, so the length alone must
    // cause the refusal.
    out.push_back({"29 bytes with a good signature",
                   [] {
                       Bytes f = FileBuilder{Bytes{0x41}}.build();
                       f.pop_back();
                       return f;
                   },
                   "Firmware file is too short."});
    // One byte past the limit. The zeros hold no valid signature either, so the size message
    // proves which test runs first.
    out.push_back({"512,001 bytes, size tested before the signature",
                   [] { return filled(512001, 0); },
                   "File is too large. It must be smaller than 512kB."});
    {
        // 127,993 groups take 511,972 bytes; with the 26 before them that is 511,998, and the two
        // tail bytes bring the file to exactly 512,000, which is still accepted.
        FileBuilder b{filled(127993, 0x20)};
        b.tail = {0x01, 0x02};
        out.push_back({"512,000 bytes, the largest image", file_of(b), "", 127993, "??.??"});
    }
    {
        FileBuilder b{Bytes{0x41}};
        b.free_byte = 0xA5;
        out.push_back({"untested signature bytes are free", file_of(b), "", 1, "??.??"});
    }
    out.push_back({"lower-case v at byte 0",
                   [] {
                       Bytes f = FileBuilder{Bytes{0x41}}.build();
                       f[0] = 'v';
                       return f;
                   },
                   "Q47 DPV firmware file is not genuine."});
    // Flipping bit 0x20 changes only the case of an ASCII letter, the smallest error a case-blind
    // comparison would miss. The lambda copies the position because it runs after the loop has
    // ended.
    for (int at : {2, 3, 5, 7, 8, 11, 14, 15, 16}) {
        out.push_back({"wrong letter at byte " + std::to_string(at),
                       [at] {
                           Bytes f = FileBuilder{Bytes{0x41}}.build();
                           f[at] ^= 0x20;
                           return f;
                       },
                       "Q47 DPV firmware file is not genuine."});
    }
    out.push_back({"bad check byte in the last whole group",
                   [] {
                       FileBuilder b{Bytes{1, 2, 3}};
                       // Two bytes follow the third group, so the last whole group has to be found
                       // by counting in fours from byte 26, not back from the end of the file.
                       b.tail = {0xFF, 0xFF};
                       Bytes f = b.build();
                       // Groups count from 0 and the check byte is the fourth of its group: 26 + 2
                       // * 4 + 3 = 37, just before the tail at 38.
                       f[26 + 2 * 4 + 3] ^= 0x01;
                       return f;
                   },
                   "Q47 DPV firmware file is damaged."});
    out.push_back({"bad check byte in the first group",
                   [] {
                       Bytes f = FileBuilder{Bytes{1, 2, 3}}.build();
                       f[29] ^= 0x80;
                       return f;
                   },
                   "Q47 DPV firmware file is damaged."});
    // Both the signature and a check byte are wrong here; the message shows which of the two is
    // reported.
    out.push_back({"signature tested before the groups",
                   [] {
                       Bytes f = FileBuilder{Bytes{1}}.build();
                       f[29] ^= 0x80;
                       f[14] = 'f';
                       return f;
                   },
                   "Q47 DPV firmware file is not genuine."});

    // Adds a row that must parse. The image is copied into the builder, not moved, because its
    // size is read afterwards as the expected image size.
    auto versioned = [&](std::string name, Bytes image, std::string version) {
        out.push_back(
            {std::move(name), file_of(FileBuilder{image}), "", image.size(), std::move(version)});
    };
    // The text after the marker wins over the 09.99 that follows later in the image.
    versioned("marker and 02.15", with_version_text("xxVersionNumber=02.15;yy 09.99"), "02.15");
    // Five characters are taken after the marker; when stripping leaves none of them, the search
    // for two digits, a dot and two digits takes over.
    versioned("marker and five spaces falls back to the digits",
              with_version_text("VersionNumber=     ;01.07"), "01.07");
    versioned(
        "marker and five NULs falls back to the digits",
        [] {
            Bytes b = text_bytes("VersionNumber=");
            b.insert(b.end(), 5, 0x00);
            Bytes t = text_bytes("zz03.01");
            b.insert(b.end(), t.begin(), t.end());
            return b;
        }(),
        "03.01");
    versioned("marker near the end gives the shorter text", with_version_text("VersionNumber=1.2"),
              "1.2");
    versioned("marker text is not checked for form", with_version_text("VersionNumber=2.1b!"),
              "2.1b!");
    versioned(
        "NULs and spaces, then white space, are stripped",
        [] {
            Bytes b = text_bytes("VersionNumber=");
            // The order of stripping shows here: the tab is at the front only once the NUL before
            // it has gone. The trailing space goes too, which leaves "4.".
            b.insert(b.end(), {0x00, '\t', '4', '.', 0x20});
            return b;
        }(),
        "4.");
    versioned(
        "bytes of 0x80 and above are dropped",
        [] {
            Bytes b = text_bytes("VersionNumber=");
            b.insert(b.end(), {'0', 0xB5, '5', '.', '1'});
            return b;
        }(),
        "05.1");
    // The search moves on one character at a time: "12" is followed by 3 rather than a dot, so the
    // first match starts at the 2.
    versioned("leftmost dd.dd inside 123.456", with_version_text("abc123.456"), "23.45");
    versioned(
        "high bytes are not digits",
        [] {
            // In Latin-1, 0xB2 and 0xB3 are superscript two and three. A digit test wider than '0'
            // to '9' could accept them and return the wrong version.
            Bytes b{0xB2, 0xB3, '.', '4', '5', ' '};
            Bytes t = text_bytes("77.88");
            b.insert(b.end(), t.begin(), t.end());
            return b;
        }(),
        "77.88");
    // Each near miss lacks something: 1.23 a digit before the dot, 45.6 a digit after it, ab.cd
    // has no digits.
    versioned("no marker and no dd.dd", with_version_text("1.23 45.6 ab.cd"), "??.??");
    return out;
}

TEST(FirmwareFile, TableOfFiles) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        const Bytes file = c.file();
        if (!c.error.empty()) {
            try {
                parse_firmware_bytes(file);
                // Reached only when nothing was thrown. An exception of another type is not caught
                // below and fails the test by itself.
                ADD_FAILURE() << "parsed, expected: " << c.error;
            } catch (const Error& e) {
                EXPECT_EQ(e.what(), c.error);
            }
            continue;
        }
        const FirmwareFileInfo info = parse_firmware_bytes(file);
        // The file size counts ignored tail bytes, the image size does not: the 33-byte row
        // expects 33 and 1.
        EXPECT_EQ(info.file_size, file.size());
        EXPECT_EQ(info.image.size(), c.image_size);
        EXPECT_EQ(info.version, c.version);
    }
}

TEST(FirmwareFile, ImageIsUnscrambledWithTheKeyBytesXor) {
    const Bytes image = text_bytes("payload \x01\x02\xFF VersionNumber=09.12");
    FileBuilder a{image};
    FileBuilder b{image};
    // Other key bytes with the same XOR: the same image.
    b.key[0] ^= 0x5A;
    // The same bits flipped in two key bytes cancel in the XOR of all eight.
    b.key[5] ^= 0x5A;
    std::uint8_t ka = 0, kb = 0;
    for (auto x : a.key) ka ^= x;
    for (auto x : b.key) kb ^= x;
    ASSERT_EQ(ka, kb);
    // The files must differ, or the equal images below would prove nothing about the key.
    EXPECT_NE(a.build(), b.build());
    EXPECT_EQ(parse_firmware_bytes(a.build()).image, image);
    EXPECT_EQ(parse_firmware_bytes(b.build()).image, image);
    EXPECT_EQ(parse_firmware_bytes(a.build()).version, "09.12");

    // Key bytes whose XOR is zero leave the scrambled bytes as they stand in the file.
    FileBuilder zero{image};
    // Each value stands twice, so every pair cancels and the XOR is 0.
    zero.key = {0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x44, 0x44};
    const Bytes file = zero.build();
    const Bytes parsed = parse_firmware_bytes(file).image;
    // Byte i of the image comes from the first byte of group i, at 26 + 4 * i.
    for (std::size_t i = 0; i < image.size(); ++i) EXPECT_EQ(parsed[i], file[26 + 4 * i]);
}

TEST(FirmwareFile, ReadsTheFileFromDiskAndReportsAMissingOne) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("q47-fw-file-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "update é.vff").string();
    // A vector table the compass can start from, then the version.
    Bytes image{0x00, 0x50, 0x00, 0x20, 0x09, 0x00, 0x00, 0x08};
    const Bytes version = text_bytes("VersionNumber=01.09");
    image.insert(image.end(), version.begin(), version.end());
    const Bytes file = FileBuilder{image}.build();
    {
        // The name holds a non-ASCII letter, so its bytes are passed as UTF-8 explicitly. The
        // stream closes at the end of this block, which puts all bytes in the file before it is
        // read.
        std::ofstream out(std::filesystem::path(std::u8string(path.begin(), path.end())),
                          std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()),
                  static_cast<std::streamsize>(file.size()));
    }
    const FirmwareFileInfo info = parse_firmware_file_info(path);
    EXPECT_EQ(info.file_size, file.size());
    EXPECT_EQ(info.version, "01.09");

    const std::string missing = (dir / "missing.vff").string();
    try {
        parse_firmware_file_info(missing);
        ADD_FAILURE() << "a missing file parsed";
    } catch (const Error& e) {
        // The message must give both the system's reason and the path, so the user can tell which
        // file is meant.
        EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find(missing), std::string::npos);
    }
    std::filesystem::remove_all(dir);
}

// The vector table at the start of the image decides whether the compass could start it: the
// stack pointer a multiple of 4 in RAM (0x20000004-0x20020000), the reset vector odd (Thumb) and
// inside the image as programmed from 0x08000000.
TEST(FirmwareStartable, VectorTableCases) {
    // Writes both words little-endian over a filler of 0xA5. Bytes that do not fit are left out,
    // so a size of 7 cuts off the top byte of the reset vector.
    auto image = [](std::uint32_t sp, std::uint32_t reset, std::size_t size = 64) {
        Bytes out(size, 0xA5);
        for (int i = 0; i < 4; ++i) {
            if (static_cast<std::size_t>(i) < size)
                out[i] = static_cast<std::uint8_t>(sp >> (8 * i));
            if (static_cast<std::size_t>(4 + i) < size)
                out[4 + i] = static_cast<std::uint8_t>(reset >> (8 * i));
        }
        return out;
    };
    struct Case {
        const char* name;
        Bytes image;
        bool startable;
    };
    // In the default 64-byte image the last byte is 0x0800003F, while 0x08000041 lies past its
    // end. The stack pointer may equal the end of RAM, 0x20020000, because a Cortex-M stack moves
    // down before it stores. The refused rows mostly change one word of the valid pair, so each
    // tests one rule.
    const Case cases[] = {
        {"valid", image(0x20005000, 0x08000021), true},
        {"stack at the top of RAM", image(0x20020000, 0x08000021), true},
        {"stack at the lowest place", image(0x20000004, 0x08000021), true},
        {"reset vector at the last byte", image(0x20005000, 0x0800003F), true},
        {"stack pointer in flash", image(0x08001000, 0x08000021), false},
        {"stack pointer 0", image(0x00000000, 0x08000021), false},
        {"stack pointer past RAM", image(0x20020004, 0x08000021), false},
        {"stack pointer not a multiple of 4", image(0x20005002, 0x08000021), false},
        {"erased flash", image(0xFFFFFFFF, 0xFFFFFFFF), false},
        {"reset vector even", image(0x20005000, 0x08000020), false},
        {"reset vector past the image", image(0x20005000, 0x08000041, 0x40), false},
        {"reset vector below the flash", image(0x20005000, 0x00000041), false},
        {"image under 8 bytes", image(0x20005000, 0x08000001, 7), false},
        {"one-byte image", Bytes{0x41}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.startable) {
            EXPECT_NO_THROW(check_firmware_startable(c.image));
        } else {
            try {
                check_firmware_startable(c.image);
                ADD_FAILURE() << "accepted";
            } catch (const Error& e) {
                EXPECT_STREQ(e.what(), "This firmware file holds no program the compass can start");
            }
        }
    }
}

// Gives each test a folder of its own; the destructor removes it even when an ASSERT ends the test
// early.
class FirmwareFileOnDisk : public ::testing::Test {
  protected:
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("q47-fw-disk-" + std::to_string(std::random_device{}()));
    FirmwareFileOnDisk() { std::filesystem::create_directories(dir); }
    ~FirmwareFileOnDisk() override { std::filesystem::remove_all(dir); }

    // Returns the message of the refusal, or an empty text when the file was read, so a comparison
    // with an expected message also fails if nothing was thrown.
    std::string error_of(const std::string& path) {
        try {
            parse_firmware_file_info(path);
        } catch (const Error& e) {
            return e.what();
        }
        return "";
    }
};

// A file that is well formed but whose image could not start is refused by the reader, which the
// window and the command line both use; the format alone still parses.
TEST_F(FirmwareFileOnDisk, AnImageThatCannotStartIsRefusedWhenTheFileIsRead) {
    const Bytes file = FileBuilder{Bytes{0x41}}.build();  // 30 bytes: a one-byte image
    EXPECT_EQ(parse_firmware_bytes(file).image.size(), 1u);
    const std::string path = (dir / "tiny.vff").string();
    test::write_bytes(path, file);
    EXPECT_EQ(error_of(path), "This firmware file holds no program the compass can start");
}

// Only regular files are read, and never more than one byte past the limit: a huge sparse file is
// refused by its size without being read whole, a directory, a device and a FIFO at once.
TEST_F(FirmwareFileOnDisk, OnlyRegularFilesAreReadAndNeverPastTheLimit) {
    const std::string huge = (dir / "huge.vff").string();
    { std::ofstream(huge, std::ios::binary).put('V'); }
    // The file must exist before it can be resized, hence the single byte written above.
    std::filesystem::resize_file(huge, std::uintmax_t{1} << 30);  // 1 GiB, sparse
    EXPECT_EQ(error_of(huge), "File is too large. It must be smaller than 512kB.");

    EXPECT_EQ(error_of(dir.string()), dir.string() + " is not a regular file");
#ifndef _WIN32
    EXPECT_EQ(error_of("/dev/zero"), "/dev/zero is not a regular file");
    const std::string fifo = (dir / "pipe.vff").string();
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here: a
    // reader that did so would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(error_of(fifo), fifo + " is not a regular file");  // and it does not wait
#endif
}

// A version text after the marker may hold control characters; they come out as '?', so that no
// terminal takes them for a command.
TEST(FirmwareVersionText, ControlCharactersAfterTheMarkerAreShownAsQuestionMarks) {
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, "c1"
    // would join \x1b. The five characters after the marker are then ESC, c, 1, dot and 2.
    EXPECT_EQ(extract_firmware_version(text_bytes("VersionNumber=\x1b"
                                                  "c1.2")),
              "?c1.2");
    // The control character is replaced, not dropped, so the text keeps its five characters,
    // unlike bytes of 0x80 and above, which vanish.
    EXPECT_EQ(extract_firmware_version(text_bytes("VersionNumber=0\x07"
                                                  "1.2")),
              "0?1.2");
}

}  // namespace
}  // namespace q47
