// GPX waypoints in the GPS tab, through the file dialogs: opened into the list as the command line
// imports them (the first 20, the same checks and messages, warnings in a box), and saved as it
// exports them, by the chosen name's extension. Nothing is sent to the compass.
#include <QFileInfo>
#include <QPushButton>
#include <string>

#include "gps/gpx.h"
#include "gps_fixture.h"

namespace q47::test {
namespace {

class GpsGpxFiles : public GpsTest {
  protected:
    static std::string gpx_of(const std::vector<std::string>& names) {
        std::string doc =
            "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"watch\" "
            "xmlns=\"http://www.topografix.com/GPX/1/1\">";
        for (std::size_t i = 0; i < names.size(); ++i)
            doc += "<wpt lat=\"" + std::to_string(i + 1) + ".5\" lon=\"-2.25\"><name>" + names[i] +
                   "</name></wpt>";
        return doc + "</gpx>";
    }
    void write_text(const QString& path, const std::string& text) {
        write_bytes(path, Bytes(text.begin(), text.end()));
    }
};

TEST_F(GpsGpxFiles, OpeningAGpxFileImportsItsFirstTwentyWaypointsIntoTheList) {
    show_image(sample_image());
    std::vector<std::string> names = {"Caf\xC3\xA9"};
    for (int i = 2; i <= 23; ++i) names.push_back("Site " + std::to_string(i));
    const std::string document = gpx_of(names);
    const QString path = path_in_dir("Dive log.GPX");
    write_text(path, document);
    dialogs->file_answers.push_back(path);
    ui.click("gpsOpenFileButton");

    EXPECT_EQ(window_image(), gps_image_from_gpx(document).image);
    EXPECT_EQ(rows()[0], "01 Caf?");
    EXPECT_EQ(rows()[19], "20 Site 20");
    EXPECT_EQ(ui.text("gpsStatusLabel"), "GPX file loaded (20 locations)");
    EXPECT_EQ(ui.text("gpsFileLabel"), "Dive log");
    EXPECT_EQ(dialogs->boxes(),
              (std::vector<ShownBox>{
                  {"open", "Open GPS location file", ""},
                  {"warning", "Warning",
                   "waypoint 1: name has characters outside printable ASCII, stored as \"Caf?\"\n"
                   "3 waypoints after the 20th were left out"}}));
    EXPECT_EQ(dialogs->file_dialogs.back().first, (FileFilters{{"All supported", "*.q4g *.gpx"},
                                                               {"Q47 DPV GPS file", "*.q4g"},
                                                               {"GPX waypoints", "*.gpx"}}));
    EXPECT_EQ(frames(), 0u);

    // A file with fewer waypoints empties the slots after them, and warns of nothing.
    dialogs->clear();
    write_text(path, gpx_of({"Reef"}));
    dialogs->file_answers.push_back(path);
    ui.click("gpsOpenFileButton");
    EXPECT_EQ(rows()[0], "01 Reef");
    EXPECT_EQ(rows()[1], "02 ");
    EXPECT_EQ(ui.text("gpsStatusLabel"), "GPX file loaded (1 location)");
    EXPECT_EQ(dialogs->boxes().size(), 1u);
}

TEST_F(GpsGpxFiles, TheBoxCountsEachKindOfWarningAndTheLogKeepsEveryOne) {
    // Five accented names, two of them long: one line per kind that
    // is met more than once, a kind met once keeps its own line; the log names every waypoint.
    const std::vector<std::string> names = {
        "Caf\xC3\xA9",        "\xC3\x89pave",   "Gr\xC3\xBCne Bucht",
        "R\xC3\xA9" "cif du Sud-Ouest",   "Sainte-H\xC3\xA9l\xC3\xA8ne Nord", "Plain",
        "Wreck"};
    struct Case {
        std::vector<std::string> names;
        QString box;
    };
    const std::vector<Case> cases = {
        {names,
         "2 names were longer than 16 characters; they were shortened\n"
         "5 names had characters the compass cannot show; they were replaced by '?'"},
        {{"Caf\xC3\xA9", "Grande Barriere du Corail"},
         "waypoint 1: name has characters outside printable ASCII, stored as \"Caf?\"\n"
         "waypoint 2: name longer than 16 characters, shortened to \"Grande Barriere\""},
    };
    for (const Case& c : cases) {
        dialogs->clear();
        const QString path = path_in_dir("accents.gpx");
        write_text(path, gpx_of(c.names));
        dialogs->file_answers.push_back(path);
        ui.click("gpsOpenFileButton");
        EXPECT_EQ(dialogs->boxes(), (std::vector<ShownBox>{{"open", "Open GPS location file", ""},
                                                           {"warning", "Warning", c.box}}));
    }
    // Logged once per opening: the first file's five replaced names are all there.
    const std::vector<std::string> lines = log_lines();
    for (int k = 1; k <= 5; ++k)
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find("GPX import: waypoint " + std::to_string(k) +
                          ": name has characters outside printable ASCII") != std::string::npos;
        })) << k;
    EXPECT_EQ(rows()[0], "01 Caf?");
}

