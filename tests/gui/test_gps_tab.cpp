// The GPS tab without a compass: its start state, the list and the editor (selection, reselect),
// the web map, and saving and opening GPS files, as the user sees them.
#include <sys/stat.h>

#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>

#include "gps_fixture.h"
#include "link/file_io.h"

namespace q47::test {
namespace {

using GpsTab = GpsTest;

TEST_F(GpsTab, StartsWithTwentyEmptyRowsAndNothingSelected) {
    QStringList expected;
    for (int i = 1; i <= 20; ++i) expected << QStringLiteral("%1 ").arg(i, 2, 10, QChar('0'));
    EXPECT_EQ(rows(), expected);
    EXPECT_TRUE(ui.selected_row("gpsList") == -1);
    EXPECT_FALSE(remembered_slot().has_value());
    EXPECT_EQ(ui.text("gpsStatusLabel"), "No GPS data loaded");
    EXPECT_EQ(ui.text("gpsFileLabel"), "");
    EXPECT_EQ(ui.progress("gpsUploadProgress"), 0);
    EXPECT_EQ(ui.find<QProgressBar>("gpsUploadProgress")->maximum(), 100);
    EXPECT_EQ(editor(), (QStringList{"", "", "", ""}));

    EXPECT_EQ(ui.text("gpsDownloadButton"), "Download all locations from compass");
    EXPECT_EQ(ui.text("gpsUploadButton"), "Upload GPS file to compass");
    EXPECT_EQ(ui.text("gpsSaveFileButton"), "Save GPS file");
    EXPECT_EQ(ui.text("gpsOpenFileButton"), "Open GPS file");
    EXPECT_EQ(ui.text("gpsWriteSlotButton"), "Save location to compass");
    EXPECT_EQ(ui.text("gpsShowMapButton"), "Show location on map");
    EXPECT_EQ(ui.text("gpsTipLabel"),
              "Tip: check on the compass that the correct memory bank is selected before saving "
              "GPS data");
    EXPECT_TRUE(ui.enabled("gpsUploadButton"));
    EXPECT_TRUE(ui.find<QLineEdit>("gpsSlotEdit")->isReadOnly());
    QStringList titles;
    for (const QGroupBox* card : ui.find("gpsPage")->findChildren<QGroupBox*>())
        titles << card->title();
    EXPECT_EQ(titles, (QStringList{"GPS actions", "Locations", "Selected location"}));
    EXPECT_EQ(frames(), 0u);
}

TEST_F(GpsTab, SelectingARowFillsTheEditorAndTheRebuildKeepsIt) {
    GpsImage image = sample_image();
    // Slot 7 stored with a name of "Reef" and trailing spaces, and a tiny negative longitude.
    update_selected_gps_slot_in_memory(image, 6, {"Reef   ", "-33.5", "-0.000001"});
    show_image(image);
    EXPECT_EQ(rows()[0], "01 Blue Hole Dahab");
    EXPECT_EQ(rows()[6], "07 Reef");

    user_selects(6);
    EXPECT_EQ(remembered_slot(), 6);
    EXPECT_EQ(editor(), (QStringList{"07", "Reef", "-33.500000", "-0.000001"}));
    EXPECT_EQ(ui.text("gpsLatitudeEdit"), "-33.500000");

    // A rebuild selects the remembered row again and leaves the typed texts alone.
    type_editor("typed", "1", "2");
    show_image(sample_image());
    EXPECT_EQ(ui.selected_row("gpsList"), 6);
    EXPECT_EQ(rows()[6], "07 Richelieu Rock");
    EXPECT_EQ(editor(), (QStringList{"07", "typed", "1", "2"}));
}

TEST_F(GpsTab, ReselectOutsideTheRowsDoesNothing) {
    show_image(sample_image());
    user_selects(4);
    type_editor("edited", "10", "20");
    for (int slot : {-1, 20}) {
        reselect(slot);
        EXPECT_EQ(remembered_slot(), 4) << slot;
        EXPECT_EQ(ui.selected_row("gpsList"), 4) << slot;
        EXPECT_EQ(editor(), (QStringList{"05", "edited", "10", "20"})) << slot;
    }
    reselect(19);
    EXPECT_EQ(remembered_slot(), 19);
    EXPECT_EQ(ui.selected_row("gpsList"), 19);
    EXPECT_EQ(editor(), (QStringList{"20", "Poor Knights", "-35.466700", "174.733300"}));
}

TEST_F(GpsTab, MapOpensTheAddressOfTheTwoNumbers) {
    struct Case {
        QString lat, lon, address, status;
    };
    for (const Case& c : {
             Case{"48.8584", "2.2945", "https://www.google.com/maps?q=48.858400,2.294500",
                  "Opened map for 48.858400, 2.294500"},
             // Six decimals, rounded from the number; surrounding white space is dropped.
             Case{" -33.8567845 ", "151.2152967",
                  "https://www.google.com/maps?q=-33.856785,151.215297",
                  "Opened map for -33.856785, 151.215297"},
             Case{"-90", "180", "https://www.google.com/maps?q=-90.000000,180.000000",
                  "Opened map for -90.000000, 180.000000"},
             Case{"1e1", "-180", "https://www.google.com/maps?q=10.000000,-180.000000",
                  "Opened map for 10.000000, -180.000000"},
         }) {
        dialogs->opened_urls.clear();
        type_editor("", c.lat, c.lon);
        ui.click("gpsShowMapButton");
        EXPECT_EQ(dialogs->opened_urls, std::vector<QString>{c.address}) << c.lat.toStdString();
        EXPECT_EQ(ui.text("gpsStatusLabel"), c.status);
        EXPECT_TRUE(logged("Opened map: " + c.address.toStdString()));
    }
    // No slot was needed, and nothing reached the image.
    EXPECT_FALSE(remembered_slot().has_value());
    EXPECT_EQ(window_image(), GpsImage{});
    EXPECT_TRUE(dialogs->boxes().empty());
}

TEST_F(GpsTab, MapRefusesWhatIsNotALocation) {
    struct Case {
        QString lat, lon, warning;
    };
    for (const Case& c : {
             Case{"91", "0", "Latitude must be between -90 and 90"},
             Case{"nan", "0", "Latitude must be between -90 and 90"},
             Case{"0", "-180.000001", "Longitude must be between -180 and 180"},
             Case{"0", "inf", "Longitude must be between -180 and 180"},
             Case{"48.8", "", "Enter valid latitude and longitude first"},
             Case{"48,8", "2", "Enter valid latitude and longitude first"},
             Case{"north", "2", "Enter valid latitude and longitude first"},
             // Only the two numbers may reach the address.
             Case{"1&q=evil", "2", "Enter valid latitude and longitude first"},
         }) {
        dialogs->clear();
        type_editor("", c.lat, c.lon);
        ui.click("gpsShowMapButton");
        EXPECT_EQ(dialogs->boxes(), (std::vector<ShownBox>{{"warning", "Warning", c.warning}}))
            << c.lat.toStdString() << " " << c.lon.toStdString();
    }
    EXPECT_TRUE(dialogs->opened_urls.empty());
    EXPECT_EQ(ui.text("gpsStatusLabel"), "No GPS data loaded");
}

TEST_F(GpsTab, MapWithoutABrowserShowsTheErrorOnly) {
    dialogs->open_url_failure = "no browser found";
    type_editor("", "48.8584", "2.2945");
    ui.click("gpsShowMapButton");
    EXPECT_EQ(
        dialogs->boxes(),
        (std::vector<ShownBox>{{"error", "Error", "Unable to open browser: no browser found"}}));
    EXPECT_EQ(ui.text("gpsStatusLabel"), "No GPS data loaded");
    EXPECT_TRUE(log_lines().empty());
}

TEST_F(GpsTab, MapAndCommitRoundTheSameTextDifferently) {
    // The map formats the number to six decimals; the commit rounds the product half to even.
    user_selects(0);
    type_editor("Opera", "-33.8567845", "151.2152967");
    ui.click("gpsShowMapButton");
    EXPECT_EQ(dialogs->opened_urls.back(), "https://www.google.com/maps?q=-33.856785,151.215297");
    EXPECT_EQ(commit_editor(), 0);
    reselect(0);
    EXPECT_EQ(ui.text("gpsLatitudeEdit"), "-33.856784");
    EXPECT_EQ(rows()[0], "01 Opera");
}

TEST_F(GpsTab, CommitTakesTheHighlightedRowWhenNoSlotIsRemembered) {
    EXPECT_THROW(
        {
            try {
                commit_editor();
            } catch (const std::exception& e) {
                EXPECT_STREQ(e.what(), "Select a memory location first");
                throw;
            }
        },
        std::exception);
    highlight_only(4);
    ASSERT_FALSE(remembered_slot().has_value());
    type_editor("Five", "95", "0");
    // The slot is remembered even though the commit then fails.
    EXPECT_THROW(commit_editor(), std::exception);
    EXPECT_EQ(remembered_slot(), 4);
    EXPECT_EQ(window_image(), GpsImage{});
    type_editor("Five", "5", "0");
    EXPECT_EQ(commit_editor(), 4);
    EXPECT_EQ(rows()[4], "05 Five");
}

TEST_F(GpsTab, SaveWithoutASlotWritesTheHeaderAndTheImage) {
    const GpsImage image = sample_image();
    show_image(image);
    const QString path = path_in_dir("reef spots.q4g");
    dialogs->file_answers.push_back(path);
    ui.click("gpsSaveFileButton");

    EXPECT_EQ(read_bytes(path), gps_file_of(image));
    EXPECT_EQ(ui.text("gpsStatusLabel"), "GPS file saved");
    EXPECT_EQ(ui.text("gpsFileLabel"), "reef spots");
    EXPECT_EQ(dialogs->boxes(),
              (std::vector<ShownBox>{{"save", "Save all GPS data to a file", ""}}));
    ASSERT_EQ(dialogs->file_dialogs.size(), 1u);
    EXPECT_EQ(dialogs->file_dialogs[0].first,
              (FileFilters{{"Q47 DPV GPS file", "*.q4g"}, {"GPX waypoints", "*.gpx"}}));
    EXPECT_EQ(dialogs->file_dialogs[0].second, ".q4g");
    EXPECT_FALSE(remembered_slot().has_value());

    // A cancelled dialog changes nothing.
    dialogs->clear();
    ui.click("gpsSaveFileButton");
    EXPECT_EQ(ui.text("gpsStatusLabel"), "GPS file saved");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"reef spots.q4g"});
}

