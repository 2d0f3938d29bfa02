// Whole firmware runs started from the window against the virtual compass in virtual time: the
// success, a failure at the reset acknowledgement, a final reconnect that fails twice, a force
// upload, and the window staying responsive with the compass controls held off while a run owns
// the port.
#include <QCheckBox>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>

#include "firmware_fixture.h"
#include "sim/sim_port.h"

namespace q47::test {
namespace {

class FirmwareRun : public FirmwareTest {
  public:  // also for the helpers below
    FirmwareRun() {
        record_firmware_statuses([this](const QString& text) { statuses << text; });
    }
    ~FirmwareRun() override { on_log_line({}); }

    // Connects, selects a file with the image and lets the readouts finish.
    void prepare(const Bytes& image) {
        connect_to();
        select(write_file("update.vff", vff_bytes(image)));
        settle();
        poster->release_delayed();
        settle();
        dialogs->clear();
        statuses.clear();
    }

    void start_confirmed() {
        dialogs->ok_answers.push_back(true);
        ui.click("startUpdateButton");
    }

    // Runs fn on the worker thread when the log gets a line containing text.
    void on_log(const std::string& text, std::function<void()> fn) {
        on_log_line([text, fn](const std::string& line) {
            if (line.find(text) != std::string::npos) fn();
        });
    }

    sim::Faults faults() { return model->faults(); }

    // Runs the event loop until the condition holds or the real time (ms) runs out.
    bool wait_until(const std::function<bool()>& condition, int timeout_ms) {
        return ui.wait_until(condition, timeout_ms);
    }

    // The controls a run holds off while it owns the port: those that reach the compass, and the
    // tab's own two buttons. (The slot write's button keeps no state of its own to check when
    // nothing is selected, so the checks after a run leave it out.)
    std::vector<QString> controls_held_by_a_run(bool with_slot_write = true) const {
        std::vector<QString> controls = {
            "connectButton",   "disconnectButton", "saveAllButton",     "gpsDownloadButton",
            "gpsUploadButton", "forceUploadCheck", "startUpdateButton", "selectFirmwareButton"};
        if (with_slot_write) controls.push_back("gpsWriteSlotButton");
        return controls;
    }

