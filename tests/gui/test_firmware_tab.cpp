// The "Update Firmware" tab: its start state, choosing a firmware file, the force-upload check
// box, and the checks and confirmation before a run; plus the readouts that must stay silent
// while force upload is ticked.
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>

#include "app/bound_widgets.h"
#include "firmware_fixture.h"
#include "sim/sim_port.h"

namespace q47::test {
namespace {

using FirmwareTab = FirmwareTest;

const QString FORCE_QUESTION =
    "Force upload is enabled.\n\nUse this only when the compass has no valid firmware or normal "
    "upload cannot start.\n\nContinue with firmware update?";

TEST_F(FirmwareTab, StartState) {
    EXPECT_EQ(app->firmware.firmware_file_var->get(), "");
    EXPECT_EQ(app->firmware.firmware_file_size_var->get(), "File size   --");
    EXPECT_EQ(app->firmware.firmware_file_version_var->get(), "Firmware version   --.--");
    EXPECT_EQ(app->firmware.compass_firmware_version_var->get(), "Current compass version --.--");
    EXPECT_EQ(app->firmware.firmware_status_var->get(), "Not connected");
    ASSERT_NE(app->firmware.select_firmware_button, nullptr);
    EXPECT_EQ(app->firmware.select_firmware_button->text(), "Select firmware file");
    EXPECT_FALSE(app->firmware.select_firmware_button->isEnabled());
    ASSERT_NE(app->firmware.start_update_button, nullptr);
    EXPECT_EQ(app->firmware.start_update_button->text(), "Start firmware update");
    EXPECT_TRUE(app->firmware.start_update_button->isEnabled());
    ASSERT_NE(app->firmware.force_upload_check, nullptr);
    EXPECT_EQ(app->firmware.force_upload_check->text(), "Force upload");
    EXPECT_FALSE(app->firmware.force_upload_check->isChecked());
    ASSERT_NE(app->firmware.force_mode_combo, nullptr);
    EXPECT_FALSE(app->firmware.force_mode_combo->isEnabled());
    EXPECT_FALSE(app->firmware.force_mode_combo->isEditable());
    EXPECT_EQ(app->firmware.force_mode_combo->choices(),
              (QStringList{"Infrared USB dongle (57600)", "RF/direct (115200)"}));
    EXPECT_EQ(app->firmware.force_mode_combo->currentText(), "Infrared USB dongle (57600)");
    ASSERT_NE(app->firmware.force_upload_warning_label, nullptr);
    EXPECT_EQ(app->firmware.force_upload_warning_label->text(),
              "TIP: Use Force upload only when the compass has no valid firmware or normal "
              "upload cannot start.");
    EXPECT_TRUE(app->firmware.force_upload_warning_label->font().italic());
    for (QProgressBar* bar : {app->firmware.upload_progress, app->firmware.verify_progress}) {
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->value(), 0);
        EXPECT_EQ(bar->minimum(), 0);
        EXPECT_EQ(bar->maximum(), 100);
        EXPECT_EQ(bar->orientation(), Qt::Horizontal);
        EXPECT_EQ(bar->property("q47Style").toString(), "Green");
    }

