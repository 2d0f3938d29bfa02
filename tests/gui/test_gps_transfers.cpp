// The GPS transfers as the window runs them against the virtual compass in virtual time: the
// download, the upload of a GPS file and the write of one slot, with their boxes, status texts,
// log lines, the order in which they appear, and what reached the compass.
#include <QProgressBar>
#include <QPushButton>

#include "app/connect_first.h"
#include "gps_fixture.h"
#include "link/bytes.h"
#include "sim/sample_gps.h"

namespace q47::test {
namespace {

class GpsTransfers : public GpsTest {
  protected:
    GpsTransfers() { sim::load_sample_gps(*model); }

    void set_faults(const std::function<void(sim::Faults&)>& change) {
        sim::Faults faults = model->faults();
        change(faults);
        model->set_faults(faults);
    }

    // Replies in 20-byte pieces: single-byte exchanges still work, but the 645-byte dump reply
    // cannot arrive within the download's 3 s, so the download is refused.
    void refuse_downloads() {
        set_faults([](sim::Faults& f) { f.split_reply_at = 20; });
    }

    QString write_sample_file(const QString& name = "reef spots.q4g") {
        const QString path = path_in_dir(name);
        write_bytes(path, gps_file_of(sample_image()));
        return path;
    }

    std::size_t writes() const { return model->counters().writes; }
};

TEST_F(GpsTransfers, DownloadWithoutAPortWarnsAndSendsNothing) {
    ui.click("gpsDownloadButton");
    settle();
    EXPECT_EQ(dialogs->boxes(),
              (std::vector<ShownBox>{{"warning", "Warning", CONNECT_FIRST_TEXT}}));
    EXPECT_EQ(frames(), 0u);
}

TEST_F(GpsTransfers, DownloadFillsTheListBeforeItsBox) {
    connect_to();
    dialogs->clear();
    QString status_at_box, row_at_box;
    dialogs->on_box = [&](const ShownBox&) {
        status_at_box = ui.text("gpsStatusLabel");
        row_at_box = ui.rows("gpsList").value(0);
    };
    ui.click("gpsDownloadButton");
    settle();

    EXPECT_EQ(window_image(), sample_image());
    QStringList expected;
    for (std::size_t k = 0; k < sim::sample_gps_locations().size(); ++k)
        expected << QStringLiteral("%1 %2")
                        .arg(k + 1, 2, 10, QChar('0'))
                        .arg(sim::sample_gps_locations()[k].name);
    EXPECT_EQ(rows(), expected);
    EXPECT_EQ(ui.text("gpsStatusLabel"), "GPS data downloaded from compass");
    EXPECT_EQ(dialogs->boxes(),
              (std::vector<ShownBox>{{"info", "Done", "Downloading GPS locations done"}}));
    EXPECT_EQ(status_at_box, "GPS data downloaded from compass");
    EXPECT_EQ(row_at_box, "01 Blue Hole Dahab");
    EXPECT_TRUE(logged("GPS download raw bytes received: 645"));
    // The download leaves the editor and the upload progress alone.
    EXPECT_EQ(editor(), (QStringList{"", "", "", ""}));
    EXPECT_EQ(ui.progress("gpsUploadProgress"), 0);
}

TEST_F(GpsTransfers, RefusedDownloadShowsTheErrorThenLogsIt) {
    connect_to();
    show_image(GpsImage{});
    dialogs->clear();
    bool logged_before_box = true;
    dialogs->on_box = [&](const ShownBox&) {
        logged_before_box = logged("GPS download error: Compass not responding");
    };
    refuse_downloads();
    ui.click("gpsDownloadButton");
    settle();

    EXPECT_EQ(dialogs->boxes(),
              (std::vector<ShownBox>{{"error", "Error", "Compass not responding"}}));
    EXPECT_FALSE(logged_before_box);
    EXPECT_TRUE(logged("GPS download error: Compass not responding"));
    EXPECT_EQ(window_image(), GpsImage{});
    EXPECT_EQ(rows()[0], "01 ");
    EXPECT_EQ(ui.text("gpsStatusLabel"), "No GPS data loaded");
}

TEST_F(GpsTransfers, UploadWritesTheFileAndReportsItsProgress) {
    connect_to();
    upload_gps_file();  // an earlier upload leaves its bar full
    ASSERT_EQ(ui.progress("gpsUploadProgress"), 100);
    model->set_image({});  // a compass with an empty GPS area; settings do not matter here
    const std::size_t writes_before = writes();
    const QString path = write_sample_file();
    dialogs->clear();
    statuses.clear();
    dialogs->file_answers.push_back(path);
    std::vector<int> progress;
    std::vector<bool> enabled_while_uploading;
    QObject::connect(ui.find<QProgressBar>("gpsUploadProgress"), &QProgressBar::valueChanged,
                     [&](int value) { progress.push_back(value); });
    QObject::connect(&page(), &GpsPage::status_changed, &page(), [&](const QString& text) {
        if (text.startsWith("Uploading"))
            enabled_while_uploading.push_back(ui.enabled("gpsUploadButton"));
    });
    ui.click("gpsUploadButton");
    settle();

    EXPECT_EQ(compass_gps_area(), sample_image());
    EXPECT_EQ(window_image(), sample_image());
    EXPECT_EQ(rows()[1], "02 SS Thistlegorm");

    // Only the bytes that differ from the empty compass are written, and they are the total:
    // the status steps 0/{total}, then done = 1, every multiple of 32, and the total.
    std::size_t total = 0;
    for (std::uint8_t b : sample_image()) total += b != 0;
    ASSERT_GT(total, 600u);
    ASSERT_LT(total, 641u);
    EXPECT_EQ(writes() - writes_before, total);
    const QString uploading = QStringLiteral("Uploading GPS file to compass... %1/%2");
    std::vector<QString> expected_statuses{uploading.arg(0).arg(total)};
    std::vector<int> expected_progress{0};
    std::vector<std::size_t> steps{1};
    for (std::size_t done = 32; done < total; done += 32) steps.push_back(done);
    steps.push_back(total);
    for (std::size_t done : steps) {
        expected_statuses.push_back(uploading.arg(done).arg(total));
        const int percent = static_cast<int>(done * 100 / total);
        if (percent != expected_progress.back()) expected_progress.push_back(percent);
    }
    expected_statuses.push_back("GPS file uploaded to compass");
    // Between the first and the last byte each status also says about how long the rest takes
    // at the pace so far: it counts down to the end.
    ASSERT_EQ(statuses.size(), expected_statuses.size());
    long previous_left = -1;
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        SCOPED_TRACE(statuses[i].toStdString());
        const QString left = QStringLiteral(", about ");
        const qsizetype at = statuses[i].indexOf(left);
        const bool between = i > 0 && i + 2 < statuses.size();
        ASSERT_EQ(at >= 0, between);
        EXPECT_EQ(statuses[i].left(at >= 0 ? at : statuses[i].size()), expected_statuses[i]);
        if (!between) continue;
        ASSERT_TRUE(statuses[i].endsWith(QStringLiteral(" s left")));
        const long seconds = statuses[i].mid(at + left.size()).section(' ', 0, 0).toLong();
        if (previous_left >= 0) {
            EXPECT_LE(seconds, previous_left);
        }
        previous_left = seconds;
    }
    // 635 fast writes of about 0.1 s: the first estimate is about a minute.
    EXPECT_NEAR(statuses[1].section("about ", 1).section(' ', 0, 0).toDouble(), 66, 6);
    EXPECT_EQ(progress, expected_progress);
    EXPECT_EQ(ui.progress("gpsUploadProgress"), 100);