    QStringList statuses;
};

TEST_F(FirmwareRun, ASuccessfulRunEndsReadyWithTheNewVersion) {
    const Bytes image = image_with_version("02.07", 3000);
    prepare(image);
    firmware_page().show_upload_progress(30);  // left from a run (set directly)

    start_confirmed();
    EXPECT_FALSE(ui.enabled("startUpdateButton"));
    EXPECT_FALSE(ui.enabled("selectFirmwareButton"));
    settle();

    EXPECT_EQ(ui.text("firmwareStatusLabel"), "Upload finished");
    EXPECT_EQ(ui.progress("firmwareUploadProgress"), 100);
    EXPECT_EQ(ui.progress("firmwareVerifyProgress"), 100);
    EXPECT_TRUE(ui.enabled("startUpdateButton"));
    EXPECT_TRUE(ui.enabled("selectFirmwareButton"));
    EXPECT_EQ(dialogs->boxes(),
              (std::vector<ShownBox>{{"question", "Firmware update", "Update firmware?"},
                                     {"info", "Ready", "Upload finished."}}));
    // The flash holds the image, and the restarted compass reports its version.
    const Bytes flash = model->flash();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    EXPECT_EQ(ui.text("compassVersionLabel"), "Current compass version 02.07");
    EXPECT_EQ(ui.text("softwareVersionLabel"), "Q47 DPV software version 02.07");
    EXPECT_EQ(poster->delays(), std::vector<int>{500});
    EXPECT_TRUE(sim_port()->is_open());
    EXPECT_EQ(sim_port()->baudrate(), 57600);
    EXPECT_EQ(ui.text("headerStatusLabel"), "Connected to SIM0");

    // The status line went through the run's steps in order.
    const QStringList steps{"Preparing firmware update...",
                            "Compass rebooting for update... 4",
                            "Compass rebooting for update... 3",
                            "Compass rebooting for update... 2",
                            "Compass rebooting for update... 1",
                            "Trying bootloader sync on current port...",
                            "Bootloader sync successful",
                            "Writing firmware... do not disconnect the compass",
                            "Verifying firmware...",
                            "Starting new firmware...",
                            "Reconnecting to application firmware...",
                            "Upload finished"};
    qsizetype at = 0;
    for (const QString& step : steps) {
        const qsizetype found = statuses.indexOf(step, at);
        ASSERT_GE(found, at) << step.toStdString();
        at = found + 1;
    }
    EXPECT_TRUE(statuses.contains("Verifying firmware... 3000/3000 bytes"));
    // The warning stands for as long as the blocks are written: the verify is the next status.
    const qsizetype writing = statuses.indexOf("Writing firmware... do not disconnect the compass");
    ASSERT_GE(writing, 0);
    ASSERT_LT(writing + 1, statuses.size());
    EXPECT_TRUE(statuses[writing + 1].startsWith("Verifying firmware"))
        << statuses[writing + 1].toStdString();
    EXPECT_TRUE(logged("Preparing firmware update..."));
    // Every compass control is back.
    for (const QString& control : controls_held_by_a_run(false))
        EXPECT_TRUE(ui.enabled(control)) << control.toStdString();
    EXPECT_TRUE(ui.enabled("startUpdateButton"));  // no run holds the port
}

// The reset request may have reached the compass: the box says it is to be reached by a force
// upload, and the restore reopens the port without sending it anything.
TEST_F(FirmwareRun, AFailureAtTheResetAcknowledgementReportsAndReconnects) {
    prepare(image_with_version("02.07"));
    // A run before leaves both bars full.
    start_confirmed();
    settle();
    poster->release_delayed();
    settle();
    ASSERT_EQ(ui.progress("firmwareUploadProgress"), 100);
    ASSERT_EQ(ui.progress("firmwareVerifyProgress"), 100);
    dialogs->clear();
    statuses.clear();
    const std::size_t syncs_before = model->bootloader_counters().syncs;
    sim::Faults f = faults();
    f.no_reset_ack = true;
    model->set_faults(f);
    const std::size_t frames_before = model->counters().frames;
    // The backup before the reset reads the compass; the frames after it are the run's own.
    auto frames_at_backup = std::make_shared<std::atomic<std::size_t>>(0);
    on_log("Backup kept: ", [this, frames_at_backup] { *frames_at_backup = model->counters().frames; });

    start_confirmed();
    settle();

    const QString message =
        "Reset-for-upload acknowledgement mismatch. Expected 72 52 44 59 2A, got <none>.";
    const QString advice =
        "\n\nThe compass is probably waiting in its bootloader: tick Force upload with the mode "
        "\"Infrared USB dongle (57600)\" and start the update again.";
    EXPECT_EQ(dialogs->boxes(),
              (std::vector<ShownBox>{{"question", "Firmware update", "Update firmware?"},
                                     {"error", "Error", message + advice}}));
    EXPECT_EQ(ui.progress("firmwareUploadProgress"), 0);
    EXPECT_EQ(ui.progress("firmwareVerifyProgress"), 0);
    EXPECT_TRUE(logged("Firmware update error: " + message.toStdString()));
    EXPECT_TRUE(ui.enabled("startUpdateButton"));
    EXPECT_TRUE(ui.enabled("selectFirmwareButton"));
    // The failure shows first; the restore's text follows it, and the restore's outcome ends it.
    const qsizetype failed = statuses.indexOf("Firmware update failed");
    ASSERT_GE(failed, 0);
    EXPECT_GT(statuses.indexOf("Reconnecting to application firmware...", failed), failed);
    EXPECT_EQ(ui.text("firmwareStatusLabel"), "Firmware update failed - use Force upload");
    ASSERT_GT(frames_at_backup->load(), frames_before);
    EXPECT_EQ(model->counters().frames, *frames_at_backup + 1);  // the reset request, nothing after
    ASSERT_NE(sim_port(), nullptr);
    EXPECT_TRUE(sim_port()->is_open());
    EXPECT_EQ(sim_port()->baudrate(), 57600);
    EXPECT_EQ(model->bootloader_counters().syncs - syncs_before, 0u);
    EXPECT_TRUE(ui.enabled("connectButton"));
}

TEST_F(FirmwareRun, AFinalReconnectThatFailsIsTriedTwice) {
    prepare(image_with_version("02.07"));
    // Once the new program starts, the adapter is gone and no port opens any more.
    on_log("Starting new firmware...", [this] {
        facility->set_listed({});
        facility->set_unopenable({"SIM0", "SIM1"});
    });

    start_confirmed();
    settle();

    const std::string message = "Unable to reopen serial port after reset (preferred: SIM0)";
    const auto boxes = dialogs->boxes();
    ASSERT_EQ(boxes.size(), 2u);
    // The new firmware is in place: only the way back to it failed.
    EXPECT_EQ(boxes[1], (ShownBox{"error", "Error",
                                  QString::fromStdString(message) +
                                      "\n\nThe new firmware was written and verified; only the "
                                      "reconnect to the compass failed."}));
    EXPECT_TRUE(logged("Firmware update error: " + message));
    EXPECT_TRUE(logged("Post-failure reconnect error: " + message));
    EXPECT_EQ(ui.text("firmwareStatusLabel"), "Firmware update failed - compass not answering");
    EXPECT_EQ(ui.progress("firmwareUploadProgress"), 100);
    EXPECT_EQ(ui.progress("firmwareVerifyProgress"), 100);
    EXPECT_FALSE(any_port_open());
    // With the port closed, the select button waits for the next Connect, as after Disconnect.
    EXPECT_FALSE(ui.enabled("selectFirmwareButton"));
    EXPECT_EQ(ui.text("headerStatusLabel"), "Not connected");
}

// A block that the compass never takes: the flash was erased, so the box says what that means and
// what to do; the restore then finds no application answering, and the status says so last.
TEST_F(FirmwareRun, AFailureAfterTheEraseSaysTheCompassHasNoFirmwareAndHowToLoadIt) {
    prepare(image_with_version("02.07"));
    sim::Faults f = faults();
    f.nack_write_data[0x08000100] = sim::FAULT_ALWAYS;
    model->set_faults(f);

    start_confirmed();
    settle();

    EXPECT_EQ(dialogs->boxes(),
              (std::vector<ShownBox>{
                  {"question", "Firmware update", "Update firmware?"},
                  {"error", "Error",
                   "Failed to program block at 0x08000100 after retries\n\nThe compass has no "
                   "working firmware now. Tick Force upload and follow its instructions to load "
                   "it again."}}));
    // The compass sits in its bootloader: the restore asks it nothing, the status says why.
    EXPECT_EQ(ui.text("firmwareStatusLabel"), "Firmware update failed - use Force upload");
    // The log keeps the message as it was.
    EXPECT_TRUE(
        logged("Firmware update error: Failed to program block at 0x08000100 after retries"));

    // Started again without force upload, the run finds the bootloader and says what to do.
    model->set_faults({});
    dialogs->clear();
    start_confirmed();
    settle();
    EXPECT_EQ(dialogs->boxes(),
              (std::vector<ShownBox>{
                  {"question", "Firmware update", "Update firmware?"},
                  {"error", "Error",
                   "The compass is in its bootloader: tick Force upload and start again"}}));
}

// Without a worker for the run there is no run: the controls held off for it come back at once.
TEST_F(FirmwareRun, ARunWhoseWorkerCannotStartGivesEveryControlBack) {
    prepare(image_with_version("02.07"));
    refuse_device_operations();
    start_confirmed();
    settle();
    EXPECT_EQ(
        dialogs->boxes(),
        (std::vector<ShownBox>{{"question", "Firmware update", "Update firmware?"},
                               {"error", "Error", "The firmware update could not be started"}}));
    EXPECT_TRUE(ui.enabled("startUpdateButton"));  // no run holds the port
    for (const QString& control : controls_held_by_a_run(false))
        EXPECT_TRUE(ui.enabled(control)) << control.toStdString();
    EXPECT_EQ(model->bootloader_counters().syncs, 0u);
}

TEST_F(FirmwareRun, AForceUploadReachesACompassWaitingInItsBootloader) {
    const Bytes image = image_with_version("03.01");
    const QString path = write_file("update.vff", vff_bytes(image));
    model->start_in_bootloader();
    ui.tick("forceUploadCheck");
    ui.choose("forceModeCombo", "RF/direct (115200)");
    connect_to();
    select(path);
    settle();
    dialogs->clear();

    start_confirmed();
    settle();

    const auto boxes = dialogs->boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text,
              "Force upload is enabled.\n\nUse this only when the compass has no valid firmware "
              "or normal upload cannot start.\n\nContinue with firmware update?");
    EXPECT_EQ(boxes[1], (ShownBox{"info", "Ready", "Upload finished."}));
    EXPECT_TRUE(statuses.contains("Trying force-upload bootloader sync @ 115200..."));
    const Bytes flash = model->flash();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    // Back at the application speed, with no readout in force mode.
    EXPECT_EQ(sim_port()->baudrate(), 57600);
    EXPECT_EQ(ui.text("compassVersionLabel"), "Current compass version --.--");
    EXPECT_TRUE(poster->delays().empty());
    // The new firmware's one frame: the presence check that shows it runs.
    EXPECT_EQ(model->counters().frames, 1u);
}

// A garbled reset acknowledgement from a compass whose bootloader locks its speed on the first byte
// it gets: the box says to tick Force upload. Looking at the other tabs meanwhile sends the waiting
// bootloader nothing (no readout of the window's own accord), and the advised force run finishes
// the update with no power cycle.
TEST_F(FirmwareRun, AfterARunLeftTheCompassInItsBootloaderTheAdvisedForceRunFinishesIt) {
    const Bytes image = image_with_version("03.02");
    prepare(image);
    sim::Faults f = faults();
    f.strict_speed_detection = true;
    f.reset_reply = Bytes{'r', 0x52, 0x44, 0x58, '*'};
    model->set_faults(f);

    start_confirmed();
    settle();
    auto boxes = dialogs->boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_NE(boxes[1].text.indexOf("The compass is probably waiting in its bootloader: tick Force "
                                    "upload with the mode \"Infrared USB dongle (57600)\""),
              -1)
        << boxes[1].text.toStdString();
    EXPECT_EQ(ui.text("firmwareStatusLabel"), "Firmware update failed - use Force upload");

    const std::size_t bytes = model->counters().host_bytes;
    for (const QString& title : ui.tab_titles()) {
        ui.select_tab(title);
        settle();
    }
    poster->release_delayed();
    settle();
    EXPECT_EQ(model->counters().host_bytes, bytes);
    EXPECT_FALSE(model->bootloader_deaf());

    f.reset_reply.reset();
    model->set_faults(f);
    ui.tick("forceUploadCheck");
    ASSERT_TRUE(ui.checked("forceUploadCheck"));
    dialogs->clear();
    start_confirmed();
    settle();
    boxes = dialogs->boxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back(), (ShownBox{"info", "Ready", "Upload finished."}));
    const Bytes flash = model->flash();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
}