TEST_F(GpsTab, SaveCommitsTheSelectedSlotAndKeepsTheCheckByte) {
    const GpsImage image = sample_image();
    show_image(image);
    user_selects(2);
    type_editor("Shark Alley", "-34.6", "19.35");
    const QString path = path_in_dir("spots.q4g");
    dialogs->file_answers.push_back(path);
    ui.click("gpsSaveFileButton");

    EXPECT_EQ(ui.text("gpsStatusLabel"), "GPS file saved (slot 03 synced from editor)");
    EXPECT_EQ(rows()[2], "03 Shark Alley");
    GpsImage expected = image;
    update_selected_gps_slot_in_memory(expected, 2, {"Shark Alley", "-34.6", "19.35"});
    EXPECT_EQ(window_image(), expected);
    // The check byte is the one the image came with, not one computed for the edit.
    EXPECT_EQ(expected[GPS_CHECK_INDEX], image[GPS_CHECK_INDEX]);
    EXPECT_EQ(read_bytes(path), gps_file_of(expected));
}

TEST_F(GpsTab, SaveWithABadLatitudeShowsTheErrorAndCreatesNoFile) {
    show_image(sample_image());
    user_selects(2);
    page().show_file_line("earlier");  // (the line's text set directly: no file was opened)
    type_editor("Shark Alley", "south", "19.35");
    const QString path = path_in_dir("spots.q4g");
    dialogs->file_answers.push_back(path);
    ui.click("gpsSaveFileButton");

    const auto boxes = dialogs->boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].kind, "error");
    EXPECT_EQ(boxes[1].title, "Error");
    EXPECT_TRUE(boxes[1].text.startsWith("Invalid GPS input: ")) << boxes[1].text.toStdString();
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(window_image(), sample_image());
    EXPECT_EQ(ui.text("gpsStatusLabel"), "No GPS data loaded");
    EXPECT_EQ(ui.text("gpsFileLabel"), "earlier");
}

