// Failure boxes that say what happened in words and what to do next, where the failure's own text
// leaves the user without a step: a GPS upload stopped by Disconnect, and a compass that did not
// answer the upload's check, and every action that needs a connected compass before Connect. (A
// firmware run whose cable was pulled is in the unplug matrix.)
#include <atomic>
#include <future>

#include "app/gps_page.h"
#include "firmware_fixture.h"

namespace q47::test {
namespace {

class NextSteps : public FirmwareTest {
  protected:
    ~NextSteps() override { on_log_line({}); }
};

TEST_F(NextSteps, AnUploadStoppedByDisconnectSaysSoInsteadOfThePortText) {
    connect_to();
    // The upload is held just before it writes its first byte, while the user disconnects.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> held{false};
    on_log_line([&](const std::string& line) {
        if (line.find("GPS upload started: ") == std::string::npos) return;
        held = true;
        released.wait();
    });
    start_gps_upload();
    ASSERT_TRUE(ui.wait_until([&] { return held.load(); }, 20000));
    dialogs->clear();
    dialogs->ok_answers = {true};
    ui.click("disconnectButton");
    on_log_line({});
    release.set_value();
    settle();

    const auto boxes = dialogs->boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1], (ShownBox{"error", "Error", GpsPage::STOPPED_BY_DISCONNECT_TEXT}));
    // The log keeps what the upload met.
    EXPECT_TRUE(logged("GPS upload error: Serial port is not open"));
    EXPECT_EQ(ui.text("gpsStatusLabel"), "GPS upload failed");

    // A later failure of the same kind, with no Disconnect behind it, keeps its own text.
    connect_to();
    dialogs->clear();
    set_silent(true);
    start_gps_upload();
    settle();
    EXPECT_EQ(
        dialogs->boxes(),
        (std::vector<ShownBox>{{"warning", "Warning",
                                "No active serial port selected" + GpsPage::COMPASS_SILENT_STEP}}));
}

TEST_F(NextSteps, EveryActionThatNeedsAConnectionSaysConnectFirstInOneWording) {
    // Before Connect, and again after Disconnect: one box, the same words and the same next step.
    const ShownBox connect_first{"warning", "Warning",
                                 "No active serial port connected\nChoose the compass's serial "
                                 "port and press Connect."};
    for (bool was_connected : {false, true}) {
        SCOPED_TRACE(was_connected);
        if (was_connected) {
            connect_to();
            ui.click("disconnectButton");
            settle();
        }
        for (const char* button : {"saveAllButton", "gpsDownloadButton", "gpsUploadButton",
                                   "gpsWriteSlotButton", "startUpdateButton"}) {
            SCOPED_TRACE(button);
            dialogs->clear();
            ui.click(button);
            settle();
            EXPECT_EQ(dialogs->boxes(), std::vector<ShownBox>{connect_first});
        }
    }
    EXPECT_EQ(model->counters().writes, 0u);
}

}  // namespace
}  // namespace q47::test
