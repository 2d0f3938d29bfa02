// The window's backups: one before each write (Save all, GPS upload, slot write, firmware update)
// holding what the compass held, a store that cannot keep one stopping the write with nothing
// sent, the list the "Backups..." button opens and its Restore, and the question after a firmware
// update that cleared the compass's data.
#include <QDir>
#include <QFile>
#include <fstream>

#include "backup_fixture.h"
#include "settings/settings_map.h"
#include "sim/sample_gps.h"

namespace q47::test {
namespace {

class WindowBackups : public BackupTest {
  public:
    // The compass before the test: every setting a named value (the brightness its second
    // choice), a start-screen text and the sample GPS locations.
    void prepare_compass() {
        for (const auto& def : single_byte_settings()) {
            const auto texts = offered_texts(def.key);
            if (def.key == DECLINATION_KEY || texts.empty()) continue;
            const std::string& text = texts.back() == "N/A" ? texts.front() : texts.back();
            model->poke(def.address, static_cast<std::uint8_t>(*text_to_code(def, text)));
        }
        sim::load_sample_gps(*model);
        poke_brightness(1);
        model->poke(GPS_START + GPS_CHECK_INDEX, 0x5A);
        const auto text = startup_text_bytes("REEF 12 m");
        for (std::size_t i = 0; i < text.size(); ++i)
            model->poke(static_cast<std::uint16_t>(STARTUP_TEXT_ADDRESS + i), text[i]);
    }
    void poke_brightness(int choice) {
        const SettingDef& def = setting_def("brightness");
        model->poke(def.address, static_cast<std::uint8_t>(
                                     *text_to_code(def, offered_texts("brightness")[choice])));
    }
    QString brightness_text(int choice) const {
        return QString::fromStdString(offered_texts("brightness")[choice]);
    }
    GpsImage compass_gps() const {
        GpsImage image{};
        for (std::size_t i = 0; i < GPS_SIZE; ++i)
            image[i] = model->peek(static_cast<std::uint16_t>(GPS_START + i));
        return image;
    }
    std::size_t writes() const { return model->counters().writes; }

    // A person's way to each write, on a connected compass.
    void save_all_with_other_brightness() {
        ui.choose("brightnessCombo", brightness_text(0));
        ui.click("saveAllButton");
        settle();
    }
    void write_slot_two() {
        ui.click("gpsDownloadButton");
        settle();
        ui.select_row("gpsList", 1);
        ui.type("gpsNameEdit", "Shark Alley");
        dialogs->ok_answers.push_back(true);
        ui.click("gpsWriteSlotButton");
        settle();
    }
    // A GPS file of other locations: the sample's, shifted by one slot.
    void upload_other_locations() {
        const auto area = sim::sample_gps_area();
        const QString path = QString::fromStdString(path_in_folder("other.q4g"));
        std::ofstream out(path.toStdString(), std::ios::binary);
        out.write(reinterpret_cast<const char*>(GPS_HEADER.data()),
                  static_cast<std::streamsize>(GPS_HEADER.size()));
        out.write(reinterpret_cast<const char*>(area.data() + GPS_SLOT_SIZE),
                  static_cast<std::streamsize>(GPS_SIZE - GPS_SLOT_SIZE));
        out.write(reinterpret_cast<const char*>(area.data()), GPS_SLOT_SIZE);
        out.close();
        dialogs->file_answers.push_back(path);
        ui.click("gpsUploadButton");
        settle();
    }
};

TEST_F(WindowBackups, EachWriteKeepsOneBackupOfWhatTheCompassHeld) {
    struct Case {
        const char* operation;
        void (WindowBackups::*write)();
        bool settings, gps;
    };
    const Case cases[] = {
        {"save-all", &WindowBackups::save_all_with_other_brightness, true, false},
        {"gps-upload", &WindowBackups::upload_other_locations, false, true},
        {"gps-write-slot", &WindowBackups::write_slot_two, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        prepare_compass();
        const GpsImage before = compass_gps();
        connect_to();
        use_backup_folder(path_in_folder(QString::fromUtf8(c.operation)));
        const std::size_t writes_before = writes();
        (this->*c.write)();
        ASSERT_GT(writes(), writes_before);  // the write went ahead

        const auto kept = backups();
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0].operation, c.operation);
        EXPECT_EQ(kept[0].port, "SIM0");
        EXPECT_EQ(kept[0].firmware_version, "01.05");
        const LoadedBackup backup = load(kept[0]);
        ASSERT_EQ(backup.settings.has_value(), c.settings);
        ASSERT_EQ(backup.gps.has_value(), c.gps);
        if (c.settings) {
            EXPECT_EQ(backup.settings->at("brightness"), brightness_text(1).toStdString());
        }
        if (c.gps) {
            EXPECT_EQ(*backup.gps, before);  // the check byte the one stored at 896
        }
        EXPECT_TRUE(logged("Backup kept: " + kept[0].path));
        ui.click("disconnectButton");
        dialogs->clear();
    }
}

TEST_F(WindowBackups, ABackupThatCannotBeKeptStopsTheWriteWithNothingSent) {
    // A store whose folder cannot be made: its parent is a file (root ignores file modes).
    {
        std::ofstream(path_in_folder("a-file")) << "x";
    }
    struct Case {
        const char* name;
        void (WindowBackups::*write)();
    };
    const Case cases[] = {
        {"save all", &WindowBackups::save_all_with_other_brightness},
        {"gps upload", &WindowBackups::upload_other_locations},
        {"slot write", &WindowBackups::write_slot_two},
    };
    prepare_compass();
    connect_to();
    use_backup_folder(path_in_folder("a-file") + "/backups");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs->clear();
        const auto before = model->image();
        const std::size_t writes_before = writes();
        (this->*c.write)();
        EXPECT_EQ(writes(), writes_before);
        EXPECT_EQ(model->image(), before);
        bool shown = false;
        for (const ShownBox& box : dialogs->boxes())
            if (box.kind == "error" && box.text.startsWith("Could not keep a backup: "))
                shown = true;
        EXPECT_TRUE(shown);
    }
}

