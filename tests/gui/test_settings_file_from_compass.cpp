// "Save settings to file" holds what the compass holds: it waits for a complete read of the
// compass connected now, and a code the settings table has no name for is saved as N/A, with a
// warning, as `q47dpv-cli settings export` saves it.
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>

#include "app_fixture.h"

namespace q47::test {
namespace {

class SettingsFileFromCompass : public AppTest {
  protected:
    // Clicks "Save settings to file" with the name the save dialog would be given.
    void save_to(const QString& name) {
        dialogs->clear();
        dialogs->file_answers.push_back(QDir(dir.path()).filePath(name));
        ui.click("saveSettingsFileButton");
        dialogs->file_answers.clear();
    }
    std::string text_of(const QString& name) const {
        QFile file(QDir(dir.path()).filePath(name));
        if (!file.open(QIODevice::ReadOnly)) return "(missing)";
        return file.readAll().toStdString();
    }

    QTemporaryDir dir;
    const std::vector<ShownBox> refused{
        {"warning", "Warning", "Read the settings from the compass first"}};
};

// Before a read, or after one that got no answers, the tab shows defaults or fallbacks, not what
// a compass holds; a read before the last Connect was of another compass.
TEST_F(SettingsFileFromCompass, SavingWaitsForACompleteReadSinceConnect) {
    save_to("before.q47s");
    EXPECT_EQ(dialogs->boxes(), refused);

    connect_to("SIM0");
    save_to("read.q47s");
    EXPECT_EQ(dialogs->boxes().at(0).kind, "save");
    EXPECT_EQ(ui.text("settingsFileStatusLabel"), "Settings saved to read.q47s");

    set_silent(true);
    // A read of its own, as Connect starts one (no control starts one alone).
    read_settings();
    settle();
    save_to("unanswered.q47s");
    EXPECT_EQ(dialogs->boxes(), refused);

    set_silent(false);
    connect_to("SIM0");
    set_silent(true);
    connect_to("SIM1");  // no answer: the read of SIM0 does not count for it
    save_to("other.q47s");
    EXPECT_EQ(dialogs->boxes(), refused);

    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"read.q47s"});
}

TEST_F(SettingsFileFromCompass, ACodeWithoutANameIsSavedAsNotAvailableWithAWarning) {
    for (auto [address, value] : std::vector<std::pair<std::uint16_t, std::uint8_t>>{
             {2, 1}, {55, 1}, {1, 1}, {54, 1}, {0, 255}, {249, 7}})
        model->poke(address, value);
    connect_to("SIM0");
    EXPECT_TRUE(ui.checked("unitsMetricRadio"));  // the tab shows the fallback

    save_to("odd.q47s");
    EXPECT_EQ(text_of("odd.q47s"),
              "# Q47 DPV compass settings\ncolor=Color 1\nbrightness=100%\nrotation=N/A\n"
              "switch_buttons=No\nunits=N/A\norientation=Horizontal\nmagnetic_declination=0\n"
              "water_type=Fresh\nscreen_layout=Original\nnorth_indicator=Dots\nstartup_text=\n");
    EXPECT_EQ(dialogs->boxes(),
              (std::vector<ShownBox>{
                  {"save", "Save settings to a file", ""},
                  {"warning", "Warning",
                   "rotation: the compass holds code 7, which has no name; the file leaves it "
                   "unchanged\nunits: the compass holds code 255, which has no name; the file "
                   "leaves it unchanged"}}));
    EXPECT_EQ(ui.text("settingsFileStatusLabel"), "Settings saved to odd.q47s");
}

}  // namespace
}  // namespace q47::test
