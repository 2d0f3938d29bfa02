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
    EXPECT_TRUE(app->gps.gps_listbox->selectedItems().isEmpty());
    EXPECT_FALSE(app->selected_gps_index.has_value());
    EXPECT_EQ(app->gps.gps_status_var->get(), "No GPS data loaded");
    EXPECT_EQ(app->gps.gps_status_label->text(), "No GPS data loaded");
    EXPECT_EQ(app->gps.gps_file_var->get(), "");
    EXPECT_EQ(app->gps.gps_upload_progress_var->get(), 0);
    EXPECT_EQ(app->gps.gps_upload_progress->value(), 0);
    EXPECT_EQ(app->gps.gps_upload_progress->maximum(), 100);
    EXPECT_EQ(editor(), (QStringList{"", "", "", ""}));

    EXPECT_EQ(app->gps.gps_download_button->text(), "Download all locations from compass");
    EXPECT_EQ(app->gps.gps_upload_file_button->text(), "Upload GPS file to compass");
    EXPECT_EQ(app->gps.gps_save_button->text(), "Save GPS file");
    EXPECT_EQ(app->gps.gps_open_button->text(), "Open GPS file");
    EXPECT_EQ(app->gps.gps_write_button->text(), "Save location to compass");
    EXPECT_EQ(app->gps.gps_show_map_button->text(), "Show location on map");
    EXPECT_EQ(app->gps.gps_tip_label->text(),
              "Tip: check on the compass that the correct memory bank is selected before saving "
              "GPS data");
    EXPECT_TRUE(app->gps.gps_upload_file_button->isEnabled());
    EXPECT_TRUE(app->gps.gps_slot_entry->isReadOnly());
    QStringList titles;
    for (const QGroupBox* card : app->gps_tab->findChildren<QGroupBox*>()) titles << card->title();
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
    EXPECT_EQ(app->selected_gps_index, 6);
    EXPECT_EQ(editor(), (QStringList{"07", "Reef", "-33.500000", "-0.000001"}));
    EXPECT_EQ(app->gps.gps_lat_entry->text(), "-33.500000");

    // A rebuild selects the remembered row again and leaves the typed texts alone.
    type_editor("typed", "1", "2");
    show_image(sample_image());
    EXPECT_EQ(app->gps_list_selected_row(), 6);
    EXPECT_EQ(rows()[6], "07 Richelieu Rock");
    EXPECT_EQ(editor(), (QStringList{"07", "typed", "1", "2"}));
}

TEST_F(GpsTab, ReselectOutsideTheRowsDoesNothing) {
    show_image(sample_image());
    user_selects(4);
    type_editor("edited", "10", "20");
    for (int slot : {-1, 20}) {
        app->reselect_gps_slot(slot);
        EXPECT_EQ(app->selected_gps_index, 4) << slot;
        EXPECT_EQ(app->gps_list_selected_row(), 4) << slot;
        EXPECT_EQ(editor(), (QStringList{"05", "edited", "10", "20"})) << slot;
    }
    app->reselect_gps_slot(19);
    EXPECT_EQ(app->selected_gps_index, 19);
    EXPECT_EQ(app->gps_list_selected_row(), 19);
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
        app->gps.gps_show_map_button->click();
        EXPECT_EQ(dialogs->opened_urls, std::vector<QString>{c.address}) << c.lat.toStdString();
        EXPECT_EQ(app->gps.gps_status_var->get(), c.status);
        EXPECT_TRUE(logged("Opened map: " + c.address.toStdString()));
    }
    // No slot was needed, and nothing reached the image.
    EXPECT_FALSE(app->selected_gps_index.has_value());
    EXPECT_EQ(app->gps_data, GpsImage{});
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
        app->gps_show_on_map();
        EXPECT_EQ(dialogs->boxes(), (std::vector<ShownBox>{{"warning", "Warning", c.warning}}))
            << c.lat.toStdString() << " " << c.lon.toStdString();
    }
    EXPECT_TRUE(dialogs->opened_urls.empty());
    EXPECT_EQ(app->gps.gps_status_var->get(), "No GPS data loaded");
}

TEST_F(GpsTab, MapWithoutABrowserShowsTheErrorOnly) {
    dialogs->open_url_failure = "no browser found";
    type_editor("", "48.8584", "2.2945");
    app->gps_show_on_map();
    EXPECT_EQ(
        dialogs->boxes(),
        (std::vector<ShownBox>{{"error", "Error", "Unable to open browser: no browser found"}}));
    EXPECT_EQ(app->gps.gps_status_var->get(), "No GPS data loaded");
    EXPECT_TRUE(app->log_messages().empty());
}

