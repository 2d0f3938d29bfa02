// "Save all", the read that follows it and the firmware version readout, as the window shows them:
// message boxes, log lines, displayed values, and what reached the virtual compass.
#include <QElapsedTimer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <atomic>
#include <future>

#include "app/bound_widgets.h"
#include "app/connect_first.h"
#include "app_fixture.h"

namespace q47::test {
namespace {

using SaveAll = AppTest;

std::size_t count_logged(const std::vector<std::string>& lines, const std::string& message) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), message));
}

TEST_F(SaveAll, WithoutAPortWarnsBeforeValidating) {
    ui.type("declinationEdit", "letters");
    ui.click("saveAllButton");
    EXPECT_EQ(dialogs->boxes(),
              (std::vector<ShownBox>{{"warning", "Warning", CONNECT_FIRST_TEXT}}));

    // A port that was connected and then closed counts as no port.
    connect_to("SIM0");
    ui.click("disconnectButton");
    dialogs->clear();
    ui.click("saveAllButton");
    settle();
    EXPECT_EQ(dialogs->boxes(),
              (std::vector<ShownBox>{{"warning", "Warning", CONNECT_FIRST_TEXT}}));
}

TEST_F(SaveAll, InvalidValuesShowTheErrorAndSendNothing) {
    connect_to("SIM0");
    struct Case {
        QString declination, text, message;  // empty message: only its start is known
    };
    for (const Case& c : {
             Case{"128", "", "Magnetic declination must be between -128 and 127"},
             Case{"-129", "", "Magnetic declination must be between -128 and 127"},
             Case{"0", "ABCDEFGHIJKLMNOPQRSTU", "Startup text may contain up to 20 characters"},
             Case{"0", QString(21, ' '), "Startup text may contain up to 20 characters"},
             // The declination is tested first.
             Case{"300", QString(25, 'x'), "Magnetic declination must be between -128 and 127"},
         }) {
        dialogs->clear();
        ui.type("declinationEdit", c.declination);
        ui.type("startupTextEdit", c.text);
        const std::size_t before = frames();
        ui.click("saveAllButton");
        settle();
        EXPECT_EQ(dialogs->boxes(), (std::vector<ShownBox>{{"error", "Error", c.message}}))
            << c.declination.toStdString();
        EXPECT_EQ(frames(), before);
    }
    for (const QString bad : {"abc", "2.5", ""}) {
        dialogs->clear();
        ui.type("declinationEdit", bad);
        ui.type("startupTextEdit", "");
        const std::size_t before = frames();
        ui.click("saveAllButton");
        settle();
        const auto boxes = dialogs->boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].kind, "error");
        EXPECT_EQ(boxes[0].title, "Error");
        EXPECT_FALSE(boxes[0].text.isEmpty());
        if (!bad.isEmpty()) {
            EXPECT_TRUE(boxes[0].text.contains(bad)) << boxes[0].text.toStdString();
        }
        EXPECT_EQ(frames(), before);
    }
}

TEST_F(SaveAll, RightAfterAReadReportsOKAndReadsAgain) {
    connect_to("SIM0");  // factory compass: zeros, shown with their fallbacks
    EXPECT_EQ(count_logged(log_lines(), "screen color: raw=0"), 1u);

    ui.click("saveAllButton");
    settle();

    EXPECT_EQ(dialogs->boxes(), (std::vector<ShownBox>{{"info", "OK",
                                                        "WRITE ALL completed:\n"
                                                        "rotation: unchanged\n"
                                                        "switch_buttons: unchanged\n"
                                                        "units: OK\n"
                                                        "magnetic_declination: unchanged\n"
                                                        "water_type: OK\n"
                                                        "screen_layout: unchanged\n"
                                                        "north_indicator: unchanged\n"
                                                        "startup_text: OK"}}));
    // The fallbacks with a code were written; "N/A" settings were left alone.
    EXPECT_EQ(model->peek(0), 1);
    EXPECT_EQ(model->peek(54), 1);
    EXPECT_EQ(model->peek(2), 0);
    for (std::uint16_t a = 224; a < 244; ++a) EXPECT_EQ(model->peek(a), ' ');
    // The tab was read again and shows what the compass now holds.
    EXPECT_EQ(count_logged(log_lines(), "screen color: raw=0"), 2u);
    EXPECT_EQ(count_logged(log_lines(), "units: raw=1"), 1u);
    EXPECT_EQ(shown_setting("units"), "Metric");  // the raw 1 read again
    EXPECT_EQ(model->counters().interleaved, 0u);
}

