// The window never puts wrong data on a compass: what "Save all" refuses before the first frame,
// which values it writes after a force update or an opened settings file, what the GPS file line
// says after a slot write, and what Connect says of a compass that sits in its bootloader.
#include <QDir>
#include <QFile>

#include "app/settings_page.h"
#include "app_fixture.h"
#include "firmware_fixture.h"
#include "gps_fixture.h"

namespace q47::test {
namespace {

using DataAtRisk = AppTest;

const QString NO_RESPONSE_BOX = QString::fromUtf8(
    "Connection failed \u2013 no response from compass\n"
    "If a firmware update failed, switch the compass off and follow the Force upload steps.");
const QString BOOTLOADER_BOX = QStringLiteral(
    "The compass is waiting in its bootloader: tick Force upload and start the update");

void poke_text(sim::CompassModel& model, const std::string& text) {
    for (std::uint16_t i = 0; i < 20; ++i)
        model.poke(static_cast<std::uint16_t>(224 + i),
                   static_cast<std::uint8_t>(i < text.size() ? text[i] : ' '));
}

std::string compass_text(const sim::CompassModel& model) {
    std::string text;
    for (std::uint16_t a = 224; a < 244; ++a) text.push_back(static_cast<char>(model.peek(a)));
    return text;
}

TEST_F(DataAtRisk, StartTextWithoutAByteIsRefusedBeforeAnythingIsWritten) {
    poke_text(*model, "Dive safe");
    connect_to("SIM0");
    ASSERT_EQ(ui.text("startupTextEdit"), "Dive safe");
    ui.click("unitsImperialRadio");  // a setting that would be written before the text
    ui.type("startupTextEdit", QString::fromUtf8("Plong\u00E9e \u20AC"));
    const auto image_before = model->image();
    const std::size_t frames_before = frames();

    ui.click("saveAllButton");
    settle();

    EXPECT_EQ(dialogs->boxes(),
              (std::vector<ShownBox>{
                  {"error", "Error", QString::fromUtf8("Startup text cannot hold '\u20AC'")}}));
    EXPECT_EQ(frames(), frames_before);
    EXPECT_EQ(model->image(), image_before);
    // The tab keeps what was typed, to be mended.
    EXPECT_EQ(ui.text("startupTextEdit"), QString::fromUtf8("Plong\u00E9e \u20AC"));
}

// --- A settings file opened before Connect ---

class OpenedSettingsFile : public AppTest {
  protected:
    OpenedSettingsFile() {
        // The compass: Imperial, salt water, its own text.
        model->poke(0, 2);
        model->poke(54, 2);
        poke_text(*model, "COMPASS");
        const QString path = QDir(dir.path()).filePath(QStringLiteral("shop.q47s"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(
            "# Q47 DPV compass settings\nunits=Metric\nwater_type=Salt\n"
            "startup_text=FROM FILE\n");
        file.close();
        dialogs->file_answers.push_back(path);
        ui.click("openSettingsFileButton");
        EXPECT_EQ(ui.text("startupTextEdit"), "FROM FILE");
        dialogs->clear();
    }

    void connect_answering(bool keep) {
        dialogs->ok_answers.push_back(keep);
        connect_to("SIM0");
        ASSERT_TRUE(ui.shows_connected());
        const auto boxes = dialogs->boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].kind, "yes/no");
        EXPECT_EQ(boxes[0].title, "Settings file");
        EXPECT_EQ(boxes[0].text, SettingsPage::KEEP_FILE_VALUES_QUESTION);
        dialogs->clear();
    }

    QTemporaryDir dir;
};

TEST_F(OpenedSettingsFile, KeptOnConnectTheFilesValuesAreWrittenAgainstTheCompassBytes) {
    connect_answering(true);
    // The compass was read, but the tab still shows the file.
    EXPECT_TRUE(logged("units: raw=2"));
    EXPECT_EQ(shown_setting("units"), "Metric");
    EXPECT_EQ(ui.text("startupTextEdit"), "FROM FILE");
    EXPECT_EQ(ui.text("settingsFileStatusLabel"),
              "Settings file values kept - press Save all to write them to the compass");

    ui.click("saveAllButton");
    settle();
    const auto boxes = dialogs->boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "OK");
    // Compared with the compass's own bytes: its salt water was already there.
    EXPECT_TRUE(boxes[0].text.contains("units: OK")) << boxes[0].text.toStdString();
    EXPECT_TRUE(boxes[0].text.contains("water_type: unchanged")) << boxes[0].text.toStdString();
    EXPECT_EQ(model->peek(0), 1);
    EXPECT_EQ(model->peek(54), 2);
    EXPECT_EQ(compass_text(*model), "FROM FILE           ");
    EXPECT_EQ(ui.text("settingsFileStatusLabel"), "Settings file values written to the compass");