TEST_F(GpsTab, SaveOverAnEarlierFileReplacesItWhole) {
    const QString path = path_in_dir("spots.q4g");
    write_bytes(path, Bytes(5000, 0xEE));
    show_image(sample_image());
    dialogs->file_answers.push_back(path);
    ui.click("gpsSaveFileButton");
    EXPECT_EQ(read_bytes(path), gps_file_of(sample_image()));
    // No temporary file is left beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"spots.q4g"});

    // A file that cannot be created shows the system's reason.
    dialogs->clear();
    dialogs->file_answers.push_back(path_in_dir("missing dir/spots.q4g"));
    ui.click("gpsSaveFileButton");
    const auto boxes = dialogs->boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].kind, "error");
    EXPECT_FALSE(boxes[1].text.isEmpty());
}

TEST_F(GpsTab, SavedFileOpensToTheSameImage) {
    GpsImage image = sample_image();
    image[GPS_CHECK_INDEX] ^= 0x5A;  // a check byte that does not match travels unchanged too
    show_image(image);
    const QString path = path_in_dir("trip.2024.q4g");
    dialogs->file_answers.push_back(path);
    ui.click("gpsSaveFileButton");

    show_image(GpsImage{});
    page().show_file_line("");
    dialogs->file_answers.push_back(path);
    ui.click("gpsOpenFileButton");
    EXPECT_EQ(window_image(), image);
    EXPECT_EQ(rows()[19], "20 Poor Knights");
    EXPECT_EQ(ui.text("gpsStatusLabel"), "GPS file loaded");
    EXPECT_EQ(ui.text("gpsFileLabel"), "trip.2024");
    EXPECT_EQ(dialogs->boxes().back(), (ShownBox{"open", "Open GPS location file", ""}));
    EXPECT_EQ(dialogs->file_dialogs.back().first, (FileFilters{{"All supported", "*.q4g *.gpx"},
                                                               {"Q47 DPV GPS file", "*.q4g"},
                                                               {"GPX waypoints", "*.gpx"}}));
}

