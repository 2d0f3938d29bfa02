// The "Settings file" card: the settings shown saved as the CLI prints them, a file opened into
// the tab without a byte sent, and "Save all" writing it; files and values that are refused.
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>

#include "app/bound_widgets.h"
#include "app_fixture.h"

namespace q47::test {
namespace {

class SettingsFileCard : public AppTest {
  protected:
    QString path_in_dir(const QString& name) const { return QDir(dir.path()).filePath(name); }

    static std::string read_text(const QString& path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return "(missing)";
        return file.readAll().toStdString();
    }
    static void write_text(const QString& path, const std::string& text) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.data(), static_cast<qint64>(text.size()));
    }
    void open_file(const QString& path) {
        dialogs->file_answers.push_back(path);
        ui.click("openSettingsFileButton");
    }

    QTemporaryDir dir;
};

TEST_F(SettingsFileCard, SavesTheSettingsShownAsTheCommandLinePrintsThem) {
    model->poke(0, 1);   // units and water type with named codes: a 0 has no name and is saved
    model->poke(54, 1);  // as N/A (test_settings_file_from_compass.cpp)
    model->poke(2, 2);
    model->poke(55, 2);
    model->poke(1, 4);
    for (std::size_t i = 0; i < 11; ++i) model->poke(224 + i, "REEF = 12 m"[i]);
    connect_to("SIM0");
    const std::size_t frames_after_read = frames();
    ui.type("declinationEdit", " -7 ");  // as typed

    const QString path = path_in_dir("shop.q47s");
    dialogs->file_answers.push_back(path);
    ui.click("saveSettingsFileButton");

    EXPECT_EQ(read_text(path),
              "# Q47 DPV compass settings\ncolor=Color 2\nbrightness=80%\nrotation=Normal\n"
              "switch_buttons=No\nunits=Metric\norientation=Auto detect\n"
              "magnetic_declination=-7\nwater_type=Fresh\nscreen_layout=Original\n"
              "north_indicator=Dots\nstartup_text=REEF = 12 m\n");
    EXPECT_EQ(ui.text("settingsFileStatusLabel"), "Settings saved to shop.q47s");
    EXPECT_EQ(dialogs->boxes(), (std::vector<ShownBox>{{"save", "Save settings to a file", ""}}));
    ASSERT_EQ(dialogs->file_dialogs.size(), 1u);
    EXPECT_EQ(dialogs->file_dialogs[0].first, (FileFilters{{"Q47 settings files", "*.q47s"}}));
    EXPECT_EQ(dialogs->file_dialogs[0].second, ".q47s");
    EXPECT_EQ(frames(), frames_after_read);  // the compass is not asked
}

