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
        app->settings.settings_file_open_button->click();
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
    app->settings.magnetic_declination_var->set(" -7 ");  // as typed

    const QString path = path_in_dir("shop.q47s");
    dialogs->file_answers.push_back(path);
    app->settings.settings_file_save_button->click();

    EXPECT_EQ(read_text(path),
              "# Q47 DPV compass settings\ncolor=Color 2\nbrightness=80%\nrotation=Normal\n"
              "switch_buttons=No\nunits=Metric\norientation=Auto detect\n"
              "magnetic_declination=-7\nwater_type=Fresh\nscreen_layout=Original\n"
              "north_indicator=Dots\nstartup_text=REEF = 12 m\n");
    EXPECT_EQ(app->settings.settings_file_status_var->get(), "Settings saved to shop.q47s");
    EXPECT_EQ(app->settings.settings_file_status_label->text(), "Settings saved to shop.q47s");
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
        StringVar* var;
        QString text;
        QString message;
    };
    const std::vector<Case> cases = {
        {app->settings.magnetic_declination_var, "200",
         "Magnetic declination must be between -128 and 127"},
        {app->settings.startup_text_var, QString(21, 'x'),
         "Startup text may contain up to 20 characters"},
        {app->settings.startup_text_var, QString::fromUtf8("20 \u20AC"),
         "Startup text character 8364 does not fit in one byte (0-255)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        app->set_defaults();
        dialogs->clear();
        c.var->set(c.text);
        dialogs->file_answers.push_back(path_in_dir("x.q47s"));
        app->settings_save_file();
        EXPECT_EQ(dialogs->boxes(), (std::vector<ShownBox>{{"error", "Error", c.message}}));
        dialogs->file_answers.clear();
    }
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
    EXPECT_EQ(app->settings.settings_file_status_var->get(), "");
}

TEST_F(SettingsFileCard, OpeningFillsTheTabWithoutAByteSentAndSaveAllWritesIt) {
    connect_to("SIM0");                          // a factory compass: zeros
    app->settings.rotation_var->set("Rotated");  // an edit the file leaves alone
    const QString path = path_in_dir("customer.q47s");
    write_text(path,
               "# Q47 DPV compass settings\ncolor=Color 4\nbrightness=N/A\nrotation=N/A\n"
               "magnetic_declination= -3\nstartup_text=HELLO\n");
    const std::size_t frames_before = frames();

    open_file(path);

    EXPECT_EQ(app->settings.screen_color_var->get(), "Color 4");
    EXPECT_EQ(app->settings.color_choice_var->get(), "Color 4");
    EXPECT_EQ(app->settings.brightness_var->get(), "N/A");
    EXPECT_EQ(app->settings.rotation_var->get(), "Rotated");
    EXPECT_EQ(app->settings.magnetic_declination_var->get(), "-3");
    EXPECT_EQ(app->settings.startup_text_var->get(), "HELLO");
    EXPECT_EQ(app->settings.units_var->get(), "Metric");  // not in the file
    EXPECT_EQ(app->settings.settings_file_status_var->get(),
              "Settings file opened - press Save all to write them to the compass");
    EXPECT_EQ(dialogs->boxes(), (std::vector<ShownBox>{{"open", "Open settings file", ""}}));
    EXPECT_EQ(dialogs->file_dialogs.back().first, (FileFilters{{"Q47 settings files", "*.q47s"}}));
    EXPECT_EQ(frames(), frames_before);

    app->header.write_all_button->click();
    settle();
    EXPECT_EQ(model->peek(2), 4);
    EXPECT_EQ(model->peek(55), 0);  // N/A: left as it is
    EXPECT_EQ(model->peek(249), 1);
    EXPECT_EQ(model->peek(56), 0xFD);
    for (std::uint16_t a = 224; a < 244; ++a)
        EXPECT_EQ(model->peek(a), a < 229 ? "HELLO"[a - 224] : ' ') << a;
}

TEST_F(SettingsFileCard, ARefusedFileChangesNothing) {
    app->settings.units_var->set("Imperial");
    const QString path = path_in_dir("bad.q47s");
    write_text(path, "units=Metric\nstartup_text=ok\nunits=Metric\n");
    open_file(path);
    EXPECT_EQ(dialogs->boxes().back(),
              (ShownBox{"error", "Error",
                        "bad.q47s:3: setting 'units' is given twice (first on "
                        "line 1)"}));
    EXPECT_EQ(app->settings.units_var->get(), "Imperial");
    EXPECT_EQ(app->settings.startup_text_var->get(), "");
    EXPECT_EQ(app->settings.settings_file_status_var->get(), "");

    // A cancelled dialog does nothing either.
    dialogs->clear();
    app->settings_open_file();
    EXPECT_EQ(dialogs->boxes(), (std::vector<ShownBox>{{"open", "Open settings file", ""}}));
    EXPECT_EQ(app->settings.units_var->get(), "Imperial");
}

// The read's result would replace what the file put in the tab.
TEST_F(SettingsFileCard, OpeningWhileTheSettingsAreReadWarns) {
    const QString path = path_in_dir("shop.q47s");
    write_text(path, "units=Imperial\n");
    app->header.port_var->set("SIM0");
    app->connect_port();
    open_file(path);
    EXPECT_EQ(dialogs->boxes(),
              (std::vector<ShownBox>{
                  {"warning", "Warning", "Settings are still being read from the compass"}}));
    settle();
    EXPECT_EQ(app->settings.units_var->get(), "Metric");
}

}  // namespace
}  // namespace q47::test