TEST_F(SaveAll, WhileTheReadAfterConnectRunsWarnsAndWritesNothing) {
    model->poke(0, 2);  // units: Imperial
    for (std::uint16_t a = 224; a < 228; ++a) model->poke(a, "DIVE"[a - 224]);
    ui.choose("portCombo", "SIM0");
    ui.click("connectButton");
    // While the presence check runs, "Save all" is held with the other compass controls.
    EXPECT_FALSE(ui.enabled("saveAllButton"));
    // Once the compass has answered, the read starts; it is held at its first byte here. Until
    // its result is shown, "Save all" would write the start-up defaults over the compass's
    // settings.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> held{false};
    on_log_line([&](const std::string& line) {
        if (line.find("screen color: raw=") == std::string::npos) return;
        held = true;
        released.wait();
    });
    QElapsedTimer waited;
    waited.start();
    // Held, and Connect's check has ended: it gave the controls back.
    ui.wait_until([&] { return held && ui.enabled("saveAllButton"); }, 20000);
    if (!held) {
        // The read never came: nothing may wait on this frame's variables once it is gone.
        on_log_line({});
        release.set_value();
    }
    ASSERT_TRUE(held.load());
    // The read runs: the settings page shows the busy cursor.
    EXPECT_TRUE(ui.find("settingsPage")->testAttribute(Qt::WA_SetCursor));
    EXPECT_EQ(ui.find("settingsPage")->cursor().shape(), Qt::BusyCursor);
    ui.click("saveAllButton");
    EXPECT_EQ(dialogs->boxes(),
              (std::vector<ShownBox>{
                  {"warning", "Warning", "Settings are still being read from the compass"}}));
    release.set_value();
    settle();
    on_log_line({});
    EXPECT_EQ(model->counters().writes, 0u);
    EXPECT_EQ(model->peek(0), 2);
    EXPECT_EQ(model->peek(224), 'D');
    EXPECT_EQ(shown_setting("units"), "Imperial");

    // Once the read has filled the tab, "Save all" writes what it shows.
    dialogs->clear();
    ui.click("saveAllButton");
    settle();
    ASSERT_EQ(dialogs->boxes().size(), 1u);
    EXPECT_EQ(dialogs->boxes()[0].title, "OK");
    EXPECT_EQ(model->peek(0), 2);
    EXPECT_EQ(model->peek(224), 'D');
}

TEST_F(SaveAll, ReadsAgainBeforeTheSummaryBoxIsShown) {
    connect_to("SIM0");
    // At the moment the box shows, the read that refreshes the tab must already be asked for:
    // the write (until its own end) and that read are both counted.
    std::vector<int> workers_at_box;
    dialogs->on_box = [&](const ShownBox&) { workers_at_box.push_back(operations_pending()); };
    ui.click("saveAllButton");
    settle();
    ASSERT_EQ(dialogs->boxes().size(), 1u);
    EXPECT_EQ(dialogs->boxes()[0].title, "OK");
    EXPECT_EQ(workers_at_box, std::vector<int>{2});
    EXPECT_EQ(count_logged(log_lines(), "screen color: raw=0"), 2u);
}

TEST_F(SaveAll, ClickOnTheSelectedColourMakesTheColourWritten) {
    connect_to("SIM0");
    model->poke(2, 0);
    ui.click("colorRadio1");
    ui.click("saveAllButton");
    settle();
    EXPECT_EQ(model->peek(2), 1);
    const auto boxes = dialogs->boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.contains("\ncolor: OK\n")) << boxes[0].text.toStdString();
}

// The bar's values split where it went back: one run per operation that filled it.
std::vector<std::vector<int>> runs_of(const std::vector<int>& values) {
    std::vector<std::vector<int>> runs;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i == 0 || values[i] < values[i - 1]) runs.emplace_back();
        runs.back().push_back(values[i]);
    }
    return runs;
}

TEST_F(SaveAll, TheConnectReadAndSaveAllStepTheStatusCardsBarToFull) {
    std::vector<int> values;
    QObject::connect(ui.find<QProgressBar>("settingsProgress"), &QProgressBar::valueChanged,
                     [&](int value) { values.push_back(value); });
    // The read after Connect: 30 exchanges, step by step to full.
    connect_to("SIM0");
    settle();
    auto runs = runs_of(values);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_GE(runs[0].size(), 10u);
    EXPECT_EQ(runs[0].back(), 100);
    EXPECT_EQ(ui.progress("settingsProgress"), 100);

    // Save all on a factory compass writes two settings and the text, then reads again: the bar
    // starts empty for each and ends full.
    values.clear();
    ui.click("saveAllButton");
    settle();
    ASSERT_EQ(dialogs->boxes().size(), 1u);
    ASSERT_EQ(dialogs->boxes()[0].title, "OK");
    runs = runs_of(values);
    ASSERT_EQ(runs.size(), 2u);
    for (const auto& run : runs) {
        EXPECT_EQ(run.front(), 0);
        EXPECT_GE(run.size(), 10u);
        EXPECT_EQ(run.back(), 100);
    }
    EXPECT_EQ(ui.progress("settingsProgress"), 100);

    // A write the compass does not confirm, and a read it does not answer, leave it empty.
    set_silent(true);
    dialogs->clear();
    ui.click("unitsImperialRadio");
    ui.click("saveAllButton");
    settle();
    ASSERT_EQ(dialogs->boxes().size(), 1u);
    EXPECT_EQ(dialogs->boxes()[0].title, "Check");
    EXPECT_EQ(ui.progress("settingsProgress"), 0);
}