    EXPECT_EQ(enabled_while_uploading, std::vector<bool>(steps.size() + 1, false));
    EXPECT_TRUE(ui.enabled("gpsUploadButton"));
    EXPECT_EQ(ui.text("gpsFileLabel"), "reef spots");
    EXPECT_EQ(dialogs->boxes(),
              (std::vector<ShownBox>{{"open", "Open GPS location file", ""},
                                     {"info", "Done", "Uploading GPS locations done"}}));
    EXPECT_EQ(dialogs->file_dialogs.back().first, (FileFilters{{"Q47 DPV GPS file", "*.q4g"}}));
    EXPECT_TRUE(logged("GPS upload started: " + std::to_string(total) + " bytes from " +
                       path.toStdString()));
    EXPECT_TRUE(logged("GPS upload finished"));
}

TEST_F(GpsTransfers, UploadOfTheFileTheCompassHoldsWritesNothing) {
    connect_to();
    const QString path = write_sample_file();
    dialogs->clear();
    dialogs->file_answers.push_back(path);
    statuses.clear();
    ui.click("gpsUploadButton");
    settle();

    EXPECT_EQ(writes(), 0u);
    EXPECT_EQ(statuses, (std::vector<QString>{"Uploading GPS file to compass... 0/0",
                                              "GPS file uploaded to compass"}));
    EXPECT_EQ(ui.progress("gpsUploadProgress"), 100);
    EXPECT_EQ(dialogs->boxes().back(), (ShownBox{"info", "Done", "Uploading GPS locations done"}));
    EXPECT_TRUE(logged("GPS upload: the compass already holds this file"));
    EXPECT_EQ(window_image(), sample_image());
    EXPECT_EQ(ui.text("gpsFileLabel"), "reef spots");
}

TEST_F(GpsTransfers, UploadWhoseVerifyFindsAByteStillWrongFails) {
    connect_to();
    model->set_image({});
    set_faults([](sim::Faults& f) { f.store_wrong[0x0150] = sim::FAULT_ALWAYS; });
    const QString path = write_sample_file();
    dialogs->clear();
    dialogs->file_answers.push_back(path);
    ui.click("gpsUploadButton");
    settle();

    // Bytes were written before the verify found the wrong one: the box says what that means.
    EXPECT_EQ(dialogs->boxes().back(),
              (ShownBox{"error", "Error",
                        "GPS upload verify failed at 0x0150\n\nThe compass now holds part of "
                        "the new GPS data." +
                            GpsPage::UPLOAD_AGAIN_STEP}));
    EXPECT_TRUE(logged("GPS upload error: GPS upload verify failed at 0x0150"));
    EXPECT_EQ(ui.text("gpsStatusLabel"), "GPS upload failed");
    EXPECT_EQ(ui.progress("gpsUploadProgress"), 0);
    EXPECT_TRUE(ui.enabled("gpsUploadButton"));
    EXPECT_EQ(window_image(), GpsImage{});
}

TEST_F(GpsTransfers, UploadStoppedByAMissingAcknowledgement) {
    connect_to();
    model->set_image({});
    const QString path = write_sample_file();
    dialogs->clear();
    dialogs->file_answers.push_back(path);
    set_faults([](sim::Faults& f) { f.no_ack_from = 0x0164; });
    ui.click("gpsUploadButton");
    settle();

    EXPECT_EQ(
        dialogs->boxes(),
        (std::vector<ShownBox>{{"open", "Open GPS location file", ""},
                               {"error", "Error",
                                "No active serial port selected" + GpsPage::COMPASS_SILENT_STEP +
                                    GpsPage::PARTLY_WRITTEN_NOTE + GpsPage::UPLOAD_AGAIN_STEP}}));
    EXPECT_TRUE(logged("GPS upload error: No write acknowledgement at 0x0164"));
    EXPECT_EQ(ui.text("gpsStatusLabel"), "GPS upload failed");
    EXPECT_EQ(ui.progress("gpsUploadProgress"), 0);
    EXPECT_TRUE(ui.enabled("gpsUploadButton"));
    EXPECT_EQ(window_image(), GpsImage{});
    // The file line names the file the upload was of.
    EXPECT_EQ(ui.text("gpsFileLabel"), "reef spots");
    // The bytes before the failure are in the compass, the rest are not.
    const GpsImage compass = compass_gps_area();
    const GpsImage sample = sample_image();
    EXPECT_TRUE(std::equal(sample.begin(), sample.begin() + 100, compass.begin()));
    EXPECT_TRUE(std::all_of(compass.begin() + 100, compass.end(), [](auto b) { return b == 0; }));
}

TEST_F(GpsTransfers, UploadNeedsACompassThatAnswers) {
    const QString path = write_sample_file();
    // No port at all, then an open port on a silent compass: no file is even asked for.
    for (bool connected : {false, true}) {
        if (connected) {
            connect_to();
            set_silent(true);
        }
        dialogs->clear();
        dialogs->file_answers = {path};
        ui.click("gpsUploadButton");
        settle();
        // No port: the box says to connect first; a silent compass: what to check.
        const QString text =
            connected ? QString("No active serial port selected") + GpsPage::COMPASS_SILENT_STEP
                      : CONNECT_FIRST_TEXT;
        EXPECT_EQ(dialogs->boxes(), (std::vector<ShownBox>{{"warning", "Warning", text}}))
            << connected;
        EXPECT_EQ(ui.text("gpsStatusLabel"), "Compass not responding");
        EXPECT_EQ(writes(), 0u);
    }
}

// A session the system gave no worker runs nothing: each action says so at once and gives its
// controls back, and nothing reaches the compass.
TEST_F(GpsTransfers, ConnectUploadAndSlotWriteWhoseWorkerCannotStartSaySo) {
    const QString path = write_sample_file();
    connect_to();
    poster->release_delayed();
    settle();
    refuse_device_operations();
    const std::size_t frames_before = frames();

    dialogs->clear();
    dialogs->file_answers = {path};
    ui.click("gpsUploadButton");
    settle();
    EXPECT_EQ(dialogs->boxes(), (std::vector<ShownBox>{
                                    {"error", "Error", "The GPS upload could not be started"}}));
    EXPECT_TRUE(ui.enabled("gpsUploadButton"));

    user_selects(2);
    type_editor("Shark Alley", "-34.6", "19.35");
    dialogs->clear();
    dialogs->ok_answers = {true};
    ui.click("gpsWriteSlotButton");
    settle();
    ASSERT_EQ(dialogs->boxes().size(), 2u);
    EXPECT_EQ(dialogs->boxes()[1],
              (ShownBox{"error", "Error", "The slot write could not be started"}));
    EXPECT_EQ(ui.text("gpsStatusLabel"), "Slot 03 not written");
    EXPECT_TRUE(ui.enabled("gpsWriteSlotButton"));
    EXPECT_FALSE(ui.find("gpsPage")->testAttribute(Qt::WA_SetCursor));

    // Connect's check: the port is not kept for a compass nobody asked.
    ui.click("disconnectButton");
    dialogs->clear();
    connect_to();
    ASSERT_EQ(dialogs->boxes().size(), 1u);
    EXPECT_EQ(dialogs->boxes()[0].title, "Connection failed");
    EXPECT_NE(ui.text("headerStatusLabel").left(9), "Connected");
    EXPECT_FALSE(ui.shows_connected());
    EXPECT_TRUE(ui.enabled("connectButton"));
    EXPECT_EQ(frames(), frames_before);
}

TEST_F(GpsTransfers, UploadRefusesAWrongFileAndSendsNothing) {
    connect_to();
    Bytes wrong_magic = gps_file_of(sample_image());
    wrong_magic[0] = 'X';
    Bytes short_file = gps_file_of(sample_image());
    short_file.pop_back();
    for (const Bytes& bytes : {wrong_magic, short_file}) {
        write_bytes(path_in_dir("bad.q4g"), bytes);
        dialogs->clear();
        dialogs->file_answers = {path_in_dir("bad.q4g")};
        ui.click("gpsUploadButton");
        settle();
        EXPECT_EQ(dialogs->boxes(),
                  (std::vector<ShownBox>{{"open", "Open GPS location file", ""},
                                         {"error", "Error", "Incorrect .q4g file"}}));
    }
    EXPECT_EQ(writes(), 0u);
    EXPECT_EQ(ui.text("gpsStatusLabel"), "No GPS data loaded");
    EXPECT_TRUE(ui.enabled("gpsUploadButton"));
}

TEST_F(GpsTransfers, SlotWriteThenDownloadThenReselect) {
    connect_to();
    show_image(sample_image());
    user_selects(2);
    type_editor("Shark Alley", "-34.6", "19.35");
    dialogs->clear();
    dialogs->ok_answers = {true};
    const std::size_t writes_before = writes();
    std::vector<int> progress;
    QObject::connect(ui.find<QProgressBar>("gpsUploadProgress"), &QProgressBar::valueChanged,
                     [&](int value) { progress.push_back(value); });
    ui.click("gpsWriteSlotButton");
    settle();
    // The bar steps with the slot's bytes to full.
    ASSERT_GE(progress.size(), 3u);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 100);
    EXPECT_EQ(ui.progress("gpsUploadProgress"), 100);

