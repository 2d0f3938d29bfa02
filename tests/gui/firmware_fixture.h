// The main window on the virtual compass, with firmware files written on the spot by the virtual
// compass's firmware writer; a damaged or foreign one is made by spoiling a byte.
#pragma once

#include <QDir>
#include <QTemporaryDir>
#include <fstream>
#include <string>

#include "app_fixture.h"
#include "link/bytes.h"
#include "sim/firmware_writer.h"

namespace q47::test {

// The bytes of a .vff file that holds image.
inline Bytes vff_bytes(const Bytes& image) {
    return sim::build_firmware_file(image);
}

// A small image that carries the version "MM.mm" ("02.07" -> 2, 7).
inline Bytes image_with_version(const std::string& version, std::size_t size = 2000) {
    const unsigned major = static_cast<unsigned>(std::stoi(version.substr(0, 2)));
    const unsigned minor = static_cast<unsigned>(std::stoi(version.substr(3, 2)));
    return sim::sample_firmware_image(major, minor, size);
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

    // Scripts the file dialog with path and clicks "Select firmware file".
    void select(const QString& path) {
        dialogs->file_answers.push_back(path);
        ui.click("selectFirmwareButton");
    }

    // Seam: the image the page took from the selected file, which a run would write (not shown).
    const Bytes& decoded_firmware() const { return firmware_page().decoded_firmware(); }

    QTemporaryDir dir;
};

}  // namespace q47::test