TEST_F(SaveAll, ByteReadBackWrongGivesTheCheckBox) {
    connect_to("SIM0");
    sim::Faults faults;
    faults.wrong_readback[249] = 7;
    model->set_faults(faults);
    ui.click("rotationRotatedRadio");
    ui.click("saveAllButton");
    settle();
    const auto boxes = dialogs->boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, "warning");
    EXPECT_EQ(boxes[0].title, "Check");
    EXPECT_TRUE(boxes[0].text.startsWith("WRITE ALL partially completed:\nrotation: mismatch\n"))
        << boxes[0].text.toStdString();
    EXPECT_TRUE(boxes[0].text.endsWith("startup_text: OK"));
}

// A character the compass cannot hold is refused by the validation, as a too long text is: no
// run starts, so nothing is written and no "WRITE ALL error" is logged.
TEST_F(SaveAll, CharacterWithoutAByteIsRefusedBeforeTheRun) {
    connect_to("SIM0");
    ui.type("startupTextEdit", QString::fromUtf8("AB\u20ACC"));
    ui.click("saveAllButton");
    settle();
    EXPECT_EQ(dialogs->boxes(),
              (std::vector<ShownBox>{
                  {"error", "Error", QString::fromUtf8("Startup text cannot hold '\u20AC'")}}));
    for (const auto& line : log_lines()) EXPECT_FALSE(line.starts_with("WRITE ALL error")) << line;
    EXPECT_EQ(model->peek(0), 0);
    EXPECT_EQ(model->peek(224), 0);
    EXPECT_EQ(count_logged(log_lines(), "screen color: raw=0"), 1u);
}

// The window going while "Save all" runs stops the write at its next setting and joins the
// session's worker on the way: the port is closed, nothing more reaches the compass, and no result
// is shown.
TEST_F(SaveAll, ClosingTheWindowDuringARunDropsItsResults) {
    connect_to("SIM0");
    ui.click("saveAllButton");
    destroy_window();  // the window, and the app with it, is gone while the write runs
    EXPECT_FALSE(any_port_open());
    const std::size_t frames_then = frames();
    for (int i = 0; i < 50; ++i) {
        ui.process_events();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(frames(), frames_then);
    EXPECT_TRUE(dialogs->boxes().empty());
}

using VersionReadout = AppTest;

TEST_F(VersionReadout, WithoutAPortShowsDashesAndSendsNothing) {
    // Texts that no port stands behind (set directly: a person cannot bring them about).
    firmware_page().show_compass_version_line("Current compass version 01.05");
    show_software_version("01.05");
    ui.select_tab("Update Firmware");  // the page asks for a readout
    EXPECT_EQ(ui.text("compassVersionLabel"), "Current compass version --.--");
    EXPECT_EQ(ui.text("softwareVersionLabel"), "Q47 DPV software version 01.05");
    settle();
    EXPECT_TRUE(dialogs->boxes().empty());
    EXPECT_EQ(frames(), 0u);
}

TEST_F(VersionReadout, ShowsBothTextsOrQuestionMarks) {
    connect_to("SIM0");
    poster->release_delayed();
    settle();
    // Back to the first texts, so a silent readout shows what it changes (set directly).
    firmware_page().show_compass_version_line("Current compass version --.--");
    show_software_version("--.--");
    set_silent(true);
    ui.select_tab("Update Firmware");  // the page asks for a readout
    settle();
    EXPECT_EQ(ui.text("compassVersionLabel"), "Current compass version ??.??");
    EXPECT_EQ(ui.text("softwareVersionLabel"), "Q47 DPV software version --.--");
    EXPECT_EQ(count_logged(log_lines(), "firmware major: raw=None"), 2u);

    set_silent(false);
    model->poke(57, 100);
    model->poke(58, 7);
    ui.select_tab("GPS Locations");
    ui.select_tab("Update Firmware");
    settle();
    EXPECT_EQ(ui.text("compassVersionLabel"), "Current compass version 100.07");
    EXPECT_EQ(ui.text("softwareVersionLabel"), "Q47 DPV software version 100.07");
}

// The readout asked for from another thread (no control does; the window's workers may).
TEST_F(VersionReadout, FromAWorkerThreadRunsOnTheUIThread) {
    connect_to("SIM0");
    firmware_page().show_compass_version_line("x");
    std::thread worker([this] { ask_version_readout(); });
    worker.join();
    EXPECT_EQ(ui.text("compassVersionLabel"), "x");
    ui.process_events();
    settle();
    EXPECT_EQ(ui.text("compassVersionLabel"), "Current compass version 01.05");
}

}  // namespace
}  // namespace q47::test
