// The whole update run against the firmware test compass in virtual time: the frames on the wire
// for one small update, the order of its reports, the failure path with its restore, a failing
// restore after Go, and the port lock held from start to end.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <vector>

#include "firmware/bootloader.h"
#include "firmware/firmware_update.h"
#include "firmware_fixture.h"
#include "forwarding_port.h"
#include "link/port_errors.h"
#include "link/protocol.h"

namespace q47::test {
namespace {

class UpdateRun : public FirmwareFixture {
  public:
    // Whether another thread could take the port lock right now.
    bool port_free_for_others() {
        return std::async(std::launch::async,
                          [this] {
                              std::unique_lock lock(link.port_mutex(), std::try_to_lock);
                              return lock.owns_lock();
                          })
            .get();
    }
};

TEST_F(UpdateRun, SmallUpdateFramesOnTheWireAndItsReports) {
    connect();
    // The vector table (stack 0x20005000, reset 0x08000009) and two bytes of program.
    const Bytes image{0x00, 0x50, 0x00, 0x20, 0x09, 0x00, 0x00, 0x08, 0x10, 0x20};
    const auto error = run_firmware_update(link, image, false, 115200, events);
    ASSERT_FALSE(error.has_value()) << error->message;

    const Bytes address{0x08, 0x00, 0x00, 0x00, 0x08};
    const std::uint8_t n1 = 11;  // twelve bytes: the image and two fill bytes
    Bytes data{n1};
    data.insert(data.end(), image.begin(), image.end());
    data.insert(data.end(), {0, 0});
    std::uint8_t check = n1;
    for (std::size_t i = 1; i < data.size(); ++i) check ^= data[i];
    data.push_back(check);
    const std::vector<Bytes> expected{
        {'R', 0x55, 0x50, 0x44, '#', 0x00},  // reset for upload with its guard
        {0x7F},                              // sync
        {0x43, 0xBC},
        {0xFF, 0x00},  // global erase
        {0x31, 0xCE},
        address,
        data,  // one write
        {0x11, 0xEE},
        address,
        {0xFF, 0x00},  // one read of a whole block
        {0x21, 0xDE},
        address,  // go
    };
    ASSERT_GE(device->frames.size(), expected.size());
    EXPECT_EQ(std::vector<Bytes>(device->frames.begin(), device->frames.begin() + expected.size()),
              expected);
    // Then the application again at 57600: a wake, then the readout (wake, major, minor).
    const auto& after = device->frames;
    EXPECT_EQ(after.size(), expected.size() + 4);
    EXPECT_EQ(after.back(), frame_bytes(build_read_packet(58)));
    EXPECT_EQ(device->go_address, 0x08000000u);
    EXPECT_TRUE(std::equal(data.begin() + 1, data.end() - 1, device->flash().begin()));
    // The run held its port from start to end: opened once, by Connect.
    EXPECT_EQ(facility.opened.size(), 1u);
    EXPECT_EQ(link.ser()->baudrate(), 57600);

    EXPECT_EQ(
        events_seen,
        (std::vector<std::string>{
            "started", "status: Preparing firmware update...",
            "post: Compass rebooting for update... 4", "post: Compass rebooting for update... 3",
            "post: Compass rebooting for update... 2", "post: Compass rebooting for update... 1",
            "post: Trying bootloader sync on current port...", "post: Bootloader sync successful",
            "status: Verifying firmware...", "status: Verifying firmware... 12/12 bytes",
            "status: Starting new firmware...", "status: Reconnecting to application firmware...",
            "version: 02.15", "succeeded"}));
    EXPECT_EQ(upload_progress, (std::vector<int>{10, 100}));
    EXPECT_EQ(verify_progress, (std::vector<int>{100}));
}

TEST_F(UpdateRun, ForceRunAtRfSpeedReconnectsAt57600WithoutReadout) {
    connect(57600);
    device->restart_into_bootloader(false);
    const auto error = run_firmware_update(link, startable_image(700), true, 115200, events);
    ASSERT_FALSE(error.has_value()) << error->message;
    EXPECT_EQ(facility.opened.size(), 1u);  // the speed changed in place, both times
    EXPECT_EQ(link.ser()->baudrate(), 57600);
    EXPECT_EQ(device->app_reads, 1);  // the presence check, no readout
    EXPECT_EQ(events_seen[2], "post: Trying force-upload bootloader sync @ 115200...");
    EXPECT_EQ(events_seen[events_seen.size() - 2], "version: none");
    EXPECT_EQ(events_seen.back(), "succeeded");
}

// A handle on the fake compass whose device goes when `gone` is set: every call then fails.
class GoingPort : public ForwardingPort {
  public:
    using ForwardingPort::ForwardingPort;
    Bytes read(std::size_t n) override { return check(), inner_->read(n); }
    void write(const Bytes& data) override { check(), inner_->write(data); }
    void flush() override { check(), inner_->flush(); }
    void reset_input_buffer() override { check(), inner_->reset_input_buffer(); }
    void reset_output_buffer() override { check(), inner_->reset_output_buffer(); }
    bool gone = false;