    GpsImage written = sample_image();
    update_selected_gps_slot_in_memory(written, 2, {"Shark Alley", "-34.6", "19.35"});
    EXPECT_EQ(compass_gps_area(), written);  // the check byte at 896 was not written
    std::size_t changed = 0;
    for (std::size_t i = 0; i < GPS_SIZE; ++i) changed += written[i] != sample_image()[i];
    ASSERT_LT(changed, 32u);
    EXPECT_EQ(writes() - writes_before, changed);  // only the slot's bytes that differ
    EXPECT_EQ(dialogs->boxes(),
              (std::vector<ShownBox>{
                  {"question", "Write GPS location",
                   "TIP: Check on the compass that the correct memory bank is selected before "
                   "writing GPS data.\n\nContinue?"},
                  {"info", "Done", "GPS location 03 written"},
                  {"info", "Done", "Downloading GPS locations done"}}));
    EXPECT_EQ(statuses,
              (std::vector<QString>{"Writing GPS location 03...", "Slot 03 written to compass",
                                    "GPS data downloaded from compass"}));
    // The follow-up download brought the compass's area, whose dump carries the XOR of its data.
    GpsImage downloaded = written;
    downloaded[GPS_CHECK_INDEX] = 0;
    for (std::size_t i = 0; i < GPS_CHECK_INDEX; ++i) downloaded[GPS_CHECK_INDEX] ^= written[i];
    EXPECT_EQ(window_image(), downloaded);
    EXPECT_EQ(rows()[2], "03 Shark Alley");

