// The main window fixture with what the GPS tests share: the sample locations, list and editor
// helpers, a private directory for GPS files, and a record of the GPS status line's texts.
//
// Besides the window's controls, these tests reach the GPS page's state through the seams below
// (no control shows or sets it): the image the page holds, the slot it remembers, the editor's
// commit into the image, a row highlighted without the page noticing, and the reselection after
// a slot write.
#pragma once

#include <QDir>
#include <QListWidget>
#include <QSignalBlocker>
#include <QStringList>
#include <QTemporaryDir>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/gps_page.h"
#include "app_fixture.h"
#include "gps/gps_file.h"
#include "gps/gps_image.h"
#include "sim/sample_gps.h"

namespace q47::test {

class GpsTest : public AppTest {
  protected:
    GpsTest() {
        // Seam: every text the status line takes (a label keeps only its last).
        QObject::connect(&page(), &GpsPage::status_changed, &page(),
                         [this](const QString& text) { statuses.push_back(text); });
    }

    static GpsImage sample_image() {
        const auto area = sim::sample_gps_area();
        GpsImage image{};
        std::copy(area.begin(), area.end(), image.begin());
        return image;
    }

    // The compass's GPS area, addresses 256-896.
    GpsImage compass_gps_area() const {
        GpsImage image{};
        for (std::size_t i = 0; i < image.size(); ++i)
            image[i] = model->peek(static_cast<std::uint16_t>(GPS_START + i));
        return image;
    }

    // --- Seams into the GPS page's state ---
    // The page, found as its controls are.
    GpsPage& page() const { return *ui.find<GpsPage>("gpsPage"); }
    // The image put into the page as a whole (the list rebuilt, the editor left alone), without
    // the status or file lines a download or an opened file would change.
    void show_image(const GpsImage& image) { page().replace_gps_image(image); }
    // The image the page holds (what Save GPS file would write, before its editor commit).
    const GpsImage& window_image() const { return page().image(); }
    // The slot the page remembers as selected.
    std::optional<int> remembered_slot() const { return page().selected_slot(); }
    // The editor's texts committed into the image's slot; gives the slot.
    int commit_editor() { return page().update_selected_gps_slot_in_memory(); }
    // The slot's row selected again and the editor refilled, as after a slot write.
    void reselect(int slot) { page().reselect_gps_slot(slot); }
    // A row that shows as selected without the selection handler having run.
    void highlight_only(int row) {
        auto* list = ui.find<QListWidget>("gpsList");
        const QSignalBlocker block(list);
        list->setCurrentRow(row);
    }

    // --- What a person sees and does ---
    QStringList rows() const { return ui.rows("gpsList"); }

    // A click on the row.
    void user_selects(int row) { ui.select_row("gpsList", row); }

    void type_editor(const QString& name, const QString& lat, const QString& lon) {
        ui.type("gpsNameEdit", name);
        ui.type("gpsLatitudeEdit", lat);
        ui.type("gpsLongitudeEdit", lon);
    }

    QStringList editor() const {
        return {ui.text("gpsSlotEdit"), ui.text("gpsNameEdit"), ui.text("gpsLatitudeEdit"),
                ui.text("gpsLongitudeEdit")};
    }

    QString path_in_dir(const QString& name) const { return QDir(dir.path()).filePath(name); }

    static Bytes read_bytes(const QString& path) {
        std::ifstream in(path.toStdString(), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }

    static void write_bytes(const QString& path, const Bytes& bytes) {
        std::ofstream out(path.toStdString(), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }

    static Bytes gps_file_of(const GpsImage& image) {
        Bytes file(GPS_HEADER.begin(), GPS_HEADER.end());
        file.insert(file.end(), image.begin(), image.end());
        return file;
    }

    QTemporaryDir dir;
    std::vector<QString> statuses;  // every text the GPS status line took, in order
};

}  // namespace q47::test