TEST_F(WindowBackups, RestorePutsTheChosenBackupBackAfterNamingWhatChanges) {
    prepare_compass();
    connect_to();
    const auto held = model->image();
    save_all_with_other_brightness();
    upload_other_locations();  // 20 slots move; the check byte stays
    ASSERT_EQ(backups().size(), 2u);
    const BackupInfo settings_backup = backups()[1];  // the older: Save all
    const BackupInfo gps_backup = backups()[0];
    dialogs->clear();

    ui.click("backupsButton");
    EXPECT_TRUE(ui.visible("backupsDialog"));
    const QStringList rows = ui.rows("backupsList");
    ASSERT_EQ(rows.size(), 2);
    EXPECT_TRUE(rows[0].contains("gps-upload")) << rows[0].toStdString();
    EXPECT_TRUE(rows[0].contains("SIM0   01.05   gps")) << rows[0].toStdString();
    EXPECT_TRUE(rows[1].contains("save-all")) << rows[1].toStdString();
    EXPECT_FALSE(ui.enabled("restoreBackupButton"));  // no row chosen
    EXPECT_TRUE(ui.text("backupsFolderLabel").contains(QString::fromStdString(backup_folder())));

    // No answers Yes: nothing is written.
    ui.select_row("backupsList", 0);
    const std::size_t writes_before = writes();
    dialogs->ok_answers = {false};
    ui.click("restoreBackupButton");
    settle();
    EXPECT_EQ(writes(), writes_before);
    ASSERT_FALSE(dialogs->boxes().empty());
    EXPECT_EQ(dialogs->boxes().back(),
              (ShownBox{"yes/no", "Restore backup",
                        QStringLiteral("20 GPS slots differ from the compass. Put back the backup "
                                       "from %1?")
                            .arg(QString::fromStdString(gps_backup.time))}));

    // The GPS backup, then the settings backup: the compass holds what it held before.
    dialogs->clear();
    dialogs->ok_answers = {true};
    ui.click("restoreBackupButton");
    settle();
    EXPECT_EQ(compass_gps(), *load(gps_backup).gps);
    ui.select_row("backupsList", ui.rows("backupsList").size() - 1);  // the oldest: Save all's
    dialogs->ok_answers = {true};
    ui.click("restoreBackupButton");
    settle();
    EXPECT_EQ(model->image(), held);
    bool question = false;
    for (const ShownBox& box : dialogs->boxes())
        if (box.text == QStringLiteral("1 setting differs from the compass. Put back the backup "
                                       "from %1?")
                            .arg(QString::fromStdString(settings_backup.time)))
            question = true;
    EXPECT_TRUE(question);
    EXPECT_EQ(dialogs->boxes().back().kind, "info");
    EXPECT_TRUE(dialogs->boxes().back().text.startsWith("The backup from "));
    EXPECT_EQ(shown_setting("brightness"), QString());  // a combo box, not radios
    EXPECT_EQ(ui.text("brightnessCombo"), brightness_text(1));
    // Each restore kept its own backup first: four now.
    EXPECT_EQ(backups().size(), 4u);
    EXPECT_EQ(backups()[0].operation, "backup-restore");
}

TEST_F(WindowBackups, TheListShowsAnUnreadableBackupAndRestoresOnlyWithACompass) {
    prepare_compass();
    connect_to();
    upload_other_locations();
    ASSERT_EQ(backups().size(), 1u);
    // A backup whose GPS file is damaged.
    {
        std::ofstream(backups()[0].path + "/gps.q4g", std::ios::trunc) << "damaged";
    }
    ui.click("backupsButton");
    const QStringList rows = ui.rows("backupsList");
    ASSERT_EQ(rows.size(), 1);
    EXPECT_TRUE(rows[0].contains("unreadable")) << rows[0].toStdString();
    ui.select_row("backupsList", 0);
    EXPECT_FALSE(ui.enabled("restoreBackupButton"));

    // A readable one: Restore follows the connection.
    upload_other_locations();
    ui.click("backupsButton");
    ui.select_row("backupsList", 0);
    EXPECT_TRUE(ui.enabled("restoreBackupButton"));
    ui.click("disconnectButton");
    settle();
    EXPECT_FALSE(ui.enabled("restoreBackupButton"));
}

TEST_F(WindowBackups, TheButtonIsNamedForEveryone) {
    EXPECT_EQ(ui.text("backupsButton"), "Backups...");
    EXPECT_FALSE(ui.tooltip("backupsButton").isEmpty());
    EXPECT_EQ(ui.find<QWidget>("backupsButton")->accessibleName(), "Backups");
}

}  // namespace
}  // namespace q47::test