    // Four cards, top to bottom, on the third tab.
    QStringList titles;
    for (QGroupBox* card : app->firmware_tab->findChildren<QGroupBox*>(Qt::FindDirectChildrenOnly))
        titles << card->title();
    EXPECT_EQ(titles, (QStringList{"Select firmware file", "Upload firmware file",
                                   "Verify firmware", "Miscellaneous"}));
    EXPECT_EQ(app->notebook->tabText(2), "Update Firmware");
    EXPECT_TRUE(app->firmware_tab->isAncestorOf(app->firmware.select_firmware_button));
    // The labels show the displayed values live.
    app->firmware.firmware_status_var->set("Something else");
    bool shown = false;
    for (QLabel* label : app->firmware_tab->findChildren<QLabel*>())
        shown = shown || label->text() == "Something else";
    EXPECT_TRUE(shown);
}

TEST_F(FirmwareTab, SelectingAGoodFileShowsItAndReadsTheCompassVersion) {
    connect_to();
    const Bytes image = image_with_version("02.07");
    const Bytes file = vff_bytes(image);
    const QString path = write_file("new firmware.vff", file);
    app->firmware.firmware_upload_progress_var->set(40);
    app->firmware.firmware_verify_progress_var->set(20);
    model->poke(57, 1);
    model->poke(58, 9);
    const std::size_t frames_before = frames();
    dialogs->clear();

    select(path);

    EXPECT_EQ(dialogs->boxes(), (std::vector<ShownBox>{{"open", "Open update file", ""}}));
    EXPECT_EQ(app->firmware_decoded, image);
    EXPECT_EQ(app->firmware.firmware_file_var->get(), path);
    EXPECT_EQ(app->firmware.firmware_file_size_var->get(),
              QString("File size   %1").arg(file.size()));
    EXPECT_EQ(app->firmware.firmware_file_version_var->get(), "Firmware version   02.07");
    // The Status card shows the file's version until the compass answers.
    EXPECT_EQ(app->header.settings_version_var->get(), "Q47 DPV software version 02.07");
    EXPECT_EQ(app->firmware.firmware_status_var->get(), "Firmware file selected");
    EXPECT_EQ(app->firmware.upload_progress->value(), 0);
    EXPECT_EQ(app->firmware.verify_progress->value(), 0);
    settle();
    EXPECT_GT(frames(), frames_before);
    EXPECT_EQ(app->firmware.compass_firmware_version_var->get(), "Current compass version 01.09");
    EXPECT_EQ(app->header.settings_version_var->get(), "Q47 DPV software version 01.09");
}

TEST_F(FirmwareTab, AFileThatFailsKeepsTheEarlierSelection) {
    connect_to();
    const Bytes image = image_with_version("02.07");
    const QString good = write_file("good.vff", vff_bytes(image));
    select(good);
    settle();
    const QString size_text = app->firmware.firmware_file_size_var->get();

    Bytes foreign = vff_bytes(image_with_version("03.00"));
    foreign[0] = 'v';
    Bytes damaged = vff_bytes(image_with_version("03.00"));
    damaged[26 + 4 * 10 + 3] ^= 0x01;
    const std::vector<std::pair<QString, QString>> cases{
        {write_file("foreign.vff", foreign), "Q47 DPV firmware file is not genuine."},
        {write_file("damaged.vff", damaged), "Q47 DPV firmware file is damaged."},
        {write_file("short.vff", Bytes(29, 'V')), "Firmware file is too short."},
        {write_file("large.vff", Bytes(512001, 0)),
         "File is too large. It must be smaller than 512kB."},
        // Well formed, but erased flash (FF FF FF FF ...) where the vector table belongs.
        {write_file("unstartable.vff", vff_bytes(Bytes(2000, 0xFF))),
         "This firmware file holds no program the compass can start"},
        {dir.path(), dir.path() + " is not a regular file"},
    };
    for (const auto& [path, message] : cases) {
        SCOPED_TRACE(message.toStdString());
        dialogs->clear();
        app->firmware.firmware_status_var->set("Connected – select a firmware file");
        select(path);
        EXPECT_EQ(dialogs->boxes(), (std::vector<ShownBox>{{"open", "Open update file", ""},
                                                           {"error", "Error", message}}));
        EXPECT_EQ(app->firmware_decoded, image);
        EXPECT_EQ(app->firmware.firmware_file_var->get(), good);
        EXPECT_EQ(app->firmware.firmware_file_size_var->get(), size_text);
        EXPECT_EQ(app->firmware.firmware_file_version_var->get(), "Firmware version   02.07");
        EXPECT_EQ(app->firmware.firmware_status_var->get(),
                  QString("Connected – select a firmware file"));
    }

    // A file that cannot be read gives the file system's text.
    dialogs->clear();
    select(QDir(dir.path()).filePath("missing.vff"));
    const auto boxes = dialogs->boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].kind, "error");
    EXPECT_EQ(boxes[1].title, "Error");
    EXPECT_FALSE(boxes[1].text.isEmpty());
    EXPECT_EQ(app->firmware.firmware_file_var->get(), good);
}