    // Written: the next Connect asks nothing.
    dialogs->clear();
    connect_to("SIM0");
    EXPECT_TRUE(dialogs->boxes().empty());
}

TEST_F(OpenedSettingsFile, DiscardedOnConnectTheTabShowsTheCompassAndSaveAllKeepsIt) {
    connect_answering(false);
    EXPECT_EQ(shown_setting("units"), "Imperial");
    EXPECT_EQ(ui.text("startupTextEdit"), "COMPASS");
    EXPECT_EQ(ui.text("settingsFileStatusLabel"),
              "Settings file values discarded - the tab shows the compass's settings");

    ui.click("saveAllButton");
    settle();
    ASSERT_EQ(dialogs->boxes().size(), 1u);
    EXPECT_EQ(dialogs->boxes()[0].title, "OK");
    EXPECT_EQ(model->peek(0), 2);
    EXPECT_EQ(compass_text(*model), "COMPASS             ");

    dialogs->clear();
    connect_to("SIM0");
    EXPECT_TRUE(dialogs->boxes().empty());
}

// --- Connect to a compass in its bootloader ---

class BootloaderConnect : public FirmwareTest {};

TEST_F(BootloaderConnect, WaitingForItsSyncTheBoxSaysHowToReachIt) {
    model->start_in_bootloader();
    connect_to("SIM0");
    EXPECT_EQ(dialogs->boxes(),
              (std::vector<ShownBox>{{"warning", "Connection failed", NO_RESPONSE_BOX}}));
    EXPECT_FALSE(ui.shows_connected());
}

TEST_F(BootloaderConnect, AfterAFailedRunTheBoxSaysTheCompassWaitsInItsBootloader) {
    connect_to("SIM0");
    select(write_file("update.vff", vff_bytes(image_with_version("02.07"))));
    settle();
    sim::Faults f = model->faults();
    f.nack_write_data[0x08000100] = sim::FAULT_ALWAYS;
    model->set_faults(f);
    dialogs->ok_answers.push_back(true);
    ui.click("startUpdateButton");
    settle();
    ASSERT_EQ(ui.text("firmwareStatusLabel"), "Firmware update failed - use Force upload");
    ASSERT_TRUE(model->bootloader_synchronised());
    model->set_faults({});

    dialogs->clear();
    const std::size_t frames_before = frames();
    connect_to("SIM0");
    EXPECT_EQ(dialogs->boxes(),
              (std::vector<ShownBox>{{"warning", "Connection failed", BOOTLOADER_BOX}}));
    EXPECT_FALSE(ui.shows_connected());
    EXPECT_EQ(ui.text("headerStatusLabel"), "No response from compass");
    // One probe, and no settings read went to the bootloader.
    EXPECT_FALSE(logged("units: raw=None"));
    EXPECT_EQ(frames(), frames_before);
}

// --- After a force update ---

TEST_F(BootloaderConnect, AfterAForceUpdateSaveAllWaitsForAReadOfThisCompass) {
    // A compass read earlier: its bytes must not stand for the one updated next.
    connect_to("SIM0");
    model->start_in_bootloader();
    ui.tick("forceUploadCheck");
    ui.choose("forceModeCombo", "RF/direct (115200)");
    connect_to("SIM0");
    select(write_file("update.vff", vff_bytes(image_with_version("03.01"))));
    settle();
    dialogs->clear();
    dialogs->ok_answers.push_back(true);
    ui.click("startUpdateButton");
    settle();
    ASSERT_EQ(dialogs->boxes().back(), (ShownBox{"info", "Ready", "Upload finished."}));
    // Back to the normal mode: the compass runs its application.
    EXPECT_FALSE(ui.checked("forceUploadCheck"));
    EXPECT_FALSE(ui.enabled("forceModeCombo"));
    // Nothing was read from the compass: the Status card's version is the file's, and says so.
    EXPECT_EQ(ui.text("softwareVersionLabel"), "Q47 DPV software version 03.01");
    EXPECT_EQ(ui.text("softwareVersionSourceLabel"), "Firmware file");

    const auto image_before = model->image();
    const std::size_t frames_before = frames();
    dialogs->clear();
    ui.click("saveAllButton");
    settle();
    EXPECT_EQ(dialogs->boxes(),
              (std::vector<ShownBox>{
                  {"warning", "Warning", "Read the settings from the compass first"}}));
    EXPECT_EQ(frames(), frames_before);
    EXPECT_EQ(model->image(), image_before);

    // The next Connect is a normal one: it reads the compass, and then Save all writes.
    dialogs->clear();
    connect_to("SIM0");
    EXPECT_EQ(ui.text("softwareVersionLabel"), "Q47 DPV software version 03.01");
    EXPECT_EQ(ui.text("softwareVersionSourceLabel"), "Compass firmware");
    ui.click("saveAllButton");
    settle();
    ASSERT_EQ(dialogs->boxes().size(), 1u);
    EXPECT_EQ(dialogs->boxes()[0].title, "OK");
}

// --- A GPS slot written over an opened GPS file ---

using SlotWriteOverAFile = GpsTest;

TEST_F(SlotWriteOverAFile, TheFileLineSaysTheListIsTheCompass) {
    connect_to("SIM0");
    const QString path = path_in_dir("reef spots.q4g");
    write_bytes(path, gps_file_of(sample_image()));
    dialogs->file_answers.push_back(path);
    ui.click("gpsOpenFileButton");
    ASSERT_EQ(ui.text("gpsFileLabel"), "reef spots");

    user_selects(2);
    type_editor("Shark Alley", "-34.6", "19.35");
    dialogs->clear();
    dialogs->ok_answers = {true};
    ui.click("gpsWriteSlotButton");
    settle();

    // The follow-up download replaced the file's list with the compass's.
    EXPECT_EQ(dialogs->boxes().back(),
              (ShownBox{"info", "Done", "Downloading GPS locations done"}));
    const GpsImage compass = compass_gps_area();
    EXPECT_TRUE(
        std::equal(compass.begin(), compass.begin() + GPS_CHECK_INDEX, window_image().begin()));
    EXPECT_NE(window_image(), sample_image());
    EXPECT_EQ(ui.text("gpsFileLabel"), "GPS data downloaded from compass");
    EXPECT_EQ(ui.text("gpsStatusLabel"), "GPS data downloaded from compass");
}

}  // namespace
}  // namespace q47::test
