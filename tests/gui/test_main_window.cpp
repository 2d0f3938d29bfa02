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
#include "app/connection_dot.h"
#include "app/picture_decode.h"
#include "app/styles.h"
#include "app_fixture.h"
#include "resources/hero_image.h"

namespace q47::test {
namespace {

using MainWindow = AppTest;

TEST_F(MainWindow, TitleSizesAndTabsInOrder) {
    EXPECT_EQ(window->windowTitle(), "Q47 DPV Desktop App");
    EXPECT_EQ(window->size(), QSize(1320, 940));
    EXPECT_EQ(window->minimumSize(), QSize(1180, 860));
    ASSERT_EQ(app->notebook->count(), 3);
    EXPECT_EQ(app->notebook->tabText(0), "Compass Settings");
    EXPECT_EQ(app->notebook->tabText(1), "GPS Locations");
    EXPECT_EQ(app->notebook->tabText(2), "Update Firmware");
    EXPECT_EQ(app->header.connect_button->text(), "Connect");
    EXPECT_EQ(app->header.disconnect_button->text(), "Disconnect");
    EXPECT_EQ(app->header.write_all_button->text(), "Save all");
    EXPECT_EQ(app->header.refresh_ports_button->text(), "Refresh serial port list");
    EXPECT_EQ(app->header.subtitle_label->text(),
              "Desktop utility for settings, GPS locations, and firmware management");
}

TEST_F(MainWindow, StartsWithTheFirstValuesAndNothingSent) {
    EXPECT_EQ(app->header.connected_info_var->get(), "Not connected");
    EXPECT_EQ(app->header.header_status_label->text(), "Not connected");
    EXPECT_FALSE(app->header.connection_dot->connected());
    EXPECT_EQ(app->header.connection_dot->color(), QColor("#64748b"));
    EXPECT_EQ(app->firmware.firmware_status_var->get(), "Not connected");
    EXPECT_EQ(app->firmware.compass_firmware_version_var->get(), "Current compass version --.--");
    EXPECT_EQ(app->header.settings_version_var->get(), "Q47 DPV software version --.--");
    EXPECT_EQ(app->header.status_label->text(), "Q47 DPV software version --.--");
    EXPECT_EQ(app->firmware.firmware_file_size_var->get(), "File size   --");
    EXPECT_EQ(app->firmware.firmware_file_version_var->get(), "Firmware version   --.--");
    EXPECT_EQ(app->gps.gps_status_var->get(), "No GPS data loaded");
    EXPECT_FALSE(app->firmware.force_upload_var->get());
    EXPECT_EQ(app->firmware.force_upload_mode_var->get(), "Infrared USB dongle (57600)");
    EXPECT_EQ(app->gps_data, GpsImage{});
    EXPECT_FALSE(app->selected_gps_index.has_value());
    EXPECT_EQ(app->link().ser(), nullptr);
    EXPECT_FALSE(app->link().connected_port_name().has_value());
    EXPECT_TRUE(app->log_messages().empty());
    EXPECT_EQ(app->header.port_var->get(), "SIM0");  // the port list was filled at start
    EXPECT_EQ(frames(), 0u);
}

TEST_F(MainWindow, TheLogoIsTheProgramsNameInText) {
    EXPECT_EQ(app->header.logo_label->text(), "Q47 DPV");
    EXPECT_TRUE(app->header.logo_label->pixmap().isNull());
    EXPECT_EQ(app->header.logo_label->font(), Q47App::ui_font_semibold(28));
    EXPECT_TRUE(app->header.logo_label->styleSheet().contains("#8fbff0"));
}

TEST_F(MainWindow, HeroPictureIsShownAtItsOwnSize) {
    EXPECT_EQ(app->header.hero_label->pixmap().size(), QSize(238, 403));
    EXPECT_TRUE(app->header.hero_label->pixmap().hasAlphaChannel());
}

// The picture is decoded without the toolkit's image reader: it must give that reader's pixels.
TEST_F(MainWindow, HeroDecodeGivesTheToolkitReadersPixels) {
    const QImage expected = QImage::fromData(QByteArray::fromBase64(HERO_IMAGE_BASE64), "PNG")
                                .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    ASSERT_FALSE(expected.isNull());
    const DecodedPicture decoded = decode_png_base64(HERO_IMAGE_BASE64);
    EXPECT_EQ(decoded.image, expected);
    EXPECT_EQ(decoded.image.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(app->header.hero_label->pixmap().toImage().convertToFormat(expected.format()),
              expected);
}

TEST_F(MainWindow, UndecodableHeroPictureReportsOnStdoutAndShowsText) {
    // A PNG cut off in its pixel data.
    const QByteArray cut = QByteArray::fromBase64(HERO_IMAGE_BASE64).left(20000).toBase64();
    for (const char* bad : {"@@@ not base64 @@@", "aGVsbG8gd29ybGQ=", cut.constData()}) {
        testing::internal::CaptureStdout();
        app->update_hero_image(bad);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.rfind("Image load error: ", 0), 0u) << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
        EXPECT_GT(out.size(), std::string("Image load error: \n").size());
        EXPECT_EQ(app->header.hero_label->text(), "Hero image unavailable");
        EXPECT_TRUE(app->header.hero_label->pixmap().isNull());
        EXPECT_EQ(app->header.hero_label->font(), Q47App::ui_font(14, QFont::Bold));
    }
}

TEST_F(MainWindow, RightColumnHasTheVisualAndStatusCards) {
    auto* visual = qobject_cast<QGroupBox*>(app->header.hero_label->parentWidget());
    auto* status = qobject_cast<QGroupBox*>(app->header.status_label->parentWidget());
    ASSERT_TRUE(visual && status);
    EXPECT_EQ(visual->title(), "Visual");
    EXPECT_EQ(status->title(), "Status");
    app->header.settings_version_var->set("Q47 DPV software version 01.05");
    EXPECT_EQ(app->header.status_label->text(), "Q47 DPV software version 01.05");
}

TEST(Fonts, FamilyAndWeightFollowTheOperatingSystem) {
    EXPECT_EQ(ui_font_for("Darwin", 10, std::nullopt, false).family(), "Helvetica");
    EXPECT_EQ(ui_font_for("Windows", 10, std::nullopt, false).family(), "Segoe UI");
    const QFont note = ui_font_for("Linux", 9, std::nullopt, true);
    EXPECT_EQ(note.pointSize(), 9);
    EXPECT_TRUE(note.italic());
    EXPECT_EQ(ui_font_for("Linux", 14, QFont::Bold, false).weight(), QFont::Bold);

    const QFont mac = ui_font_semibold_for("Darwin", 28);
    EXPECT_EQ(mac.family(), "Helvetica");
    EXPECT_EQ(mac.weight(), QFont::Bold);
    const QFont other = ui_font_semibold_for("Windows", 10);
    EXPECT_EQ(other.family(), "Segoe UI Semibold");
    EXPECT_EQ(other.weight(), QFont::DemiBold);  // the same face where the family exists
    EXPECT_EQ(other.pointSize(), 10);
}

TEST_F(MainWindow, ForceUploadSpeedComesFromTheModeText) {
    EXPECT_EQ(app->get_force_upload_baudrate(), 57600);
    app->firmware.force_upload_mode_var->set("RF/direct (115200)");
    EXPECT_EQ(app->get_force_upload_baudrate(), 115200);
    app->firmware.force_upload_mode_var->set("rf/direct (115200)");
    EXPECT_EQ(app->get_force_upload_baudrate(), 57600);
}

TEST_F(MainWindow, LogLinesCarryATimeStampAndStatusIsPosted) {
    app->log("hello");
    app->update_status("Erasing flash");
    const auto lines = app->log_messages();
    ASSERT_EQ(lines.size(), 2u);
    const QRegularExpression stamp("^\\[\\d\\d:\\d\\d:\\d\\d\\] hello$");
    EXPECT_TRUE(stamp.match(QString::fromStdString(lines[0])).hasMatch()) << lines[0];
    EXPECT_TRUE(logged("Erasing flash"));
    // The status line changes on the UI thread, once the posted task has run.
    EXPECT_EQ(app->firmware.firmware_status_var->get(), "Not connected");
    QCoreApplication::processEvents();
    EXPECT_EQ(app->firmware.firmware_status_var->get(), "Erasing flash");
}

TEST_F(MainWindow, CardAndWarningNote) {
    QWidget parent;
    QGroupBox* card = app->add_card(&parent, "Title");
    EXPECT_EQ(card->title(), "Title");
    EXPECT_EQ(card->property(STYLE_PROPERTY).toString(), "Section");
    EXPECT_EQ(card->layout()->contentsMargins(), QMargins(10, 10, 10, 10));
    QLabel* note = app->add_warning_note(&parent, "Careful");
    EXPECT_EQ(note->text(), "Careful");
    EXPECT_TRUE(note->font().italic());
    EXPECT_EQ(note->font().pointSize(), 9);
    EXPECT_TRUE(note->wordWrap());
    EXPECT_EQ(note->maximumWidth(), 380);
}

}  // namespace
}  // namespace q47::test
