// The firmware file: size, signature and group tests, the unscrambling and the version search, as
// one table of files built here byte by byte (signature, key bytes, groups of scrambled byte, two
// fillers and check, then an optional tail), plus reading a file from disk.
#include <gtest/gtest.h>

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

Bytes text_bytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Bytes with_version_text(const std::string& before, const std::string& after = "") {
    return text_bytes(before + after);
}

struct Case {
    Case(std::string n, std::function<Bytes()> f, std::string e, std::size_t size = 0,
         std::string v = "")
        : name(std::move(n)),
          file(std::move(f)),
          error(std::move(e)),
          image_size(size),
          version(std::move(v)) {}

    std::string name;
    std::function<Bytes()> file;
    std::string error;  // empty: the parse succeeds
    std::size_t image_size = 0;
    std::string version;
};

Bytes filled(std::size_t n, std::uint8_t value) {
    return Bytes(n, value);
}

std::vector<Case> cases() {
    std::vector<Case> out;
    auto file_of = [](FileBuilder b) { return [b] { return b.build(); }; };

    out.push_back({"30 bytes, one group", file_of(Bytes{0x41}), "", 1, "??.??"});
    for (std::size_t extra = 1; extra <= 3; ++extra) {
        FileBuilder b{Bytes{0x41}};
        b.tail = filled(extra, 0xEE);  // an incomplete group: ignored, garbage or not
        out.push_back(
            {std::to_string(30 + extra) + " bytes, tail ignored", file_of(b), "", 1, "??.??"});
    }
    out.push_back({"34 bytes, two groups", file_of(Bytes{0x41, 0x42}), "", 2, "??.??"});
    out.push_back({"29 bytes", [] { return filled(29, 'V'); }, "Firmware file is too short."});
    out.push_back({"empty file", [] { return Bytes{}; }, "Firmware file is too short."});
    out.push_back({"29 bytes with a good signature",
                   [] {
                       Bytes f = FileBuilder{Bytes{0x41}}.build();
                       f.pop_back();
                       return f;
                   },
                   "Firmware file is too short."});
    out.push_back({"512,001 bytes, size tested before the signature",
                   [] { return filled(512001, 0); },
                   "File is too large. It must be smaller than 512kB."});
    {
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
                       b.tail = {0xFF, 0xFF};
                       Bytes f = b.build();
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
    out.push_back({"signature tested before the groups",
                   [] {
                       Bytes f = FileBuilder{Bytes{1}}.build();
                       f[29] ^= 0x80;
                       f[14] = 'f';
                       return f;
                   },
                   "Q47 DPV firmware file is not genuine."});

    auto versioned = [&](std::string name, Bytes image, std::string version) {
        out.push_back(
            {std::move(name), file_of(FileBuilder{image}), "", image.size(), std::move(version)});
    };
    versioned("marker and 02.15", with_version_text("xxVersionNumber=02.15;yy 09.99"), "02.15");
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
    versioned("leftmost dd.dd inside 123.456", with_version_text("abc123.456"), "23.45");
    versioned(
        "high bytes are not digits",
        [] {
            Bytes b{0xB2, 0xB3, '.', '4', '5', ' '};
            Bytes t = text_bytes("77.88");
            b.insert(b.end(), t.begin(), t.end());
            return b;
        }(),
        "77.88");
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
                ADD_FAILURE() << "parsed, expected: " << c.error;
            } catch (const Error& e) {
                EXPECT_EQ(e.what(), c.error);
            }
            continue;
        }
        const FirmwareFileInfo info = parse_firmware_bytes(file);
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
    b.key[5] ^= 0x5A;
    std::uint8_t ka = 0, kb = 0;
    for (auto x : a.key) ka ^= x;
    for (auto x : b.key) kb ^= x;
    ASSERT_EQ(ka, kb);
    EXPECT_NE(a.build(), b.build());
    EXPECT_EQ(parse_firmware_bytes(a.build()).image, image);
    EXPECT_EQ(parse_firmware_bytes(b.build()).image, image);
    EXPECT_EQ(parse_firmware_bytes(a.build()).version, "09.12");

    // Key bytes whose XOR is zero leave the scrambled bytes as they stand in the file.
    FileBuilder zero{image};
    zero.key = {0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x44, 0x44};
    const Bytes file = zero.build();
    const Bytes parsed = parse_firmware_bytes(file).image;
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
        EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find(missing), std::string::npos);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace q47