TEST_F(GpsTab, MapAndCommitRoundTheSameTextDifferently) {
    // The map formats the number to six decimals; the commit rounds the product half to even.
    user_selects(0);
    type_editor("Opera", "-33.8567845", "151.2152967");
    app->gps_show_on_map();
    EXPECT_EQ(dialogs->opened_urls.back(), "https://www.google.com/maps?q=-33.856785,151.215297");
    EXPECT_EQ(app->update_selected_gps_slot_in_memory(), 0);
    app->reselect_gps_slot(0);
    EXPECT_EQ(app->gps.gps_lat_var->get(), "-33.856784");
    EXPECT_EQ(rows()[0], "01 Opera");
}

TEST_F(GpsTab, CommitTakesTheHighlightedRowWhenNoSlotIsRemembered) {
    EXPECT_THROW(
        {
            try {
                app->update_selected_gps_slot_in_memory();
            } catch (const std::exception& e) {
                EXPECT_STREQ(e.what(), "Select a memory location first");
                throw;
            }
        },
        std::exception);
    highlight_only(4);
    ASSERT_FALSE(app->selected_gps_index.has_value());
    type_editor("Five", "95", "0");
    // The slot is remembered even though the commit then fails.
    EXPECT_THROW(app->update_selected_gps_slot_in_memory(), std::exception);
    EXPECT_EQ(app->selected_gps_index, 4);
    EXPECT_EQ(app->gps_data, GpsImage{});
    type_editor("Five", "5", "0");
    EXPECT_EQ(app->update_selected_gps_slot_in_memory(), 4);
    EXPECT_EQ(rows()[4], "05 Five");
}

TEST_F(GpsTab, SaveWithoutASlotWritesTheHeaderAndTheImage) {
    const GpsImage image = sample_image();
    show_image(image);
    const QString path = path_in_dir("reef spots.q4g");
    dialogs->file_answers.push_back(path);
    app->gps.gps_save_button->click();

    EXPECT_EQ(read_bytes(path), gps_file_of(image));
    EXPECT_EQ(app->gps.gps_status_var->get(), "GPS file saved");
    EXPECT_EQ(app->gps.gps_file_var->get(), "reef spots");
    EXPECT_EQ(app->gps.gps_file_label->text(), "reef spots");
    EXPECT_EQ(dialogs->boxes(),
              (std::vector<ShownBox>{{"save", "Save all GPS data to a file", ""}}));
    ASSERT_EQ(dialogs->file_dialogs.size(), 1u);
    EXPECT_EQ(dialogs->file_dialogs[0].first,
              (FileFilters{{"Q47 DPV GPS file", "*.q4g"}, {"GPX waypoints", "*.gpx"}}));
    EXPECT_EQ(dialogs->file_dialogs[0].second, ".q4g");
    EXPECT_FALSE(app->selected_gps_index.has_value());

    // A cancelled dialog changes nothing.
    dialogs->clear();
    app->gps_save_file();
    EXPECT_EQ(app->gps.gps_status_var->get(), "GPS file saved");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"reef spots.q4g"});
}

TEST_F(GpsTab, SaveCommitsTheSelectedSlotAndKeepsTheCheckByte) {
    const GpsImage image = sample_image();
    show_image(image);
    user_selects(2);
    type_editor("Shark Alley", "-34.6", "19.35");
    const QString path = path_in_dir("spots.q4g");
    dialogs->file_answers.push_back(path);
    app->gps_save_file();

    EXPECT_EQ(app->gps.gps_status_var->get(), "GPS file saved (slot 03 synced from editor)");
    EXPECT_EQ(rows()[2], "03 Shark Alley");
    GpsImage expected = image;
    update_selected_gps_slot_in_memory(expected, 2, {"Shark Alley", "-34.6", "19.35"});
    EXPECT_EQ(app->gps_data, expected);
    // The check byte is the one the image came with, not one computed for the edit.
    EXPECT_EQ(expected[GPS_CHECK_INDEX], image[GPS_CHECK_INDEX]);
    EXPECT_EQ(read_bytes(path), gps_file_of(expected));
}