// Holds the run inside its exchanges (the port lock taken) until released.
class Gate {
  public:
    void wait() {
        std::unique_lock lock(mutex_);
        reached_ = true;
        cv_.wait(lock, [this] { return open_; });
    }
    bool reached() {
        std::lock_guard lock(mutex_);
        return reached_;
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    // Opens the gate at the latest after the time, or returns once someone else opened it.
    // Returns whether the time ran out.
    bool open_after(std::chrono::seconds time) {
        std::unique_lock lock(mutex_);
        const bool opened = cv_.wait_for(lock, time, [this] { return open_; });
        open_ = true;
        cv_.notify_all();
        return !opened;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool reached_ = false;
    bool open_ = false;
};

// A run started and held before its first block until the gate opens. Should the test itself
// hang on the port, a watchdog lets the run go after `limit`, so the hang shows as a failure;
// `stalled` says whether it had to.
class HeldRun {
  public:
    HeldRun(FirmwareRun& test, std::chrono::seconds limit) {
        test.on_log("Programming block at 0x08000000, attempt 1", [gate = gate_] { gate->wait(); });
        watchdog_ = std::thread([gate = gate_, limit, this] { stalled = gate->open_after(limit); });
    }
    ~HeldRun() {
        gate_->open();
        watchdog_.join();
    }
    // Starts the run and waits until it is held.
    void start(FirmwareRun& test) {
        test.start_confirmed();
        test.wait_until([this] { return gate_->reached(); }, 5000);
        ASSERT_TRUE(gate_->reached());
    }
    void let_go() { gate_->open(); }

    std::atomic<bool> stalled{false};

  private:
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
    std::thread watchdog_;
};

TEST_F(FirmwareRun, WhileARunOwnsThePortTheWindowStaysResponsive) {
    prepare(image_with_version("02.07"));
    // Should a click ever wait for the port, the run is let go after a while.
    HeldRun run(*this, std::chrono::seconds(3));
    run.start(*this);
    if (HasFatalFailure()) return;
    ui.process_events();

    for (const QString& control : controls_held_by_a_run())
        EXPECT_FALSE(ui.enabled(control)) << control.toStdString();

    // The test clicks around while the run holds the port; a click that waited for the port
    // would hold the UI thread until the watchdog let the run go.
    QElapsedTimer clicking;
    clicking.start();
    int round = 0;
    while (clicking.elapsed() < 300) {
        switch (round++ % 5) {
            case 0:
                ui.click("connectButton");
                break;
            case 1:
                ui.click("disconnectButton");
                break;
            case 2:
                ui.click("saveAllButton");
                break;
            case 3:
                ui.select_tab("Update Firmware");
                break;  // starts a readout that waits
            case 4:
                ui.select_tab("Compass Settings");
                break;
        }
        ui.wait_until([] { return false; }, 1);
    }
    EXPECT_FALSE(run.stalled) << "a click waited for the port";
    EXPECT_FALSE(ui.enabled("startUpdateButton"));  // the run holds the port still
    EXPECT_FALSE(ui.enabled("gpsUploadButton"));
    EXPECT_TRUE(dialogs->boxes().size() == 1u) << "no click got through to an action";
    EXPECT_TRUE(any_port_open());

    const std::size_t lines_before = log_lines().size();
    run.let_go();
    settle();
    EXPECT_EQ(ui.text("firmwareStatusLabel"), "Upload finished");
    EXPECT_TRUE(ui.enabled("startUpdateButton"));  // no run holds the port
    for (const QString& control : controls_held_by_a_run(false))
        EXPECT_TRUE(ui.enabled(control)) << control.toStdString();
    // The readouts that waited for the port ran after the run: one for all the tab switches,
    // and the run's own.
    EXPECT_EQ(ui.text("compassVersionLabel"), "Current compass version 02.07");
    const auto lines = log_lines();
    const auto readouts = std::count_if(lines.begin() + lines_before, lines.end(), [](auto& l) {
        return l.find("firmware major: raw=") != std::string::npos;
    });
    EXPECT_GE(readouts, 1);
    EXPECT_LE(readouts, 2);
}

// Closing the window while a run writes the flash asks first, naming what stopping costs; Cancel
// keeps the window and the run, which then ends as usual.
TEST_F(FirmwareRun, ClosingDuringARunAsksWhatStoppingCosts) {
    prepare(image_with_version("02.07"));
    HeldRun run(*this, std::chrono::seconds(10));
    run.start(*this);
    if (HasFatalFailure()) return;
    dialogs->clear();
    dialogs->ok_answers = {false};
    EXPECT_FALSE(ui.close_window());
    EXPECT_EQ(dialogs->boxes(),
              (std::vector<ShownBox>{{"question", "Transfer running",
                                      "A transfer to the compass is running. Stopping now leaves "
                                      "the compass without working firmware. Stop anyway?"}}));
    ASSERT_FALSE(dialogs->cancel_defaults.empty());
    EXPECT_TRUE(dialogs->cancel_defaults.back());

    run.let_go();
    settle();
    EXPECT_EQ(ui.text("firmwareStatusLabel"), "Upload finished");
}

// Closing the window during a run (Stop answered) stops the run at its next block: the flash
// gets no more blocks, nothing more is sent to the compass left in its bootloader, the port is
// closed, and the window goes once the run has let go of the port.
TEST_F(FirmwareRun, ClosingDuringARunStopsItAtTheNextBlock) {
    prepare(image_with_version("02.07"));  // eight blocks
    HeldRun run(*this, std::chrono::seconds(10));
    run.start(*this);
    if (HasFatalFailure()) return;
    dialogs->clear();
    dialogs->ok_answers = {true};
    EXPECT_TRUE(ui.close_window());
    EXPECT_EQ(dialogs->boxes().size(), 1u);  // the question only

    run.let_go();
    destroy_window();
    EXPECT_FALSE(run.stalled) << "the window waited for the rest of the run";
    // The block held at the gate was on its way; none after it.
    EXPECT_LE(model->bootloader_counters().blocks_written, 1u);
    EXPECT_TRUE(model->reset_requested()) << "the compass was sent Go";
    EXPECT_FALSE(any_port_open());
    const std::size_t frames_then = frames();
    for (int i = 0; i < 20; ++i) {
        ui.process_events();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(frames(), frames_then);
    EXPECT_EQ(dialogs->boxes().size(), 1u) << "a result was shown after the window closed";
}

}  // namespace
}  // namespace q47::test