    // 800 ms later the slot is selected again and the editor refilled from the image.
    const auto delays = poster->delays();
    EXPECT_NE(std::find(delays.begin(), delays.end(), 800), delays.end());
    type_editor("scribble", "x", "y");
    highlight_only(9);
    poster->release_delayed();
    settle();
    EXPECT_EQ(ui.selected_row("gpsList"), 2);
    EXPECT_EQ(editor(), (QStringList{"03", "Shark Alley", "-34.600000", "19.350000"}));
}

TEST_F(GpsTransfers, SlotWriteWhoseFollowUpDownloadIsRefused) {
    connect_to();
    poster->release_delayed();  // the connect's second readout
    settle();
    refuse_downloads();
    show_image(sample_image());
    user_selects(19);
    type_editor("Last", "-45.5", "170.25");
    dialogs->clear();
    dialogs->ok_answers = {true};
    ui.click("gpsWriteSlotButton");
    settle();

    EXPECT_EQ(dialogs->boxes(),
              (std::vector<ShownBox>{
                  {"question", "Write GPS location",
                   "TIP: Check on the compass that the correct memory bank is selected before "
                   "writing GPS data.\n\nContinue?"},
                  {"info", "Done", "GPS location 20 written"},
                  {"error", "Error", "Compass not responding"}}));
    EXPECT_EQ(ui.text("gpsStatusLabel"), "Slot 20 written to compass");
    EXPECT_TRUE(logged("GPS download error: Compass not responding"));

    // The reselect still comes, and refills the editor from the written copy.
    EXPECT_EQ(poster->delays(), std::vector<int>{800});
    type_editor("scribble", "x", "y");
    poster->release_delayed();
    EXPECT_EQ(editor(), (QStringList{"20", "Last", "-45.500000", "170.250000"}));
    EXPECT_EQ(rows()[19], "20 Last");
}