TEST_F(GpsGpxFiles, ARefusedGpxFileShowsTheImportsMessageAndChangesNothing) {
    show_image(sample_image());
    page().show_file_line("earlier");
    struct Case {
        std::string document;
        QString message;
    };
    const std::vector<Case> cases = {
        {"<gpx><wpt lat=\"1\" lon=\"2\"/><wpt lat=\"95\" lon=\"2\"/></gpx>",
         "waypoint 2: Latitude must be between -90 and 90"},
        {"<kml/>", "Not a GPX file: the root element is <kml>, not <gpx>"},
        {gpx_of({}), "GPX file has no waypoints (<wpt>)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        dialogs->clear();
        write_text(path_in_dir("bad.gpx"), c.document);
        dialogs->file_answers.push_back(path_in_dir("bad.gpx"));
        ui.click("gpsOpenFileButton");
        EXPECT_EQ(dialogs->boxes().back(), (ShownBox{"error", "Error", c.message}));
    }
    EXPECT_EQ(window_image(), sample_image());
    EXPECT_EQ(ui.text("gpsStatusLabel"), "No GPS data loaded");
    EXPECT_EQ(ui.text("gpsFileLabel"), "earlier");
}

TEST_F(GpsGpxFiles, SavingUnderAGpxNameExportsTheSlotsAndNamesThoseLeftOut) {
    GpsImage image = sample_image();
    for (std::size_t i = 0; i < 4; ++i) image[2 * GPS_SLOT_SIZE + i] = i == 0 ? 0x7F : 0xFF;
    show_image(image);
    user_selects(1);
    type_editor("Shark Alley", "-34.6", "19.35");
    const QString path = path_in_dir("spots.gpx");
    dialogs->file_answers.push_back(path);
    ui.click("gpsSaveFileButton");

    GpsImage committed = image;
    update_selected_gps_slot_in_memory(committed, 1, {"Shark Alley", "-34.6", "19.35"});
    const Bytes file = read_bytes(path);
    EXPECT_EQ(std::string(file.begin(), file.end()), gps_image_to_gpx(committed).document);
    EXPECT_EQ(ui.text("gpsStatusLabel"), "GPX file saved (slot 02 synced from editor)");
    EXPECT_EQ(ui.text("gpsFileLabel"), "spots");
    EXPECT_EQ(dialogs->boxes(),
              (std::vector<ShownBox>{{"save", "Save all GPS data to a file", ""},
                                     {"warning", "Warning",
                                      "slot 03 left out: latitude 2147.483647 is out of range"}}));
    EXPECT_EQ(dialogs->file_dialogs.back(),
              (std::pair<FileFilters, QString>{
                  {{"Q47 DPV GPS file", "*.q4g"}, {"GPX waypoints", "*.gpx"}}, ".q4g"}));

    // Opened again, the file gives the slots it holds, the one left out empty.
    dialogs->file_answers.push_back(path);
    ui.click("gpsOpenFileButton");
    EXPECT_EQ(rows()[1], "02 Shark Alley");
    // The slot left out is not in the file: it comes back empty, and the others keep their slots.
    EXPECT_EQ(rows()[2], "03 ");
    EXPECT_EQ(rows()[3], "04 " + QString::fromStdString(decode_gps_name(image, 3)));
    EXPECT_EQ(ui.text("gpsStatusLabel"), "GPX file loaded (19 locations)");
    EXPECT_EQ(frames(), 0u);
}

}  // namespace
}  // namespace q47::test