  private:
    void check() const {
        if (gone) throw PortGone("FAKE0: device disconnected");
    }
};

// A device that goes while the run goes on past it (a block retried, the force speed set on a
// port opened afresh) is reported at once, as gone with the port's own text, and the failed run
// says so although its message is its own.
TEST_F(UpdateRun, ADeviceThatGoesDuringTheRunIsReportedAtOnceAndInItsFailure) {
    std::vector<PortFailure> gone_seen;
    events.device_gone = [&](const PortFailure& gone) {
        gone_seen.push_back(gone);
        events_seen.push_back("gone: " + gone.message);
    };
    {
        SCOPED_TRACE("gone while blocks are written");
        connect();
        const auto going = std::make_shared<GoingPort>(link.ser());
        link.set_ser(going);
        events.upload_progress = [&](int percent) { going->gone = going->gone || percent > 10; };
        const auto error = run_firmware_update(link, startable_image(600), false, 57600, events);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message, "Failed to program block at 0x08000100 after retries");
        ASSERT_TRUE(error->device_gone);
        EXPECT_TRUE(error->device_gone->gone());
        EXPECT_EQ(error->device_gone->message, "FAKE0: device disconnected");
        ASSERT_FALSE(gone_seen.empty());
        EXPECT_TRUE(gone_seen.front().gone());
        // Reported where it happened, before the run's failure.
        const auto first_gone =
            std::find(events_seen.begin(), events_seen.end(), "gone: FAKE0: device disconnected");
        const auto failed =
            std::find(events_seen.begin(), events_seen.end(), "failed: " + error->message);
        EXPECT_LT(first_gone, failed);
    }
    {
        SCOPED_TRACE("gone when the force speed is set, opened afresh");
        gone_seen.clear();
        *device = FakeStm32(clock);
        events.upload_progress = nullptr;
        connect(57600);
        device->restart_into_bootloader(false);
        std::dynamic_pointer_cast<FakeStm32Port>(link.ser())->gone = true;
        const auto error = run_firmware_update(link, startable_image(700), true, 115200, events);
        ASSERT_FALSE(error.has_value()) << error->message;
        ASSERT_EQ(gone_seen.size(), 1u);
        EXPECT_TRUE(gone_seen[0].gone());
        EXPECT_EQ(gone_seen[0].message, "set speed failed on FAKE0: Input/output error");
    }
    {
        SCOPED_TRACE("a run that ends otherwise");
        gone_seen.clear();
        *device = FakeStm32(clock);
        connect();
        device->faults.nack_write_data[0x08000100] = sim::FAULT_ALWAYS;
        const auto error = run_firmware_update(link, startable_image(600), false, 57600, events);
        ASSERT_TRUE(error);
        EXPECT_FALSE(error->device_gone);
        EXPECT_TRUE(gone_seen.empty());
    }
}

// After the reset request the compass may be restarting into its bootloader, whose speed detection
// would lock on any byte but 0x7F: the restore reopens the port but sends it nothing, and the
// failure says the compass is to be reached by a force upload.
TEST_F(UpdateRun, FailureAtTheResetAcknowledgementReportsThenRestoresSendingNothing) {
    connect();
    device->reset_reply = {};
    bool lock_held_when_failed = false;
    events.failed = [&](const FirmwareRunFailure& f) {
        events_seen.push_back("failed: " + f.message);
        lock_held_when_failed = !port_free_for_others();
    };
    const auto error = run_firmware_update(link, startable_image(10), false, 57600, events);
    const std::string message =
        "Reset-for-upload acknowledgement mismatch. Expected 72 52 44 59 2A, got <none>.";
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, message);
    EXPECT_TRUE(lock_held_when_failed);
    EXPECT_TRUE(upload_progress.empty());  // the bars stay at 0
    EXPECT_TRUE(verify_progress.empty());
    const auto failed_at = std::find(events_seen.begin(), events_seen.end(), "failed: " + message);
    ASSERT_NE(failed_at, events_seen.end());
    EXPECT_EQ(*(failed_at + 1), "status: Reconnecting to application firmware...");
    ASSERT_GE(events_seen.size(), 2u);
    EXPECT_EQ(events_seen[events_seen.size() - 2], "version: none");
    EXPECT_EQ(events_seen.back(), "restored: silent");
    EXPECT_EQ(std::count(events_seen.begin(), events_seen.end(), "succeeded"), 0);
    EXPECT_LT(index_of("Firmware update error: " + message),
              index_of("Reconnecting to application firmware..."));
    EXPECT_TRUE(link.port_is_open());
    EXPECT_EQ(link.ser()->baudrate(), 57600);
    // The reset request was the last thing the compass got.
    EXPECT_EQ(device->frames, std::vector<Bytes>{frame_bytes(build_reset_upload_packet())});
    EXPECT_TRUE(error->left_in_bootloader);
    EXPECT_EQ(error->bootloader_baudrate, 57600);
    EXPECT_FALSE(error->firmware_lost);
    EXPECT_FALSE(device->go_address.has_value());
    EXPECT_TRUE(port_free_for_others());  // released once the run has ended
}