// The editor follows the image: opening a file keeps the selected row and refills the editor from
// the file's slot, so a save that follows gives back the file byte for byte (the slot's tail and
// check byte included) instead of writing the earlier image's slot into it.
TEST_F(GpsTab, OpenRefillsTheEditorAndASaveGivesTheFileBack) {
    show_image(sample_image());
    user_selects(6);
    GpsImage other{};
    update_selected_gps_slot_in_memory(other, 6, {"Elsewhere", "1", "2"});
    for (std::size_t i = 6 * GPS_SLOT_SIZE + GPS_TAIL_OFFSET; i < 7 * GPS_SLOT_SIZE; ++i)
        other[i] = 0x00;  // a tail the editor never shows, as another tool may leave it
    other[GPS_CHECK_INDEX] = 0x77;
    const QString path = path_in_dir("other.q4g");
    write_bytes(path, gps_file_of(other));
    dialogs->file_answers.push_back(path);
    ui.click("gpsOpenFileButton");

    EXPECT_EQ(ui.selected_row("gpsList"), 6);
    EXPECT_EQ(rows()[6], "07 Elsewhere");
    EXPECT_EQ(editor(), (QStringList{"07", "Elsewhere", "1.000000", "2.000000"}));

    const QString copy = path_in_dir("copy.q4g");
    dialogs->file_answers.push_back(copy);
    ui.click("gpsSaveFileButton");
    EXPECT_EQ(read_file_head(copy.toStdString(), 1000), gps_file_of(other));
    EXPECT_EQ(ui.text("gpsStatusLabel"), "GPS file saved");

    // No slot selected (no control takes the selection away): the editor is emptied by the next
    // image.
    page().forget_selected_slot();
    ui.find<QListWidget>("gpsList")->clearSelection();
    page().show_gps_image(sample_image());
    EXPECT_EQ(editor(), (QStringList{"", "", "", ""}));
}