TEST_F(GpsTab, SaveWithABadLatitudeShowsTheErrorAndCreatesNoFile) {
    show_image(sample_image());
    user_selects(2);
    app->gps.gps_file_var->set("earlier");
    type_editor("Shark Alley", "south", "19.35");
    const QString path = path_in_dir("spots.q4g");
    dialogs->file_answers.push_back(path);
    app->gps_save_file();

    const auto boxes = dialogs->boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].kind, "error");
    EXPECT_EQ(boxes[1].title, "Error");
    EXPECT_TRUE(boxes[1].text.startsWith("Invalid GPS input: ")) << boxes[1].text.toStdString();
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(app->gps_data, sample_image());
    EXPECT_EQ(app->gps.gps_status_var->get(), "No GPS data loaded");
    EXPECT_EQ(app->gps.gps_file_var->get(), "earlier");
}

TEST_F(GpsTab, SaveOverAnEarlierFileReplacesItWhole) {
    const QString path = path_in_dir("spots.q4g");
    write_bytes(path, Bytes(5000, 0xEE));
    show_image(sample_image());
    dialogs->file_answers.push_back(path);
    app->gps_save_file();
    EXPECT_EQ(read_bytes(path), gps_file_of(sample_image()));
    // No temporary file is left beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"spots.q4g"});

    // A file that cannot be created shows the system's reason.
    dialogs->clear();
    dialogs->file_answers.push_back(path_in_dir("missing dir/spots.q4g"));
    app->gps_save_file();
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
    app->gps_save_file();

    show_image(GpsImage{});
    app->gps.gps_file_var->set("");
    dialogs->file_answers.push_back(path);
    app->gps.gps_open_button->click();
    EXPECT_EQ(app->gps_data, image);
    EXPECT_EQ(rows()[19], "20 Poor Knights");
    EXPECT_EQ(app->gps.gps_status_var->get(), "GPS file loaded");
    EXPECT_EQ(app->gps.gps_file_var->get(), "trip.2024");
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
    app->gps_open_file();

    EXPECT_EQ(app->gps_list_selected_row(), 6);
    EXPECT_EQ(rows()[6], "07 Elsewhere");
    EXPECT_EQ(editor(), (QStringList{"07", "Elsewhere", "1.000000", "2.000000"}));

    const QString copy = path_in_dir("copy.q4g");
    dialogs->file_answers.push_back(copy);
    app->gps_save_file();
    EXPECT_EQ(read_file_head(copy.toStdString(), 1000), gps_file_of(other));
    EXPECT_EQ(app->gps.gps_status_var->get(), "GPS file saved");

    // No slot selected: the editor is emptied by the next image.
    app->selected_gps_index.reset();
    app->gps.gps_listbox->clearSelection();
    app->show_gps_image(sample_image());
    EXPECT_EQ(editor(), (QStringList{"", "", "", ""}));
}

// A click on the row that is already selected refills the editor from the image, even though the
// selection does not change.
TEST_F(GpsTab, AClickOnTheSelectedRowRefillsTheEditor) {
    show_image(sample_image());
    user_selects(2);
    const QStringList shown = editor();
    app->gps.gps_name_var->set("typed over");
    QListWidgetItem* item = app->gps.gps_listbox->item(2);
    emit app->gps.gps_listbox->itemClicked(item);
    EXPECT_EQ(editor(), shown);
}

TEST_F(GpsTab, OpenRefusesFilesThatAreNotGpsFiles) {
    show_image(sample_image());
    app->gps.gps_status_var->set("before");
    app->gps.gps_file_var->set("earlier");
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
        app->gps_open_file();
        EXPECT_EQ(dialogs->boxes().back(), (ShownBox{"error", "Error", c.message}))
            << c.name.toStdString();
    }
    // A FIFO is refused at once instead of waiting for a writer; a huge file is not read whole.
    const QString fifo = path_in_dir("pipe.q4g");
    ASSERT_EQ(::mkfifo(fifo.toStdString().c_str(), 0600), 0);
    dialogs->clear();
    dialogs->file_answers.push_back(fifo);
    app->gps_open_file();
    EXPECT_EQ(dialogs->boxes().back(),
              (ShownBox{"error", "Error", fifo + " is not a regular file"}));

    dialogs->clear();
    dialogs->file_answers.push_back(path_in_dir("absent.q4g"));
    app->gps_open_file();
    ASSERT_EQ(dialogs->boxes().size(), 2u);
    EXPECT_EQ(dialogs->boxes()[1].kind, "error");
    EXPECT_FALSE(dialogs->boxes()[1].text.isEmpty());

    EXPECT_EQ(app->gps_data, sample_image());
    EXPECT_EQ(rows()[0], "01 Blue Hole Dahab");
    EXPECT_EQ(app->gps.gps_status_var->get(), "before");
    EXPECT_EQ(app->gps.gps_file_var->get(), "earlier");
}

}  // namespace
}  // namespace q47::test
