// The main window on the virtual compass, with firmware files made on the spot: a genuine file
// holds the image scrambled with a key, a damaged or foreign one is made by spoiling a byte.
#pragma once

#include <QDir>
#include <QTemporaryDir>
#include <fstream>
#include <string>

#include "app_fixture.h"
#include "link/bytes.h"

namespace q47::test {

// The bytes of a .vff file that holds image: the signature, eight key bytes (XOR 0x5A) and one
// group per image byte.
inline Bytes vff_bytes(const Bytes& image) {
    Bytes file(26, 0);
    const std::string signature = "VelkorXirXXaXXFilX";
    for (std::size_t i = 0; i < signature.size(); ++i)
        file[i] = static_cast<std::uint8_t>(signature[i]);
    const std::uint8_t key_bytes[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x28};
    std::uint8_t key = 0;
    for (int i = 0; i < 8; ++i) {
        file[18 + i] = key_bytes[i];
        key ^= key_bytes[i];
    }
    for (std::size_t i = 0; i < image.size(); ++i) {
        const std::uint8_t scrambled = image[i] ^ key;
        const std::uint8_t filler1 = static_cast<std::uint8_t>(i * 7);
        const std::uint8_t filler2 = static_cast<std::uint8_t>(i * 13 + 1);
        file.push_back(scrambled);
        file.push_back(filler1);
        file.push_back(filler2);
        file.push_back(scrambled ^ filler1 ^ filler2);
    }
    return file;
}

// An image of size bytes that carries the version marker.
inline Bytes image_with_version(const std::string& version, std::size_t size = 600) {
    Bytes image(size);
    for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>((i * 31) & 0xFF);
    const std::string marker = "VersionNumber=" + version;
    for (std::size_t i = 0; i < marker.size(); ++i)
        image[100 + i] = static_cast<std::uint8_t>(marker[i]);
    return image;
}

class FirmwareTest : public AppTest {
  protected:
    QString write_file(const QString& name, const Bytes& bytes) {
        const QString path = QDir(dir.path()).filePath(name);
        std::ofstream out(path.toStdString(), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // Scripts the file dialog with path and selects it.
    void select(const QString& path) {
        dialogs->file_answers.push_back(path);
        app->firmware_select_file();
    }

    QTemporaryDir dir;
};

}  // namespace q47::test
