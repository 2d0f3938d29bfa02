// The "Update Firmware" tab: its start state, choosing a firmware file, the force-upload check
// box, and the checks and confirmation before a run; plus the readouts that must stay silent
// while force upload is ticked.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>

#include "app/bound_widgets.h"
#include "app/connect_first.h"
#include "firmware_fixture.h"
#include "sim/sim_port.h"

namespace q47::test {
namespace {

using FirmwareTab = FirmwareTest;

// The whole text of the confirmation, compared exactly, so its blank lines count too. It is
// expected only with force upload ticked; without it the question is just "Update firmware?".
const QString FORCE_QUESTION =
    "Force upload is enabled.\n\nUse this only when the compass has no valid firmware or normal "
    "upload cannot start.\n\nContinue with firmware update?";

// Pins the page before any connection, file or tick. Later tests rely on these values as the
// unchanged state, for instance the "--.--" placeholders that mean no version is known.
TEST_F(FirmwareTab, StartState) {
    EXPECT_EQ(ui.text("firmwareFileLabel"), "");
    EXPECT_EQ(ui.text("firmwareFileSizeLabel"), "File size   --");
    EXPECT_EQ(ui.text("firmwareFileVersionLabel"), "Firmware version   --.--");
    EXPECT_EQ(ui.text("compassVersionLabel"), "Current compass version --.--");
    EXPECT_EQ(ui.text("firmwareStatusLabel"), "Not connected");
    EXPECT_EQ(ui.text("selectFirmwareButton"), "Select firmware file");
    EXPECT_FALSE(ui.enabled("selectFirmwareButton"));
    EXPECT_EQ(ui.text("startUpdateButton"), "Start firmware update");
    // Enabled even without a port or a file: the preconditions are checked on the click, which
    // then answers with a warning. The select button differs and follows the connection.
    EXPECT_TRUE(ui.enabled("startUpdateButton"));
    EXPECT_EQ(ui.text("forceUploadCheck"), "Force upload");
    EXPECT_FALSE(ui.checked("forceUploadCheck"));
    EXPECT_FALSE(ui.enabled("forceModeCombo"));
    EXPECT_FALSE(ui.find<QComboBox>("forceModeCombo")->isEditable());
    EXPECT_EQ(ui.choices("forceModeCombo"),
              (QStringList{"Infrared USB dongle (57600)", "RF/direct (115200)"}));
    EXPECT_EQ(ui.text("forceModeCombo"), "Infrared USB dongle (57600)");
    EXPECT_EQ(ui.text("forceUploadNoteLabel"),
              "TIP: Use Force upload only when the compass has no valid firmware or normal "
              "upload cannot start.");
    EXPECT_TRUE(ui.find<QLabel>("forceUploadNoteLabel")->font().italic());
    // Both bars must share the range 0 to 100, since progress is given to them as percentages. The
    // ASSERT on the pointer ends the test before a missing bar would be dereferenced.
    for (QProgressBar* bar : {ui.find<QProgressBar>("firmwareUploadProgress"),
                              ui.find<QProgressBar>("firmwareVerifyProgress")}) {
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->value(), 0);
        EXPECT_EQ(bar->minimum(), 0);
        EXPECT_EQ(bar->maximum(), 100);
        EXPECT_EQ(bar->orientation(), Qt::Horizontal);
        EXPECT_EQ(bar->property("q47Style").toString(), "Green");
    }