TEST_F(FirmwareTab, CancellingTheDialogChangesNothing) {
    connect_to();
    dialogs->clear();
    const std::size_t frames_before = frames();
    app->firmware_select_file();  // the script answers Cancel
    EXPECT_EQ(dialogs->boxes(), (std::vector<ShownBox>{{"open", "Open update file", ""}}));
    EXPECT_EQ(app->firmware.firmware_file_var->get(), "");
    EXPECT_EQ(app->firmware.firmware_file_size_var->get(), "File size   --");
    EXPECT_TRUE(app->firmware_decoded.empty());
    EXPECT_EQ(app->firmware.firmware_status_var->get(),
              QString("Connected – select a firmware file"));
    EXPECT_TRUE(app->workers_idle());
    EXPECT_EQ(frames(), frames_before);
}

TEST_F(FirmwareTab, WithoutAnOpenPortNeitherButtonGoesFurther) {
    // Never connected, and after a Disconnect.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        if (round == 1) {
            connect_to();
            app->disconnect_port();
        }
        dialogs->clear();
        app->firmware_select_file();
        app->start_firmware_update();
        EXPECT_EQ(dialogs->boxes(),
                  (std::vector<ShownBox>{{"warning", "Warning", "Connect to the compass first"},
                                         {"warning", "Warning", "Connect to the compass first"}}));
        EXPECT_TRUE(app->workers_idle());
    }
}

TEST_F(FirmwareTab, ConnectAndDisconnectEnableTheSelectButton) {
    app->header.port_var->set("SIM0");
    app->header.connect_button->click();
    settle();
    EXPECT_TRUE(app->firmware.select_firmware_button->isEnabled());
    app->header.disconnect_button->click();
    EXPECT_FALSE(app->firmware.select_firmware_button->isEnabled());
    // The start button is not tied to the connection.
    EXPECT_TRUE(app->firmware.start_update_button->isEnabled());
}

TEST_F(FirmwareTab, ForceUploadCheckBoxEnablesTheModeBoxAndWarns) {
    app->firmware.force_upload_check->click();
    EXPECT_TRUE(app->firmware.force_upload_var->get());
    EXPECT_TRUE(app->firmware.force_mode_combo->isEnabled());
    EXPECT_FALSE(app->firmware.force_mode_combo->isEditable());
    EXPECT_TRUE(logged("Force upload enabled"));
    const QString instructions =
        "Only check this box if the Q47 DPV is non responsive and use the following steps:\n\n"
        "1) Make sure the Q47 DPV is off for more than 10 minutes\n"
        "2) Check the force upload checkbox\n"
        "3) Activate the Q47 DPV and check for the blinking light\n"
        "4) Select the correct serial port and click Connect\n"
        "5) Select the correct communication form (Infrared or RF)\n"
        "6) Select the correct firmware file in the Update firmware tab\n"
        "7) Click start upload to upload the firmware";
    EXPECT_EQ(dialogs->boxes(), (std::vector<ShownBox>{{"warning", "Warning", instructions}}));
    // Ticking changes no connection.
    EXPECT_EQ(app->link().ser(), nullptr);

    // The mode box sets the mode, and with it the force-upload speed.
    app->firmware.force_mode_combo->activated(1);
    EXPECT_EQ(app->firmware.force_upload_mode_var->get(), "RF/direct (115200)");
    EXPECT_EQ(app->get_force_upload_baudrate(), 115200);

    dialogs->clear();
    app->firmware.force_upload_check->click();
    EXPECT_FALSE(app->firmware.force_upload_var->get());
    EXPECT_FALSE(app->firmware.force_mode_combo->isEnabled());
    EXPECT_TRUE(logged("Force upload disabled"));
    EXPECT_TRUE(dialogs->boxes().empty());
}