// What "Save all" would refuse, and a start text no file can carry to a compass, are refused
// before a file name is asked for.
TEST_F(SettingsFileCard, SavingRefusesWhatCouldNotBeWritten) {
    struct Case {
        QString field;
        QString text;
        QString message;
        QString shown_before;  // what the field shows at start-up, typed back after the case
    };
    const std::vector<Case> cases = {
        {"declinationEdit", "200", "Magnetic declination must be between -128 and 127", "0"},
        {"startupTextEdit", QString(21, 'x'), "Startup text may contain up to 20 characters", ""},
        {"startupTextEdit", QString::fromUtf8("20 \u20AC"),
         "Startup text cannot hold '\xE2\x82\xAC'", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        dialogs->clear();
        ui.type(c.field, c.text);
        dialogs->file_answers.push_back(path_in_dir("x.q47s"));
        ui.click("saveSettingsFileButton");
        EXPECT_EQ(dialogs->boxes(), (std::vector<ShownBox>{{"error", "Error", c.message}}));
        dialogs->file_answers.clear();
        ui.type(c.field, c.shown_before);
    }
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
    EXPECT_EQ(ui.text("settingsFileStatusLabel"), "");
}

TEST_F(SettingsFileCard, OpeningFillsTheTabWithoutAByteSentAndSaveAllWritesIt) {
    connect_to("SIM0");                // a factory compass: zeros
    ui.click("rotationRotatedRadio");  // an edit the file leaves alone
    const QString path = path_in_dir("customer.q47s");
    write_text(path,
               "# Q47 DPV compass settings\ncolor=Color 4\nbrightness=N/A\nrotation=N/A\n"
               "magnetic_declination= -3\nstartup_text=HELLO\n");
    const std::size_t frames_before = frames();

    open_file(path);

    EXPECT_EQ(shown_setting("color"), "Color 4");
    EXPECT_EQ(ui.text("brightnessCombo"), "N/A");
    EXPECT_EQ(shown_setting("rotation"), "Rotated");
    EXPECT_EQ(ui.text("declinationEdit"), "-3");
    EXPECT_EQ(ui.text("startupTextEdit"), "HELLO");
    EXPECT_EQ(shown_setting("units"), "Metric");  // not in the file
    EXPECT_EQ(ui.text("settingsFileStatusLabel"),
              "Settings file opened - press Save all to write them to the compass");
    EXPECT_EQ(dialogs->boxes(), (std::vector<ShownBox>{{"open", "Open settings file", ""}}));
    EXPECT_EQ(dialogs->file_dialogs.back().first, (FileFilters{{"Q47 settings files", "*.q47s"}}));
    EXPECT_EQ(frames(), frames_before);

    ui.click("saveAllButton");
    settle();
    EXPECT_EQ(model->peek(2), 4);
    EXPECT_EQ(model->peek(55), 0);  // N/A: left as it is
    EXPECT_EQ(model->peek(249), 1);
    EXPECT_EQ(model->peek(56), 0xFD);
    for (std::uint16_t a = 224; a < 244; ++a)
        EXPECT_EQ(model->peek(a), a < 229 ? "HELLO"[a - 224] : ' ') << a;
}

TEST_F(SettingsFileCard, ARefusedFileChangesNothing) {
    ui.click("unitsImperialRadio");
    const QString path = path_in_dir("bad.q47s");
    write_text(path, "units=Metric\nstartup_text=ok\nunits=Metric\n");
    open_file(path);
    EXPECT_EQ(dialogs->boxes().back(),
              (ShownBox{"error", "Error",
                        "bad.q47s:3: setting 'units' is given twice (first on "
                        "line 1)"}));
    EXPECT_EQ(shown_setting("units"), "Imperial");
    EXPECT_EQ(ui.text("startupTextEdit"), "");
    EXPECT_EQ(ui.text("settingsFileStatusLabel"), "");

    // A cancelled dialog does nothing either.
    dialogs->clear();
    ui.click("openSettingsFileButton");
    EXPECT_EQ(dialogs->boxes(), (std::vector<ShownBox>{{"open", "Open settings file", ""}}));
    EXPECT_EQ(shown_setting("units"), "Imperial");
}

TEST_F(SettingsFileCard, ARefusedBinaryFileQuotesAShortPrintableExcerpt) {
    // A picture or other binary chosen by mistake: the box quotes the start of the bad line or
    // value, cut to 60 characters, with what a terminal could obey shown as '?'.
    std::string noise;
    std::uint32_t seed = 47;
    while (noise.size() < 4000) {
        seed = seed * 1103515245u + 12345u;
        const char c = static_cast<char>((seed >> 16) & 0xFF);
        if (c != '\n') noise += c;
    }
    struct Case {
        std::string file;
        std::string starts;  // the box's text begins so
    };
    const std::vector<Case> cases = {
        {std::string("\x1b[2J\x01\0", 6) + std::string(100, 'x'),
         "bin.q47s:1: expected key=text, got '?[2J??" + std::string(54, 'x') + "...'"},
        {"\xff\xfe" + std::string(70, 'k') + "=1\n",
         "bin.q47s:1: unknown setting '??" + std::string(58, 'k') + "...' (known: "},
        {"brightness=" + std::string(200, '\x80') + "\n",
         "bin.q47s:1: brightness does not offer '" + std::string(60, '?') + "...' (choices: "},
        {noise, "bin.q47s:1: "},
    };
    const QString path = path_in_dir("bin.q47s");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.starts);
        dialogs->clear();
        write_text(path, c.file);
        open_file(path);
        ASSERT_EQ(dialogs->boxes().size(), 2u);
        const QString text = dialogs->boxes().back().text;
        EXPECT_EQ(dialogs->boxes().back().kind, "error");
        EXPECT_TRUE(text.startsWith(QString::fromStdString(c.starts))) << text.toStdString();
        EXPECT_LE(text.size(), 400) << text.toStdString();
        EXPECT_FALSE(text.contains('\n'));
        for (const QChar ch : text) EXPECT_TRUE(ch.isPrint()) << int(ch.unicode());
    }
    EXPECT_EQ(ui.text("settingsFileStatusLabel"), "");
}

// The read's result would replace what the file put in the tab.
TEST_F(SettingsFileCard, OpeningWhileTheSettingsAreReadWarns) {
    const QString path = path_in_dir("shop.q47s");
    write_text(path, "units=Imperial\n");
    ui.choose("portCombo", "SIM0");
    ui.click("connectButton");
    open_file(path);
    EXPECT_EQ(dialogs->boxes(),
              (std::vector<ShownBox>{
                  {"warning", "Warning", "Settings are still being read from the compass"}}));
    settle();
    EXPECT_EQ(shown_setting("units"), "Metric");
}

}  // namespace
}  // namespace q47::test