TEST_F(GpsTransfers, SlotWriteNeedsAPortAndASlot) {
    connect_to();
    dialogs->clear();
    ui.click("gpsWriteSlotButton");
    EXPECT_EQ(dialogs->boxes(),
              (std::vector<ShownBox>{{"warning", "Warning", "Select a memory location first"}}));

    ui.click("disconnectButton");
    user_selects(3);
    dialogs->clear();
    ui.click("gpsWriteSlotButton");
    EXPECT_EQ(dialogs->boxes(),
              (std::vector<ShownBox>{{"warning", "Warning", CONNECT_FIRST_TEXT}}));
    EXPECT_EQ(writes(), 0u);
}

TEST_F(GpsTransfers, CancelledOrFailedCommitSendsNothing) {
    connect_to();
    show_image(sample_image());
    user_selects(3);
    const std::string question =
        "TIP: Check on the compass that the correct memory bank is selected before writing GPS "
        "data.\n\nContinue?";

    type_editor("Changed", "10", "20");
    dialogs->clear();
    dialogs->ok_answers = {false};
    ui.click("gpsWriteSlotButton");
    settle();
    EXPECT_EQ(dialogs->boxes(), (std::vector<ShownBox>{{"question", "Write GPS location",
                                                        QString::fromStdString(question)}}));
    EXPECT_EQ(window_image(), sample_image());  // nothing was committed either

    type_editor("Changed", "95", "20");
    dialogs->clear();
    dialogs->ok_answers = {true};
    ui.click("gpsWriteSlotButton");
    settle();
    EXPECT_EQ(
        dialogs->boxes(),
        (std::vector<ShownBox>{{"question", "Write GPS location", QString::fromStdString(question)},
                               {"error", "Error", "Latitude must be between -90 and 90"}}));
    EXPECT_EQ(window_image(), sample_image());
    EXPECT_EQ(writes(), 0u);
    EXPECT_TRUE(poster->delays() == std::vector<int>{500});  // only the connect's readout
}