    // Four cards, top to bottom, on the third tab.
    QStringList titles;
    // Only direct children are taken, so a group box nested inside a card would not add a title.
    // The list is compared in order, so moving a card fails here as well as renaming one.
    for (QGroupBox* card :
         ui.find("firmwarePage")->findChildren<QGroupBox*>(Qt::FindDirectChildrenOnly))
        titles << card->title();
    EXPECT_EQ(titles, (QStringList{"Select firmware file", "Upload firmware file",
                                   "Verify firmware", "Miscellaneous"}));
    EXPECT_EQ(ui.tab_titles().value(2), "Update Firmware");
    ui.select_tab("Update Firmware");
    // The title alone does not prove that the right page opens, so this checks that the page now
    // in front really contains the select button.
    EXPECT_TRUE(ui.find<QTabWidget>("tabs")->currentWidget()->isAncestorOf(
        ui.find("selectFirmwareButton")));
    // The labels show the displayed values live (set directly).
    firmware_page().show_status("Something else");
    // Looks through every label for the text instead of naming one, so the check holds whichever
    // label displays the status.
    bool shown = false;
    for (QLabel* label : ui.find("firmwarePage")->findChildren<QLabel*>())
        shown = shown || label->text() == "Something else";
    EXPECT_TRUE(shown);
}

// Follows one selection through two stages: the values taken from the file appear at once, then
// the compass's answer replaces the version. Each stage has its own checks, split by the settle()
// call.
TEST_F(FirmwareTab, SelectingAGoodFileShowsItAndReadsTheCompassVersion) {
    connect_to();
    const Bytes image = image_with_version("02.07");
    const Bytes file = vff_bytes(image);
    const QString path = write_file("new firmware.vff", file);
    // Bars left from a run (set directly: only a firmware run moves them).
    firmware_page().show_progress(40, 20);
    // These two values come back as the compass version: 1 and 9 are shown as "01.09". They differ
    // from the file's 02.07, so the checks can tell which source a label is showing.
    model->poke(57, 1);
    model->poke(58, 9);
    // Counted after connecting, so the frames of the connection itself cannot pass for the readout
    // that the selection starts.
    const std::size_t frames_before = frames();
    dialogs->clear();

    select(path);

    EXPECT_EQ(dialogs->boxes(), (std::vector<ShownBox>{{"open", "Open update file", ""}}));
    EXPECT_EQ(decoded_firmware(), image);
    EXPECT_EQ(ui.text("firmwareFileLabel"), path);
    // The size shown is that of the file as stored on disk, not of the image decoded from it.
    EXPECT_EQ(ui.text("firmwareFileSizeLabel"), QString("File size   %1").arg(file.size()));
    EXPECT_EQ(ui.text("firmwareFileVersionLabel"), "Firmware version   02.07");
    // The Status card shows the file's version until the compass answers, and says so.
    EXPECT_EQ(ui.text("softwareVersionLabel"), "Q47 DPV software version 02.07");
    EXPECT_EQ(ui.text("softwareVersionSourceLabel"), "Firmware file");
    EXPECT_EQ(ui.text("firmwareStatusLabel"), "Firmware file selected");
    EXPECT_EQ(ui.progress("firmwareUploadProgress"), 0);
    EXPECT_EQ(ui.progress("firmwareVerifyProgress"), 0);
    // Everything above must be checked before this call, because it lets the compass's answer
    // arrive. Afterwards the Status card goes from "02.07" and "Firmware file" to "01.09" and
    // "Compass firmware".
    settle();
    EXPECT_GT(frames(), frames_before);
    EXPECT_EQ(ui.text("compassVersionLabel"), "Current compass version 01.09");
    EXPECT_EQ(ui.text("softwareVersionLabel"), "Q47 DPV software version 01.09");
    EXPECT_EQ(ui.text("softwareVersionSourceLabel"), "Compass firmware");
    // Without a connection there is no version, and nothing to say it is of.
    ui.click("disconnectButton");
    EXPECT_EQ(ui.text("softwareVersionLabel"), "Q47 DPV software version --.--");
    EXPECT_EQ(ui.text("softwareVersionSourceLabel"), "");
}

// A good file is selected first, then each bad one is tried against it. Image, path, size and
// version must all survive, so a file may replace the selection only after passing every check.
TEST_F(FirmwareTab, AFileThatFailsKeepsTheEarlierSelection) {
    connect_to();
    const Bytes image = image_with_version("02.07");
    const QString good = write_file("good.vff", vff_bytes(image));
    select(good);
    settle();
    const QString size_text = ui.text("firmwareFileSizeLabel");

    // The bad files carry version 03.00 while the good one has 02.07, so a version label filled in
    // before the checks are finished would show up as 03.00.
    Bytes foreign = vff_bytes(image_with_version("03.00"));
    foreign[0] = 'v';
    Bytes damaged = vff_bytes(image_with_version("03.00"));
    // Flips a single bit at index 26 + 40 + 3 = 69. The start of the file stays intact, so it is
    // refused as damaged and not as foreign, unlike the case above, which changes the first byte.
    damaged[26 + 4 * 10 + 3] ^= 0x01;
    // Each entry pairs a path with the exact error expected. The 512001-byte file is all zeros,
    // yet the message is about its size, so the length is judged before the content. The last
    // entry is a directory, whose path becomes part of the message.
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
        // The good selection left "Firmware file selected" here. Putting another text in its place
        // for each case shows that a failed selection writes no status at all, neither success nor
        // failure.
        firmware_page().show_status("Connected – select a firmware file");  // directly
        select(path);
        EXPECT_EQ(dialogs->boxes(), (std::vector<ShownBox>{{"open", "Open update file", ""},
                                                           {"error", "Error", message}}));
        EXPECT_EQ(decoded_firmware(), image);
        EXPECT_EQ(ui.text("firmwareFileLabel"), good);
        EXPECT_EQ(ui.text("firmwareFileSizeLabel"), size_text);
        EXPECT_EQ(ui.text("firmwareFileVersionLabel"), "Firmware version   02.07");
        EXPECT_EQ(ui.text("firmwareStatusLabel"), QString("Connected – select a firmware file"));
    }

