// The main window fixture with what the GPS tests share: the sample locations, list and editor
// helpers, a private directory for GPS files, and a record of the GPS status line's texts.
#pragma once

#include <QDir>
#include <QListWidget>
#include <QSignalBlocker>
#include <QStringList>
#include <QTemporaryDir>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "gps/gps_file.h"
#include "gps/gps_image.h"
#include "sim/sample_gps.h"

namespace q47::test {

class GpsTest : public AppTest {
  protected:
    GpsTest() {
        QObject::connect(app->gps.gps_status_var, &StringVar::changed, app,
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

    void show_image(const GpsImage& image) {
        app->gps_data = image;
        app->refresh_gps_list();
    }

    QStringList rows() const {
        QStringList out;
        for (int i = 0; i < app->gps.gps_listbox->count(); ++i)
            out << app->gps.gps_listbox->item(i)->text();
        return out;
    }

    // A row selected the way the user selects one, through the list's own signal.
    void user_selects(int row) { app->gps.gps_listbox->setCurrentRow(row); }

    // A row that shows as selected without the selection handler having run.
    void highlight_only(int row) {
        const QSignalBlocker block(app->gps.gps_listbox);
        app->gps.gps_listbox->setCurrentRow(row);
    }

    void type_editor(const QString& name, const QString& lat, const QString& lon) {
        app->gps.gps_name_var->set(name);
        app->gps.gps_lat_var->set(lat);
        app->gps.gps_lon_var->set(lon);
    }

    QStringList editor() const {
        return {app->gps.gps_slot_var->get(), app->gps.gps_name_var->get(),
                app->gps.gps_lat_var->get(), app->gps.gps_lon_var->get()};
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