TEST_F(GpsTransfers, SlotWriteOfAnUnchangedSlotWritesNothingAndEndsAsUsual) {
    connect_to();
    show_image(sample_image());
    user_selects(3);  // fills the editor with the slot as the compass holds it
    dialogs->clear();
    dialogs->ok_answers = {true};
    statuses.clear();
    ui.click("gpsWriteSlotButton");
    settle();

    EXPECT_EQ(writes(), 0u);
    EXPECT_EQ(dialogs->boxes().size(), 3u);
    EXPECT_EQ(dialogs->boxes()[1], (ShownBox{"info", "Done", "GPS location 04 written"}));
    EXPECT_EQ(dialogs->boxes()[2], (ShownBox{"info", "Done", "Downloading GPS locations done"}));
    EXPECT_EQ(statuses,
              (std::vector<QString>{"Writing GPS location 04...", "Slot 04 written to compass",
                                    "GPS data downloaded from compass"}));
}

TEST_F(GpsTransfers, SlotWriteMismatchIsReportedAfterAllBytes) {
    connect_to();
    show_image(sample_image());
    user_selects(19);
    type_editor("Last", "-45.5", "170.25");
    GpsImage written = sample_image();
    update_selected_gps_slot_in_memory(written, 19, {"Last", "-45.5", "170.25"});
    std::vector<std::uint16_t> changed;
    for (std::size_t i = 19 * 32; i < 20 * 32; ++i)
        if (written[i] != sample_image()[i])
            changed.push_back(static_cast<std::uint16_t>(GPS_START + i));
    ASSERT_GE(changed.size(), 2u);
    set_faults([&](sim::Faults& f) { f.wrong_readback[changed.front()] = 0x55; });
    dialogs->clear();
    dialogs->ok_answers = {true};
    ui.click("gpsWriteSlotButton");
    settle();

    const QString message = QStringLiteral("GPS slot write mismatch in 1 byte(s); first at 0x") +
                            QString::fromStdString(hex4(changed.front()));
    EXPECT_EQ(dialogs->boxes().back(),
              (ShownBox{"error", "Error",
                        message + "\n\nThe compass now holds part of the new GPS data."}));
    EXPECT_TRUE(logged("GPS slot write error: " + message.toStdString()));
    EXPECT_EQ(writes(), changed.size());  // every changed byte, after the mismatch too
    // The list and the status show what the compass holds now, read again after the write (here
    // the bytes were stored; only their read-back went wrong). No reselect is scheduled.
    const GpsImage held = compass_gps_area();
    EXPECT_TRUE(std::equal(held.begin(), held.begin() + GPS_CHECK_INDEX, window_image().begin()));
    EXPECT_EQ(rows()[19], "20 Last");
    EXPECT_EQ(ui.text("gpsStatusLabel"),
              "Slot 20 not written as entered - the list shows what the compass holds");
    EXPECT_FALSE(ui.find("gpsPage")->testAttribute(Qt::WA_SetCursor));
    EXPECT_TRUE(poster->delays() == std::vector<int>{500});
}

}  // namespace
}  // namespace q47::test