    // A file that cannot be read gives the file system's text.
    dialogs->clear();
    // The wording depends on the platform, so only the kind, the title and a non-empty text are
    // checked. The ASSERT on the count protects the indexing of the second box, which follows the
    // open dialog.
    select(QDir(dir.path()).filePath("missing.vff"));
    const auto boxes = dialogs->boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].kind, "error");
    EXPECT_EQ(boxes[1].title, "Error");
    EXPECT_FALSE(boxes[1].text.isEmpty());
    EXPECT_EQ(ui.text("firmwareFileLabel"), good);
}

TEST_F(FirmwareTab, CancellingTheDialogChangesNothing) {
    connect_to();
    dialogs->clear();
    const std::size_t frames_before = frames();
    ui.click("selectFirmwareButton");  // the script answers Cancel
    EXPECT_EQ(dialogs->boxes(), (std::vector<ShownBox>{{"open", "Open update file", ""}}));
    EXPECT_EQ(ui.text("firmwareFileLabel"), "");
    EXPECT_EQ(ui.text("firmwareFileSizeLabel"), "File size   --");
    EXPECT_TRUE(decoded_firmware().empty());
    EXPECT_EQ(ui.text("firmwareStatusLabel"), QString("Connected – select a firmware file"));
    // Gives a readout that was wrongly started time to send its frames; comparing the counts
    // straight after the click could miss it.
    settle();
    EXPECT_EQ(frames(), frames_before);
}

// Both ways of having no open port must behave alike: round 0 has never connected, round 1 has
// connected and disconnected again.
TEST_F(FirmwareTab, WithoutAnOpenPortNeitherButtonGoesFurther) {
    // Never connected, and after a Disconnect.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        if (round == 1) {
            connect_to();
            ui.click("disconnectButton");
        }
        dialogs->clear();
        // The select button is disabled, so its own guard is reached directly.
        EXPECT_FALSE(ui.enabled("selectFirmwareButton"));
        // A click on a disabled button does nothing, hence no box. The two warnings expected below
        // come one from the direct call and one from the start button, and no open dialog or
        // question may stand between them.
        ui.click("selectFirmwareButton");
        EXPECT_TRUE(dialogs->boxes().empty());
        firmware_page().firmware_select_file();
        ui.click("startUpdateButton");
        EXPECT_EQ(dialogs->boxes(),
                  (std::vector<ShownBox>{{"warning", "Warning", CONNECT_FIRST_TEXT},
                                         {"warning", "Warning", CONNECT_FIRST_TEXT}}));
        settle();
    }
}

// Drives the port box and the connect button themselves, so the enabling is tested along the path
// a user takes.
TEST_F(FirmwareTab, ConnectAndDisconnectEnableTheSelectButton) {
    ui.choose("portCombo", "SIM0");
    ui.click("connectButton");
    settle();
    EXPECT_TRUE(ui.enabled("selectFirmwareButton"));
    ui.click("disconnectButton");
    EXPECT_FALSE(ui.enabled("selectFirmwareButton"));
    // The start button is not tied to the connection.
    EXPECT_TRUE(ui.enabled("startUpdateButton"));
}

TEST_F(FirmwareTab, ForceUploadCheckBoxEnablesTheModeBoxAndWarns) {
    ui.click("forceUploadCheck");
    EXPECT_TRUE(ui.checked("forceUploadCheck"));
    EXPECT_TRUE(ui.enabled("forceModeCombo"));
    EXPECT_FALSE(ui.find<QComboBox>("forceModeCombo")->isEditable());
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
    // The exact list also shows that ticking gives one warning and asks nothing: the box is
    // already ticked and the mode box enabled, whatever the user does next.
    EXPECT_EQ(dialogs->boxes(), (std::vector<ShownBox>{{"warning", "Warning", instructions}}));
    // Ticking changes no connection.
    EXPECT_TRUE(facility->opened().empty());

    // The mode box sets the mode, and with it the force-upload speed.
    ui.choose("forceModeCombo", "RF/direct (115200)");
    EXPECT_EQ(ui.text("forceModeCombo"), "RF/direct (115200)");
    connect_to();
    EXPECT_EQ(sim_port()->baudrate(), 115200);
    ui.click("disconnectButton");

    // Drops the warning from the ticking, so the empty list below shows that unticking brings up
    // no box of its own.
    dialogs->clear();
    ui.click("forceUploadCheck");
    EXPECT_FALSE(ui.checked("forceUploadCheck"));
    EXPECT_FALSE(ui.enabled("forceModeCombo"));
    EXPECT_TRUE(logged("Force upload disabled"));
    EXPECT_TRUE(dialogs->boxes().empty());
}

