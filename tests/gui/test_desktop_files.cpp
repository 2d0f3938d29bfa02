// Files given to the window from the desktop: named on the command line or dropped onto the
// window, each opened by the action of the button that opens its kind, with that action's checks
// and boxes; a drop of anything but local files is ignored.
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>
#include <fstream>

#include "app/connect_first.h"
#include "app/file_arguments.h"
#include "firmware_fixture.h"
#include "gps/gps_file.h"
#include "sim/sample_gps.h"

namespace q47::test {
namespace {

class DesktopFiles : public FirmwareTest {
  protected:
    QString write_text(const QString& name, const std::string& text) {
        return write_file(name, Bytes(text.begin(), text.end()));
    }
    QString write_gps_file(const QString& name) {
        Bytes bytes(GPS_HEADER.begin(), GPS_HEADER.end());
        const auto area = sim::sample_gps_area();
        bytes.insert(bytes.end(), area.begin(), area.end());
        return write_file(name, bytes);
    }
    QString path_in_dir(const QString& name) const { return QDir(dir.path()).filePath(name); }

    // What the programs do at their start, with the files named on their command line.
    void start_with(const QStringList& files) {
        open_files_from_desktop(app, given_files, nullptr, files);
        ASSERT_TRUE(ui.wait_until(
            [this, n = std::size_t(files.size())] { return logged_opening_count() >= n; }));
        settle();
    }
    // Drags the data onto the window and drops it there, as a file manager does: the window
    // sees the drag enter, and the drop only when it took the drag. Whether it took the drop.
    bool drop(QMimeData* data) {
        const QPoint centre = window->rect().center();
        QDragEnterEvent enter(centre, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window.get(), &enter);
        bool accepted = false;
        if (enter.isAccepted()) {
            QDropEvent event(QPointF(centre), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(window.get(), &event);
            accepted = event.isAccepted();
        }
        delete data;
        settle();
        return accepted;
    }
    static QMimeData* urls(const QList<QUrl>& list) {
        auto* data = new QMimeData;
        data->setUrls(list);
        return data;
    }
    std::size_t logged_opening_count() const {
        std::size_t n = 0;
        for (const auto& line : log_lines()) n += line.rfind("Opening ", 0) == 0;
        return n;
    }
    std::vector<ShownBox> boxes_of(const QString& kind) const {
        std::vector<ShownBox> out;
        for (const auto& box : dialogs->boxes())
            if (box.kind == kind) out.push_back(box);
        return out;
    }
};

TEST_F(DesktopFiles, FilesOnTheCommandLineOpenInOrderEachByItsButtonsAction) {
    const QString reef = write_gps_file("reef.q4g");
    const QString wreck = write_gps_file("Wreck.Q4G");  // the extension in any case
    const QString settings_file =
        write_text("customer.q47s", "# Q47 DPV compass settings\ncolor=Color 4\n");
    const QString notes = write_text("notes.txt", "not a compass file\n");
    const QString missing = path_in_dir("missing.q4g");

    start_with({reef, notes, settings_file, missing, wreck});

    // The files went through the actions' own paths; no dialog was shown for them.
    EXPECT_TRUE(boxes_of("open").empty());
    const auto errors = boxes_of("error");
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].title, "Error");
    EXPECT_EQ(errors[0].text,
              "Not a Q47 DPV file: '" + notes +
                  "'. The window opens GPS files (.q4g, .gpx), firmware files (.vff) and "
                  "settings files (.q47s).");
    EXPECT_EQ(errors[1].title, "Error");
    EXPECT_TRUE(errors[1].text.contains("No such file or directory"))
        << errors[1].text.toStdString();
    // The last GPS file is the one shown, on the GPS page, as "Open GPS file" shows it.
    EXPECT_EQ(ui.text("gpsFileLabel"), "Wreck");
    EXPECT_EQ(ui.text("gpsStatusLabel"), "GPS file loaded");
    EXPECT_EQ(ui.rows("gpsList").size(), 20);
    EXPECT_TRUE(
        ui.rows("gpsList")[0].contains(QString::fromStdString(sim::sample_gps_locations()[0].name)))
        << ui.rows("gpsList")[0].toStdString();
    EXPECT_EQ(ui.current_tab(), "GPS Locations");
    EXPECT_EQ(shown_setting("color"), "Color 4");
    EXPECT_EQ(ui.text("settingsFileStatusLabel"),
              "Settings file opened - press Save all to write them to the compass");
    // One after another, as given.
    std::vector<std::string> openings;
    for (const auto& line : log_lines())
        if (line.rfind("Opening ", 0) == 0) openings.push_back(line.substr(8));
    EXPECT_EQ(openings, (std::vector<std::string>{reef.toStdString(), notes.toStdString(),
                                                  settings_file.toStdString(),
                                                  missing.toStdString(), wreck.toStdString()}));
}

TEST_F(DesktopFiles, AFirmwareFileBeforeConnectIsRefusedAsItsButtonRefusesIt) {
    const QString firmware_file = write_file("update.vff", vff_bytes(image_with_version("02.07")));

    start_with({firmware_file});

    EXPECT_EQ(dialogs->boxes(),
              (std::vector<ShownBox>{{"warning", "Warning", CONNECT_FIRST_TEXT}}));
    EXPECT_EQ(ui.current_tab(), "Update Firmware");
    EXPECT_EQ(ui.text("firmwareFileLabel"), "");
    // The path is not kept for a later click: once connected, the button asks the person.
    connect_to("SIM0");
    dialogs->clear();
    ui.click("selectFirmwareButton");
    settle();
    EXPECT_EQ(boxes_of("open"), (std::vector<ShownBox>{{"open", "Open update file", ""}}));
    EXPECT_EQ(ui.text("firmwareFileLabel"), "");
}

TEST_F(DesktopFiles, DroppedLocalFilesOpenInOrderWithTheirChecks) {
    const QString good = write_file("good.vff", vff_bytes(image_with_version("02.07")));
    Bytes spoiled = vff_bytes(image_with_version("03.01"));
    spoiled[0] ^= 0xFF;  // the signature
    const QString bad = write_file("bad.vff", spoiled);
    const QString reef = write_gps_file("reef.q4g");
    start_with({});
    connect_to("SIM0");

    EXPECT_TRUE(drop(
        urls({QUrl::fromLocalFile(good), QUrl::fromLocalFile(bad), QUrl::fromLocalFile(reef)})));
    ASSERT_TRUE(ui.wait_until([this] { return ui.text("gpsFileLabel") == "reef"; }));
    settle();

    // The good file is selected; the spoiled one is refused with its message and leaves it.
    EXPECT_EQ(ui.text("firmwareFileLabel"), good);
    EXPECT_EQ(ui.text("firmwareFileVersionLabel"), "Firmware version   02.07");
    EXPECT_EQ(decoded_firmware(), image_with_version("02.07"));
    const auto errors = boxes_of("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].title, "Error");
    EXPECT_TRUE(boxes_of("open").empty());
    EXPECT_EQ(ui.current_tab(), "GPS Locations");
}

TEST_F(DesktopFiles, ADropOfAnythingButLocalFilesIsIgnored) {
    const QString reef = write_gps_file("reef.q4g");
    start_with({});
    auto* text = new QMimeData;
    text->setText(reef);
    const QList<QMimeData*> drops{
        text, urls({QUrl(QStringLiteral("https://example.com/reef.q4g"))}),
        urls({QUrl::fromLocalFile(reef), QUrl(QStringLiteral("https://example.com/x.q4g"))}),
        urls({})};
    for (QMimeData* data : drops) EXPECT_FALSE(drop(data));

    EXPECT_EQ(logged_opening_count(), 0u);
    EXPECT_TRUE(dialogs->boxes().empty());
    EXPECT_EQ(ui.text("gpsFileLabel"), "");
}

}  // namespace
}  // namespace q47::test