TEST_F(FirmwareTab, StartChecksTheFileAndAsksFirst) {
    connect_to();
    dialogs->clear();
    app->start_firmware_update();
    EXPECT_EQ(dialogs->boxes(),
              (std::vector<ShownBox>{{"warning", "Warning", "Select a firmware file first"}}));

    select(write_file("fw.vff", vff_bytes(image_with_version("02.00"))));
    settle();
    // A path of white space only counts as no file.
    const QString path = app->firmware.firmware_file_var->get();
    app->firmware.firmware_file_var->set("   ");
    dialogs->clear();
    app->start_firmware_update();
    EXPECT_EQ(dialogs->boxes(),
              (std::vector<ShownBox>{{"warning", "Warning", "Select a firmware file first"}}));
    app->firmware.firmware_file_var->set(path);

    // Cancel in either confirmation starts nothing and sends nothing.
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force);
        app->firmware.force_upload_var->set(force);
        dialogs->clear();
        const std::size_t written = sim_port()->written().size();
        app->start_firmware_update();
        EXPECT_EQ(dialogs->boxes(),
                  (std::vector<ShownBox>{{"question", "Firmware update",
                                          force ? FORCE_QUESTION : "Update firmware?"}}));
        EXPECT_TRUE(app->workers_idle());
        EXPECT_EQ(sim_port()->written().size(), written);
        EXPECT_EQ(app->firmware.firmware_status_var->get(), "Firmware file selected");
        EXPECT_TRUE(app->firmware.start_update_button->isEnabled());
        EXPECT_TRUE(app->firmware.select_firmware_button->isEnabled());
        EXPECT_TRUE(app->header.connect_button->isEnabled());
        EXPECT_FALSE(app->firmware_run_active());
    }
}

// In force-upload mode the compass may be waiting in its bootloader for the sync byte: neither a
// tab change nor a file selection may send it an application frame first.
TEST_F(FirmwareTab, ReadoutsSendNothingWhileForceUploadIsTicked) {
    const QString path = write_file("fw.vff", vff_bytes(image_with_version("02.00")));
    app->firmware.force_upload_var->set(true);
    connect_to();
    ASSERT_NE(sim_port(), nullptr);
    ASSERT_TRUE(sim_port()->written().empty());
    EXPECT_EQ(app->firmware.firmware_status_var->get(), "Connected in force upload mode @ 57600");

    app->notebook->setCurrentIndex(2);
    app->notebook->setCurrentIndex(0);
    select(path);
    settle();
    poster->release_delayed();
    settle();
    EXPECT_TRUE(sim_port()->written().empty());
    EXPECT_EQ(model->counters().frames, 0u);
    EXPECT_EQ(app->firmware.compass_firmware_version_var->get(), "Current compass version --.--");
    EXPECT_EQ(app->header.settings_version_var->get(), "Q47 DPV software version 02.00");

    // Ticked after a normal connection: the version text stays as it was.
    app->firmware.force_upload_var->set(false);
    connect_to();
    poster->release_delayed();
    settle();
    EXPECT_EQ(app->firmware.compass_firmware_version_var->get(), "Current compass version 01.05");
    app->firmware.force_upload_var->set(true);
    const std::size_t written = sim_port()->written().size();
    app->notebook->setCurrentIndex(2);
    select(path);
    settle();
    EXPECT_EQ(sim_port()->written().size(), written);
    EXPECT_EQ(app->firmware.compass_firmware_version_var->get(), "Current compass version 01.05");
}

}  // namespace
}  // namespace q47::test