// Walks through the checks of the start button in turn: with a port but no file it warns, with a
// file it asks, and Cancel must leave everything as it was. The case without a port has its own
// test.
TEST_F(FirmwareTab, StartChecksTheFileAndAsksFirst) {
    connect_to();
    dialogs->clear();
    ui.click("startUpdateButton");
    EXPECT_EQ(dialogs->boxes(),
              (std::vector<ShownBox>{{"warning", "Warning", "Select a firmware file first"}}));

    select(write_file("fw.vff", vff_bytes(image_with_version("02.00"))));
    settle();
    // A path of white space only counts as no file.
    const QString path = ui.text("firmwareFileLabel");
    firmware_page().show_file_line("   ");  // directly: no dialog gives such a path
    dialogs->clear();
    ui.click("startUpdateButton");
    EXPECT_EQ(dialogs->boxes(),
              (std::vector<ShownBox>{{"warning", "Warning", "Select a firmware file first"}}));
    firmware_page().show_file_line(path);

    // Cancel in either confirmation starts nothing and sends nothing.
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force);
        ui.tick("forceUploadCheck", force);
        // Cleared after the tick, since ticking shows a warning box that would otherwise come
        // before the question in the list.
        dialogs->clear();
        // Counts what was written to the port, not whole frames, so even a lone byte sent after
        // Cancel would be noticed.
        const std::size_t written = sim_port()->written().size();
        ui.click("startUpdateButton");
        EXPECT_EQ(dialogs->boxes(),
                  (std::vector<ShownBox>{{"question", "Firmware update",
                                          force ? FORCE_QUESTION : "Update firmware?"}}));
        settle();
        EXPECT_EQ(sim_port()->written().size(), written);
        EXPECT_EQ(ui.text("firmwareStatusLabel"), "Firmware file selected");
        EXPECT_TRUE(ui.enabled("startUpdateButton"));
        EXPECT_TRUE(ui.enabled("selectFirmwareButton"));
        EXPECT_TRUE(ui.enabled("connectButton"));
        EXPECT_TRUE(ui.enabled("disconnectButton"));  // no run holds the port
    }
}

// In force-upload mode the compass may be waiting in its bootloader for the sync byte: neither a
// tab change nor a file selection may send it an application frame first.
TEST_F(FirmwareTab, ReadoutsSendNothingWhileForceUploadIsTicked) {
    const QString path = write_file("fw.vff", vff_bytes(image_with_version("02.00")));
    // Ticked before connecting, so that the port is opened in force-upload mode and the connection
    // itself sends nothing either.
    ui.tick("forceUploadCheck");
    connect_to();
    ASSERT_NE(sim_port(), nullptr);
    ASSERT_TRUE(sim_port()->written().empty());
    EXPECT_EQ(ui.text("firmwareStatusLabel"), "Connected in force upload mode @ 57600");

    ui.select_tab("Update Firmware");
    ui.select_tab("Compass Settings");
    select(path);
    settle();
    // Work posted with a delay is held back until this call. The settle() before it finishes what
    // is already running, and the one after it finishes what was released, so a postponed readout
    // cannot escape the checks.
    poster->release_delayed();
    settle();
    EXPECT_TRUE(sim_port()->written().empty());
    EXPECT_EQ(model->counters().frames, 0u);
    EXPECT_EQ(ui.text("compassVersionLabel"), "Current compass version --.--");
    // With no answer from the compass, the Status card keeps the version of the selected file,
    // while the compass's own label stays at "--.--".
    EXPECT_EQ(ui.text("softwareVersionLabel"), "Q47 DPV software version 02.00");

    // Ticked after a normal connection: the version text stays as it was.
    ui.tick("forceUploadCheck", false);
    connect_to();
    poster->release_delayed();
    settle();
    EXPECT_EQ(ui.text("compassVersionLabel"), "Current compass version 01.05");
    ui.tick("forceUploadCheck");
    // This connection has already sent its frames, so the count is compared with this starting
    // value and not with zero.
    const std::size_t written = sim_port()->written().size();
    ui.select_tab("Update Firmware");
    select(path);
    settle();
    EXPECT_EQ(sim_port()->written().size(), written);
    EXPECT_EQ(ui.text("compassVersionLabel"), "Current compass version 01.05");
}

}  // namespace
}  // namespace q47::test
