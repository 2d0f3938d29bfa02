// The main window as built at start-up: title and sizes, tabs, first values, logo and hero picture,
// fonts, the log and the firmware status line.
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>

#include "app/bound_widgets.h"
#include "app/card_controls.h"
#include "app/connection_dot.h"
#include "app/picture_decode.h"
#include "app/styles.h"
#include "app_fixture.h"
#include "gps/gps_image.h"
#include "resources/hero_image.h"

namespace q47::test {
namespace {

using MainWindow = AppTest;

// The string list is compared whole, so an added, missing or moved tab fails the test. The
// smallest size is 140 by 80 pixels below the starting size, which leaves the user room to shrink
// the window.
TEST_F(MainWindow, TitleSizesAndTabsInOrder) {
    EXPECT_EQ(window->windowTitle(), "Q47 DPV Desktop App");
    EXPECT_EQ(window->size(), QSize(1320, 940));
    EXPECT_EQ(window->minimumSize(), QSize(1180, 860));
    EXPECT_EQ(ui.tab_titles(),
              (QStringList{"Compass Settings", "GPS Locations", "Update Firmware"}));
    EXPECT_EQ(ui.current_tab(), "Compass Settings");
    EXPECT_EQ(ui.text("connectButton"), "Connect");
    EXPECT_EQ(ui.text("disconnectButton"), "Disconnect");
    EXPECT_EQ(ui.text("saveAllButton"), "Save all");
    EXPECT_EQ(ui.text("refreshPortsButton"), "Refresh serial port list");
    EXPECT_EQ(ui.text("subtitleLabel"),
              "Desktop utility for settings, GPS locations, and firmware management");
}

// No action comes before these checks, so they hold what the window's construction alone leaves
// behind. A test that connects first would see other texts in several of these labels.
TEST_F(MainWindow, StartsWithTheFirstValuesAndNothingSent) {
    EXPECT_EQ(ui.text("headerStatusLabel"), "Not connected");
    EXPECT_FALSE(ui.shows_connected());
    EXPECT_EQ(ui.indicator_color(), QColor("#64748b"));
    EXPECT_EQ(ui.text("firmwareStatusLabel"), "Not connected");
    EXPECT_EQ(ui.text("compassVersionLabel"), "Current compass version --.--");
    EXPECT_EQ(ui.text("softwareVersionLabel"), "Q47 DPV software version --.--");
    EXPECT_EQ(ui.text("firmwareFileSizeLabel"), "File size   --");
    EXPECT_EQ(ui.text("firmwareFileVersionLabel"), "Firmware version   --.--");
    EXPECT_EQ(ui.text("gpsStatusLabel"), "No GPS data loaded");
    EXPECT_FALSE(ui.checked("forceUploadCheck"));
    EXPECT_EQ(ui.text("forceModeCombo"), "Infrared USB dongle (57600)");
    // The list shows the empty image's 20 slots, none selected, and the editor is empty.
    QStringList empty_rows;
    // Slots count from 0 in the code and from 1 on screen, padded to two digits: slot 0 gives a
    // row starting "01 " and slot 9 one starting "10 ". The name comes from the same decoder, run
    // on an empty image.
    for (int slot = 0; slot < GPS_SLOTS; ++slot)
        empty_rows << QStringLiteral("%1 ").arg(slot + 1, 2, 10, QLatin1Char('0')) +
                          QString::fromStdString(decode_gps_name(GpsImage{}, slot));
    EXPECT_EQ(ui.rows("gpsList"), empty_rows);
    EXPECT_EQ(ui.selected_row("gpsList"), -1);
    // The field name is streamed into the failure message, since the line number alone would not
    // tell which of the four edits was filled.
    for (const char* field : {"gpsSlotEdit", "gpsNameEdit", "gpsLatitudeEdit", "gpsLongitudeEdit"})
        EXPECT_EQ(ui.text(field), "") << field;
    EXPECT_TRUE(facility->opened().empty());
    EXPECT_TRUE(stamped_log_lines().empty());
    EXPECT_EQ(ui.text("portCombo"), "SIM0");  // the port list was filled at start
    EXPECT_EQ(frames(), 0u);
}

TEST_F(MainWindow, TheLogoIsTheProgramsNameInText) {
    EXPECT_EQ(ui.text("logoLabel"), "Q47 DPV");
    // A QLabel holds either text or a pixmap, so a null pixmap confirms that the logo is drawn as
    // text.
    EXPECT_TRUE(ui.find<QLabel>("logoLabel")->pixmap().isNull());
    // The expected font comes from the helper that follows the running system, so the check is not
    // tied to one platform's font family.
    EXPECT_EQ(ui.find<QLabel>("logoLabel")->font(), ui_font_semibold(28));
    EXPECT_TRUE(ui.find<QLabel>("logoLabel")->styleSheet().contains("#8fbff0"));
}

TEST_F(MainWindow, HeroPictureIsShownAtItsOwnSize) {
    EXPECT_EQ(ui.find<QLabel>("heroLabel")->pixmap().size(), QSize(238, 403));
    EXPECT_TRUE(ui.find<QLabel>("heroLabel")->pixmap().hasAlphaChannel());
}

// The picture is decoded without the toolkit's image reader: it must give that reader's pixels.
TEST_F(MainWindow, HeroDecodeGivesTheToolkitReadersPixels) {
    // QImage equality also compares the pixel format, so the reference is converted to the format
    // that the decoder is expected to return.
    const QImage expected = QImage::fromData(QByteArray::fromBase64(HERO_IMAGE_BASE64), "PNG")
                                .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Stops here if the reference could not be read; two null images compare equal, and the
    // comparison below could then pass without any picture.
    ASSERT_FALSE(expected.isNull());
    const DecodedPicture decoded = decode_png_base64(HERO_IMAGE_BASE64);
    EXPECT_EQ(decoded.image, expected);
    EXPECT_EQ(decoded.image.format(), QImage::Format_ARGB32_Premultiplied);
    // A pixmap may hand back its image in the platform's own format, so it is converted before the
    // comparison.
    EXPECT_EQ(ui.find<QLabel>("heroLabel")->pixmap().toImage().convertToFormat(expected.format()),
              expected);
}

TEST_F(MainWindow, UndecodableHeroPictureReportsOnStdoutAndShowsText) {
    // A PNG cut off in its pixel data.
    const QByteArray cut = QByteArray::fromBase64(HERO_IMAGE_BASE64).left(20000).toBase64();
    // The shortened PNG is encoded again after the cut, so its base64 is valid and the failure has
    // to come from the picture data. The array outlives the loop, which keeps the pointer from
    // constData() valid.
    for (const char* bad : {"@@@ not base64 @@@", "aGVsbG8gd29ybGQ=", cut.constData()}) {
        // Each capture is closed by GetCapturedStdout() before the next pass opens another, as
        // only one may be active at a time.
        testing::internal::CaptureStdout();
        show_hero_picture(bad);
        const std::string out = testing::internal::GetCapturedStdout();
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test; with no match the result is npos.
        EXPECT_EQ(out.rfind("Image load error: ", 0), 0u) << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
        // The prefix and newline take 19 characters, so anything longer carries a reason after the
        // colon.
        EXPECT_GT(out.size(), std::string("Image load error: \n").size());
        EXPECT_EQ(ui.text("heroLabel"), "Hero image unavailable");
        // The window starts with the hero picture, so the first pass also shows that a failure
        // removes a picture already on display.
        EXPECT_TRUE(ui.find<QLabel>("heroLabel")->pixmap().isNull());
        EXPECT_EQ(ui.find<QLabel>("heroLabel")->font(), ui_font(14, QFont::Bold));
    }
}

TEST_F(MainWindow, RightColumnHasTheVisualAndStatusCards) {
    auto* visual = qobject_cast<QGroupBox*>(ui.find<QLabel>("heroLabel")->parentWidget());
    auto* status =
        qobject_cast<QGroupBox*>(ui.find<QLabel>("softwareVersionLabel")->parentWidget());
    // The casts give null when a label's parent is not a group box, so this must stop the test
    // before the titles are read.
    ASSERT_TRUE(visual && status);
    EXPECT_EQ(visual->title(), "Visual");
    EXPECT_EQ(status->title(), "Status");
    connect_to();  // the compass answers 01.05
    EXPECT_EQ(ui.text("softwareVersionLabel"), "Q47 DPV software version 01.05");
}

// The system name is an argument, so the choices for each platform can be checked on one machine.
TEST(Fonts, FamilyAndWeightFollowTheOperatingSystem) {
    EXPECT_EQ(ui_font_for("Darwin", 10, std::nullopt, false).family(), "Helvetica");
    EXPECT_EQ(ui_font_for("Windows", 10, std::nullopt, false).family(), "Segoe UI");
    const QFont note = ui_font_for("Linux", 9, std::nullopt, true);
    EXPECT_EQ(note.pointSize(), 9);
    EXPECT_TRUE(note.italic());
    EXPECT_EQ(ui_font_for("Linux", 14, QFont::Bold, false).weight(), QFont::Bold);

    // Semibold is reached in two ways: Helvetica is set to bold, while Windows gets a family that
    // is itself semibold, with DemiBold as the weight.
    const QFont mac = ui_font_semibold_for("Darwin", 28);
    EXPECT_EQ(mac.family(), "Helvetica");
    EXPECT_EQ(mac.weight(), QFont::Bold);
    const QFont other = ui_font_semibold_for("Windows", 10);
    EXPECT_EQ(other.family(), "Segoe UI Semibold");
    EXPECT_EQ(other.weight(), QFont::DemiBold);  // the same face where the family exists
    EXPECT_EQ(other.pointSize(), 10);
}

// The speed is checked after each connect, with the mode set beforehand. The last check differs
// from an offered text only in case, yet gives 57600, so the match is exact and the number in the
// brackets is not parsed.
TEST_F(MainWindow, ForceUploadSpeedComesFromTheModeText) {
    ui.tick("forceUploadCheck");
    connect_to();
    ASSERT_NE(sim_port(), nullptr);
    EXPECT_EQ(sim_port()->baudrate(), 57600);
    ui.choose("forceModeCombo", "RF/direct (115200)");
    connect_to();
    EXPECT_EQ(sim_port()->baudrate(), 115200);
    // A mode text the box does not offer (no person can choose one) falls back to infrared.
    EXPECT_EQ(FirmwarePage::force_upload_baudrate("rf/direct (115200)"), 57600);
}

// The log and the status line as the window's workers use them (no control writes them).
TEST_F(MainWindow, LogLinesCarryATimeStampAndStatusIsPosted) {
    worker_log("hello");
    worker_status("Erasing flash");
    const auto lines = stamped_log_lines();
    // The status text is logged too, hence two lines from one log call and one status call. The
    // assertion also guards the read of lines[0].
    ASSERT_EQ(lines.size(), 2u);
    // Anchored at both ends, so nothing may surround the stamp and message: "[12:34:56] hello"
    // matches, "[1:34:56] hello" does not.
    const QRegularExpression stamp("^\\[\\d\\d:\\d\\d:\\d\\d\\] hello$");
    EXPECT_TRUE(stamp.match(QString::fromStdString(lines[0])).hasMatch()) << lines[0];
    EXPECT_TRUE(logged("Erasing flash"));
    // The status line changes on the UI thread, once the posted task has run.
    EXPECT_EQ(ui.text("firmwareStatusLabel"), "Not connected");
    ui.process_events();
    EXPECT_EQ(ui.text("firmwareStatusLabel"), "Erasing flash");
}

// The builders of the cards and notes, on a widget of the test's own.
TEST_F(MainWindow, CardAndWarningNote) {
    QWidget parent;
    QGroupBox* card = add_card(&parent, "Title");
    EXPECT_EQ(card->title(), "Title");
    // An unset property reads as an empty string, so a card built without its style name fails
    // here.
    EXPECT_EQ(card->property(STYLE_PROPERTY).toString(), "Section");
    EXPECT_EQ(card->layout()->contentsMargins(), QMargins(10, 10, 10, 10));
    QLabel* note = add_warning_note(&parent, "Careful");
    EXPECT_EQ(note->text(), "Careful");
    EXPECT_TRUE(note->font().italic());
    EXPECT_EQ(note->font().pointSize(), 9);
    // Wrapping and the width limit work together: a long note grows downwards instead of widening
    // its column beyond 380 pixels.
    EXPECT_TRUE(note->wordWrap());
    EXPECT_EQ(note->maximumWidth(), 380);
}

}  // namespace
}  // namespace q47::test
