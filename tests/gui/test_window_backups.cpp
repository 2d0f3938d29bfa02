// The window's backups: one before each write (Save all, GPS upload, slot write, firmware update)
// holding what the compass held, a store that cannot keep one stopping the write with nothing
// sent, the list the "Backups..." button opens and its Restore, and the question after a firmware
// update that cleared the compass's data.
#include <QDir>
#include <QFile>
#include <fstream>

#include "backup_fixture.h"
#include "firmware_fixture.h"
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

// The firmware update: a backup before the reset of what the compass held, and after an update
// that cleared the compass's data the question whether to put it back.
class FirmwareBackups : public WindowBackups {
  public:
    // Writes a firmware file of the version and chooses it through "Select firmware file".
    void select_firmware(const char* version) {
        const std::string path = path_in_folder("update.vff");
        {
            const Bytes bytes = vff_bytes(image_with_version(version));
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
        }
        dialogs->file_answers.push_back(QString::fromStdString(path));
        ui.click("selectFirmwareButton");
        settle();
    }
    // Connects to the prepared compass and selects a firmware file; the readouts have finished.
    void connect_and_select() {
        prepare_compass();
        connect_to();
        select_firmware("02.07");
        poster->release_delayed();
        settle();
        dialogs->clear();
    }
    // Confirms "Update firmware?" and then answers the boxes that follow with `answers`.
    void run_update(std::deque<bool> answers = {}) {
        answers.push_front(true);
        dialogs->ok_answers = answers;
        ui.click("startUpdateButton");
        settle();
    }
    bool asked_to_put_back() const {
        for (const ShownBox& box : dialogs->boxes())
            if (box == ShownBox{"yes/no", "Firmware update",
                                "The update changed the compass's settings or GPS locations. "
                                "Put back the ones it held before the update?"})
                return true;
        return false;
    }
    // The compass's settings and GPS area, the bytes a backup keeps.
    std::vector<std::uint8_t> data_bytes() const {
        std::vector<std::uint8_t> bytes;
        for (const auto& def : single_byte_settings()) bytes.push_back(model->peek(def.address));
        for (int i = 0; i < STARTUP_TEXT_LENGTH; ++i)
            bytes.push_back(model->peek(static_cast<std::uint16_t>(STARTUP_TEXT_ADDRESS + i)));
        for (std::size_t i = 0; i < GPS_SIZE; ++i)
            bytes.push_back(model->peek(static_cast<std::uint16_t>(GPS_START + i)));
        return bytes;
    }
};

TEST_F(FirmwareBackups, ANormalUpdateKeepsOneBackupOfWhatTheCompassHeld) {
    connect_and_select();
    const GpsImage gps_before = compass_gps();
    run_update();

    const auto kept = backups();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].operation, "firmware-update");
    EXPECT_EQ(kept[0].port, "SIM0");
    EXPECT_EQ(kept[0].firmware_version, "01.05");
    const LoadedBackup backup = load(kept[0]);
    ASSERT_TRUE(backup.settings.has_value());
    ASSERT_TRUE(backup.gps.has_value());
    EXPECT_EQ(backup.settings->at("brightness"), brightness_text(1).toStdString());
    EXPECT_EQ(backup.settings->at(STARTUP_TEXT_KEY), "REEF 12 m");
    EXPECT_EQ(*backup.gps, gps_before);
    EXPECT_TRUE(logged("Backup kept: " + kept[0].path));
    // The update left the data alone: no question, the run ends as it always did.
    EXPECT_FALSE(asked_to_put_back());
    EXPECT_EQ(dialogs->boxes().back(), (ShownBox{"info", "Ready", "Upload finished."}));
    EXPECT_EQ(ui.text("compassVersionLabel"), "Current compass version 02.07");
}