TEST_F(UpdateRun, FailureAfterGoIsTheReconnectsAndTheRestoreRunsTwice) {
    connect();
    // The port vanishes once the new firmware has been started: no reconnect can succeed.
    events.update_status = [&](const std::string& t) {
        events_seen.push_back("status: " + t);
        if (t == "Reconnecting to application firmware...") facility.listed = {};
    };
    bool lock_held_in_second_restore = false;
    log.set_listener([&](const std::string& line) {
        if (line.find("Post-failure reconnect error") != std::string::npos)
            lock_held_in_second_restore = !port_free_for_others();
    });
    const auto error = run_firmware_update(link, startable_image(10), false, 57600, events);
    const std::string message = "Unable to reopen serial port after reset (preferred: FAKE0)";
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, message);
    EXPECT_EQ(device->go_address, 0x08000000u);
    EXPECT_EQ(std::count(events_seen.begin(), events_seen.end(),
                         "status: Reconnecting to application firmware..."),
              2);
    EXPECT_TRUE(logged("Firmware update error: " + message));
    EXPECT_TRUE(logged("Post-failure reconnect error: " + message));
    EXPECT_TRUE(lock_held_in_second_restore);
    EXPECT_EQ(upload_progress.back(), 100);
    EXPECT_EQ(verify_progress.back(), 100);
    // The new firmware is in place; only the way back to it failed.
    EXPECT_TRUE(error->firmware_verified);
    EXPECT_FALSE(error->left_in_bootloader);
    EXPECT_FALSE(error->firmware_lost);
}

TEST_F(UpdateRun, VerifyFailureKeepsTheCompassInItsBootloaderWithoutGo) {
    connect();
    device->faults.wrong_flash_byte[0x08000000 + 3] = startable_image(300)[3] ^ 0xFF;
    const auto error = run_firmware_update(link, startable_image(300), false, 57600, events);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, "The uploaded program does not match the firmware.");
    EXPECT_FALSE(device->go_address.has_value());
    EXPECT_EQ(device->mode, FakeStm32::Mode::bootloader);
    EXPECT_EQ(verify_progress.back(), 100);  // the bars keep the values reached
    // The restore ran: the port at 57600, and nothing sent to the bootloader.
    const std::size_t frames = device->frames.size();
    ASSERT_GE(events_seen.size(), 2u);
    EXPECT_EQ(events_seen[events_seen.size() - 2], "version: none");
    EXPECT_EQ(events_seen.back(), "restored: silent");
    EXPECT_EQ(device->frames.back(), (Bytes{0xFF, 0x00}));  // the last verify request's count
    EXPECT_EQ(device->frames.size(), frames);
    EXPECT_TRUE(error->left_in_bootloader);
    EXPECT_TRUE(error->firmware_lost);
}

TEST_F(UpdateRun, EmptyImageIsRefusedBeforeTheCompassIsTouched) {
    connect();
    const auto error = run_firmware_update(link, {}, false, 57600, events);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, "Select a firmware file first");
    EXPECT_TRUE(device->frames.empty());  // no reset request, so no erase of the flash
    EXPECT_EQ(events_seen, (std::vector<std::string>{"failed: Select a firmware file first"}));
    EXPECT_EQ(facility.opened.size(), 1u);  // and no reconnect
}

// An image whose vector table could not start the compass would erase a working flash for
// nothing: the run refuses it before a byte is sent.
TEST_F(UpdateRun, AnImageThatCannotStartIsRefusedBeforeTheCompassIsTouched) {
    connect();
    const auto error = run_firmware_update(link, image_of(300), false, 57600, events);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, "This firmware file holds no program the compass can start");
    EXPECT_FALSE(error->firmware_lost);
    EXPECT_TRUE(device->frames.empty());
    EXPECT_EQ(facility.opened.size(), 1u);  // no reconnect either
}