// A click on the row that is already selected refills the editor from the image, even though the
// selection does not change.
TEST_F(GpsTab, AClickOnTheSelectedRowRefillsTheEditor) {
    show_image(sample_image());
    user_selects(2);
    const QStringList shown = editor();
    ui.type("gpsNameEdit", "typed over");
    ui.select_row("gpsList", 2);
    EXPECT_EQ(editor(), shown);
}

TEST_F(GpsTab, OpenRefusesFilesThatAreNotGpsFiles) {
    show_image(sample_image());
    page().show_status("before");
    page().show_file_line("earlier");
    Bytes wrong_magic = gps_file_of(GpsImage{});
    wrong_magic[9] = '2';
    Bytes too_long = gps_file_of(GpsImage{});
    too_long.push_back(0);
    struct Case {
        QString name;
        Bytes bytes;
        QString message;
    };
    for (const Case& c : {
             Case{"magic.q4g", wrong_magic, "Incorrect file. No GPS data found."},
             Case{"long.q4g", too_long, "Incorrect file size. Q47 DPV GPS files are 651 bytes."},
             Case{"empty.q4g", {}, "Incorrect file size. Q47 DPV GPS files are 651 bytes."},
         }) {
        dialogs->clear();
        write_bytes(path_in_dir(c.name), c.bytes);
        dialogs->file_answers.push_back(path_in_dir(c.name));
        ui.click("gpsOpenFileButton");
        EXPECT_EQ(dialogs->boxes().back(), (ShownBox{"error", "Error", c.message}))
            << c.name.toStdString();
    }
    // A FIFO is refused at once instead of waiting for a writer; a huge file is not read whole.
    const QString fifo = path_in_dir("pipe.q4g");
    ASSERT_EQ(::mkfifo(fifo.toStdString().c_str(), 0600), 0);
    dialogs->clear();
    dialogs->file_answers.push_back(fifo);
    ui.click("gpsOpenFileButton");
    EXPECT_EQ(dialogs->boxes().back(),
              (ShownBox{"error", "Error", fifo + " is not a regular file"}));

    dialogs->clear();
    dialogs->file_answers.push_back(path_in_dir("absent.q4g"));
    ui.click("gpsOpenFileButton");
    ASSERT_EQ(dialogs->boxes().size(), 2u);
    EXPECT_EQ(dialogs->boxes()[1].kind, "error");
    EXPECT_FALSE(dialogs->boxes()[1].text.isEmpty());

    EXPECT_EQ(window_image(), sample_image());
    EXPECT_EQ(rows()[0], "01 Blue Hole Dahab");
    EXPECT_EQ(ui.text("gpsStatusLabel"), "before");
    EXPECT_EQ(ui.text("gpsFileLabel"), "earlier");
}

}  // namespace
}  // namespace q47::test