TEST_F(FirmwareBackups, ABackupThatCannotBeKeptStopsTheUpdateWithNothingSent) {
    struct Case {
        const char* name;
        bool silent;  // else the store's folder cannot be made
        QString message;
    };
    const Case cases[] = {
        {"store that cannot be written", false, QString()},
        {"silent compass", true, "Could not keep a backup: the compass does not answer"},
    };
    {
        std::ofstream(path_in_folder("a-file")) << "x";  // root ignores file modes
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        connect_and_select();
        if (c.silent)
            set_silent(true);
        else
            use_backup_folder(path_in_folder("a-file") + "/backups");
        const auto image_before = model->image();
        const std::size_t writes_before = writes();
        const std::size_t resets_before = model->counters().resets;
        const std::size_t syncs_before = model->bootloader_counters().syncs;
        run_update();

        EXPECT_EQ(writes(), writes_before);
        EXPECT_EQ(model->counters().resets, resets_before);
        EXPECT_EQ(model->bootloader_counters().syncs, syncs_before);
        EXPECT_EQ(model->image(), image_before);
        const auto boxes = dialogs->boxes();
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[1].kind, "error");
        if (c.message.isEmpty())
            EXPECT_TRUE(boxes[1].text.startsWith("Could not keep a backup: "))
                << boxes[1].text.toStdString();
        else
            EXPECT_EQ(boxes[1].text, c.message);
        EXPECT_EQ(ui.text("firmwareStatusLabel"), "Firmware update failed");
        EXPECT_TRUE(ui.enabled("startUpdateButton"));
        set_silent(false);
        ui.click("disconnectButton");
        settle();
        use_backup_folder(path_in_folder("backups"));
    }
}

TEST_F(FirmwareBackups, AnUpdateThatClearedTheDataAsksAndPutsTheBackupBack) {
    for (const bool yes : {true, false}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        use_backup_folder(path_in_folder(yes ? "yes" : "no"));
        connect_and_select();
        const auto held = data_bytes();
        sim::Faults faults = model->faults();
        faults.erase_clears_data = true;
        model->set_faults(faults);
        run_update({yes});
        model->set_faults({});

        EXPECT_TRUE(asked_to_put_back());
        ASSERT_FALSE(backups().empty());
        const BackupInfo firmware_backup = backups().back();  // the oldest
        EXPECT_EQ(firmware_backup.operation, "firmware-update");
        if (yes) {
            EXPECT_EQ(data_bytes(), held);
            EXPECT_EQ(*load(firmware_backup).gps, compass_gps());
            EXPECT_TRUE(logged("Backup restored: " + firmware_backup.id));
            EXPECT_EQ(dialogs->boxes().back().kind, "info");
            EXPECT_TRUE(dialogs->boxes().back().text.startsWith("The backup from "));
            // The restore kept its own backup first.
            EXPECT_EQ(backups().size(), 2u);
        } else {
            EXPECT_NE(data_bytes(), held);
            EXPECT_EQ(compass_gps(), GpsImage{});
            EXPECT_EQ(backups().size(), 1u);
        }
        ui.click("disconnectButton");
        settle();
        dialogs->clear();
    }
}

TEST_F(FirmwareBackups, AForceUpdateKeepsNoBackupAndSaysWhy) {
    model->start_in_bootloader();
    ui.tick("forceUploadCheck");
    connect_to();
    select_firmware("03.01");
    dialogs->clear();
    run_update();

    EXPECT_TRUE(logged("No backup: the compass is in its bootloader"));
    EXPECT_TRUE(backups().empty());
    EXPECT_FALSE(asked_to_put_back());
    EXPECT_EQ(dialogs->boxes().back(), (ShownBox{"info", "Ready", "Upload finished."}));
}

TEST_F(WindowBackups, TheButtonIsNamedForEveryone) {
    EXPECT_EQ(ui.text("backupsButton"), "Backups...");
    EXPECT_FALSE(ui.tooltip("backupsButton").isEmpty());
    EXPECT_EQ(ui.find<QWidget>("backupsButton")->accessibleName(), "Backups");
}

}  // namespace
}  // namespace q47::test