// A bootloader left synchronised by an earlier failed run refuses each byte of the reset request:
// the run says which way out there is instead of quoting the bytes.
TEST_F(UpdateRun, ANormalRunOnACompassInItsBootloaderAdvisesForceUpload) {
    device->restart_into_bootloader(true);
    connect();
    const auto error = run_firmware_update(link, startable_image(300), false, 57600, events);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message,
              "The compass is in its bootloader");
    EXPECT_TRUE(error->in_bootloader);
    EXPECT_FALSE(error->firmware_lost);
    EXPECT_TRUE(logged("Reset-for-upload RX: 1F 1F 1F"));
    EXPECT_TRUE(device->written.empty());
    // A reset request answered by something else is still the mismatch it was.
    device->mode = FakeStm32::Mode::application;
    device->reset_reply = {'r', 0x52, 0x44, 0x58, '*'};
    const auto other = run_firmware_update(link, startable_image(300), false, 57600, events);
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->in_bootloader);
    EXPECT_EQ(other->message.rfind("Reset-for-upload acknowledgement mismatch.", 0), 0u);
}

// From the erase until the read-back has passed the flash holds no whole program; a failure in
// that stretch says so, one before it or after it does not.
TEST_F(UpdateRun, OnlyAFailureBetweenTheEraseAndAPassedReadBackLosesTheFirmware) {
    struct Case {
        const char* name;
        std::function<void()> fault;
        bool lost;
    };
    const std::vector<Case> cases = {
        {"sync never answered", [this] { device->silent_bootloader = true; }, false},
        {"a block refused",
         [this] { device->faults.nack_write_data[0x08000100] = sim::FAULT_ALWAYS; }, true},
        {"read-back differs",
         [this] {
             device->faults.wrong_flash_byte[0x08000010] = startable_image(600)[0x10] ^ 0xFF;
         },
         true},
        {"port gone after Go",
         [this] {
             events.update_status = [this](const std::string& t) {
                 if (t == "Reconnecting to application firmware...") facility.listed = {};
             };
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        *device = FakeStm32(clock);
        facility.listed = {"FAKE0"};
        events.update_status = nullptr;
        connect();
        c.fault();
        const auto error = run_firmware_update(link, startable_image(600), false, 57600, events);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->firmware_lost, c.lost) << error->message;
    }
}

// A stop request ends the run at the next block boundary, never inside a command: the bootloader
// stays synchronised, the failure says where it stopped, nothing more is sent, and the force run
// that follows (after the stop is cleared) finishes the update.
TEST_F(UpdateRun, AStopEndsTheRunAtABlockBoundaryAndAForceRunFinishesIt) {
    struct Case {
        const char* name;
        FirmwarePhase phase;
        std::size_t after;  // bytes of the phase done when the stop comes
        std::string message;
        std::uint32_t stopped_at;
        bool lost;
        std::size_t blocks_written;
    };
    const std::vector<Case> cases = {
        {"after the erase", FirmwarePhase::program, 0,
         "Firmware update stopped at 0x08000000 while programming", 0x08000000, true, 0},
        {"between program blocks", FirmwarePhase::program, 256,
         "Firmware update stopped at 0x08000100 while programming", 0x08000100, true, 1},
        {"between verify blocks", FirmwarePhase::verify, 512,
         "Firmware update stopped at 0x08000200 while verifying", 0x08000200, true, 3},
        {"before the erase", FirmwarePhase::erase, 0,
         "Firmware update stopped before the flash was erased", 0x08000000, false, 0},
    };
    const Bytes image = startable_image(600);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        *device = FakeStm32(clock);
        device->faults.strict_speed_detection = true;
        link.clear_stop();
        connect();
        std::size_t frames_at_stop = 0;
        events.transfer_progress = [&](FirmwarePhase phase, std::size_t done, std::size_t) {
            if (phase == c.phase && done == c.after && !link.stop_requested()) {
                link.request_stop();
                frames_at_stop = device->frames.size();
            }
        };
        const auto error = run_firmware_update(link, image, false, 57600, events);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message, c.message);
        EXPECT_EQ(error->stopped_at, c.stopped_at);
        EXPECT_EQ(error->firmware_lost, c.lost);
        EXPECT_TRUE(error->left_in_bootloader);
        EXPECT_EQ(device->written.size(), c.blocks_written);
        EXPECT_EQ(device->frames.size(), frames_at_stop);  // nothing after the stop
        EXPECT_TRUE(link.port_is_open());

        events.transfer_progress = nullptr;
        link.clear_stop();
        const auto force = run_firmware_update(link, image, true, 57600, events);
        ASSERT_FALSE(force) << force->message;
        EXPECT_TRUE(std::equal(image.begin(), image.end(), device->flash().begin()));
        EXPECT_EQ(device->go_address, 0x08000000u);
    }
}

TEST_F(UpdateRun, RunWithoutAnOpenPortFailsAndStillTriesToRestore) {
    facility.listed = {};
    const auto error = run_firmware_update(link, startable_image(10), false, 57600, events);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, "Serial port is not open");
    EXPECT_TRUE(
        logged("Post-failure reconnect error: Unable to reopen serial port after reset "
               "(preferred: )"));
}

}  // namespace
}  // namespace q47::test
