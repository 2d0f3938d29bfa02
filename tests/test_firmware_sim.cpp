// Whole update runs against the in-process virtual compass in virtual time: the normal path with
// its restart into the bootloader, the force path at 115200 on a compass that starts in its
// bootloader, and faults of the device met through the run (a NACKed block, a short read-back).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backup/firmware_backup.h"
#include "firmware/bootloader.h"
#include "firmware/bootloader_entry.h"
#include "firmware/firmware_update.h"
#include "link/clock.h"
#include "link/link.h"
#include "link/log.h"
#include "link/protocol.h"
#include "sim/compass_model.h"
#include "sim/sample_gps.h"
#include "sim/sim_port.h"

namespace q47 {
namespace {

class SimUpdate : public ::testing::Test {
  public:
    VirtualClock clock;
    Log log;
    std::shared_ptr<sim::CompassModel> model = std::make_shared<sim::CompassModel>();
    sim::SimPortFacility facility{model, clock};
    Link link{facility, clock, log};
    std::vector<std::string> seen;
    FirmwareUpdateEvents events;

    SimUpdate() {
        events.compass_version = [this](const std::optional<FirmwareVersion>& v) {
            seen.push_back("version: " + (v ? v->text() : std::string("none")));
        };
        events.succeeded = [this] { seen.push_back("succeeded"); };
        events.failed = [this](const FirmwareRunFailure& f) {
            seen.push_back("failed: " + f.message);
        };
    }
    void connect(int baud) {
        link.set_ser(link.open_serial("SIM0", baud));
        link.set_connected_port_name("SIM0");
    }
    static Bytes image_with_version(std::size_t size, const std::string& version) {
        Bytes image(size);
        for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 13 + 5);
        // A vector table the compass can start from: stack in RAM, reset handler in the image.
        const Bytes table{0x00, 0x50, 0x00, 0x20, 0x09, 0x00, 0x00, 0x08};
        std::copy(table.begin(), table.end(), image.begin());
        const std::string marker = "VersionNumber=" + version;
        std::copy(marker.begin(), marker.end(), image.begin() + 100);
        return image;
    }
    bool flash_holds(const Bytes& image) const {
        const Bytes filled = filled_firmware_image(image);
        const Bytes flash = model->flash();
        return std::equal(filled.begin(), filled.end(), flash.begin()) &&
               std::all_of(flash.begin() + static_cast<std::ptrdiff_t>(filled.size()), flash.end(),
                           [](std::uint8_t b) { return b == 0xFF; });
    }
};

TEST_F(SimUpdate, NormalPathProgramsTheFlashAndTheNewVersionAnswers) {
    connect(57600);
    const Bytes image = image_with_version(5001, "03.07");
    const auto error = run_firmware_update(link, image, false, 115200, events);
    ASSERT_FALSE(error) << error->message;
    EXPECT_TRUE(flash_holds(image));
    EXPECT_EQ(seen, (std::vector<std::string>{"version: 03.07", "succeeded"}));
    EXPECT_EQ(model->mode(), sim::DeviceMode::application);
    EXPECT_EQ(link.ser()->baudrate(), 57600);
}

TEST_F(SimUpdate, ForcePathAtRfSpeedOnACompassInItsBootloader) {
    model->start_in_bootloader();
    connect(57600);
    const Bytes image = image_with_version(127993, "04.00");
    const auto error = run_firmware_update(link, image, true, 115200, events);
    ASSERT_FALSE(error) << error->message;
    EXPECT_TRUE(flash_holds(image));
    EXPECT_EQ(seen, (std::vector<std::string>{"version: none", "succeeded"}));
    // Connect only: the speed changed in place to 115200 and back to 57600.
    EXPECT_EQ(facility.opened(), std::vector<std::string>{"SIM0"});
    EXPECT_EQ(link.ser()->baudrate(), 57600);
}

// The new firmware must answer on the reopened port for the run to be a success: a compass that
// stays silent after Go (a program that does not start, a compass switched off) fails the run,
// and the restore is tried once more.
TEST(SimUpdateAfterGo, ACompassThatDoesNotAnswerAfterGoFailsTheRun) {
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force ? "force" : "normal");
        VirtualClock clock;
        Log log;
        auto model = std::make_shared<sim::CompassModel>();
        if (force) model->start_in_bootloader();
        sim::SimPortFacility facility{model, clock};
        Link link{facility, clock, log};
        link.set_ser(link.open_serial("SIM0", 57600));
        link.set_connected_port_name("SIM0");
        // Silent from the restore on: Go was acknowledged, nothing answers after it.
        log.set_listener([&model](const std::string& line) {
            if (line.find("Reconnecting to application firmware...") == std::string::npos) return;
            sim::Faults silent;
            silent.silent = true;
            model->set_faults(silent);
        });
        std::vector<std::string> seen;
        FirmwareUpdateEvents events;
        events.succeeded = [&seen] { seen.push_back("succeeded"); };
        const auto error = run_firmware_update(link, SimUpdate::image_with_version(3000, "03.07"),
                                               force, 57600, events);
        log.set_listener(nullptr);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message, "The compass did not answer after the update");
        EXPECT_FALSE(error->firmware_lost);  // the program was verified in the flash
        EXPECT_TRUE(seen.empty());
        const auto messages = log.messages();
        EXPECT_EQ(
            std::count(messages.begin(), messages.end(), "Reconnecting to application firmware..."),
            2);
    }
}

TEST_F(SimUpdate, NackedBlockIsRetriedAndAShortReadBackFailsTheRun) {
    connect(57600);
    sim::Faults faults;
    faults.nack_write_data[0x08000100] = 1;
    model->set_faults(faults);
    const Bytes image = image_with_version(1000, "01.02");
    ASSERT_FALSE(run_firmware_update(link, image, false, 57600, events));
    const auto m = log.messages();
    EXPECT_NE(std::find(m.begin(), m.end(),
                        "Block write retry needed at 0x08000100: Program bytes not acknowledged "
                        "at 0x08000100"),
              m.end());
    EXPECT_TRUE(flash_holds(image));

    faults = {};
    faults.short_read[0x08000200] = 200;
    model->set_faults(faults);
    seen.clear();
    const auto error = run_firmware_update(link, image, false, 57600, events);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, "Expected 256 bytes, received 200 bytes");
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), "failed: Expected 256 bytes, received 200 bytes");
    // The compass stays in its bootloader (no Go): the restore sends it nothing to read.
    EXPECT_EQ(seen.back(), "version: none");
}

// The bootloader's speed detection as strict as a real STM32's (it locks on its first byte, and
// a synchronised one NACKs a further 0x7F). Each way a normal run can end in the bootloader is
// finished by the force run that the failure advises, with no power cycle.
TEST_F(SimUpdate, StrictBootloaderEveryFailedRunIsFinishedByTheAdvisedForceRun) {
    struct Case {
        const char* name;
        std::function<void(sim::Faults&)> fault;
        std::string message;
        bool stop_while_programming = false;
    };
    const std::vector<Case> cases = {
        {"a block refused", [](sim::Faults& f) { f.nack_write_data[0x08000100] = sim::FAULT_ALWAYS; },
         "Failed to program block at 0x08000100 after retries"},
        {"a short read-back", [](sim::Faults& f) { f.short_read[0x08000200] = 200; },
         "Expected 256 bytes, received 200 bytes"},
        {"a garbled reset acknowledgement",
         [](sim::Faults& f) { f.reset_reply = Bytes{'r', 0x52, 0x44, 0x58, '*'}; },
         "Reset-for-upload acknowledgement mismatch. Expected 72 52 44 59 2A, got 72 52 44 58 "
         "2A."},
        {"a stop while programming", [](sim::Faults&) {},
         "Firmware update stopped at 0x08000200 while programming", true},
    };
    const Bytes image = image_with_version(1000, "02.03");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model = std::make_shared<sim::CompassModel>();
        sim::SimPortFacility ports{model, clock};
        Link run_link{ports, clock, log};
        run_link.set_ser(run_link.open_serial("SIM0", 57600));
        run_link.set_connected_port_name("SIM0");
        sim::Faults faults;
        faults.strict_speed_detection = true;
        c.fault(faults);
        model->set_faults(faults);
        FirmwareUpdateEvents run_events = events;
        if (c.stop_while_programming)
            run_events.transfer_progress = [&](FirmwarePhase phase, std::size_t done, std::size_t) {
                if (phase == FirmwarePhase::program && done == 512) run_link.request_stop();
            };
        const auto error = run_firmware_update(run_link, image, false, 57600, run_events);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message, c.message);
        EXPECT_TRUE(error->left_in_bootloader);
        EXPECT_EQ(error->bootloader_baudrate, 57600);
        EXPECT_EQ(model->mode(clock.now()), sim::DeviceMode::bootloader);
        EXPECT_FALSE(model->bootloader_deaf());

        faults = {};
        faults.strict_speed_detection = true;
        model->set_faults(faults);
        run_link.clear_stop();
        const auto force = run_firmware_update(run_link, image, true, error->bootloader_baudrate,
                                               events);
        ASSERT_FALSE(force) << force->message;
        EXPECT_TRUE(flash_holds(image));
        EXPECT_EQ(model->mode(), sim::DeviceMode::application);
    }
}

// The run with its backup, as the window calls it: the backup is read after "Preparing firmware
// update..." and before the reset request, the comparison after the compass answered and before
// the run reports its success; the result holds the backup and what the update changed.
class SimUpdateWithBackup : public SimUpdate {
  public:
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("q47-fw-backup-" +
         std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    BackupStore store{folder.string()};
    FirmwareBackupOptions options{&store, "SIM0", "new.vff"};

    SimUpdateWithBackup() {
        std::filesystem::remove_all(folder);
        sim::load_sample_gps(*model);
        model->poke(55, 2);  // brightness
        events.update_status = [this](const std::string& text) { seen.push_back(text); };
        log.set_listener([this](const std::string& line) {
            if (line.find("Sending reset-for-upload command") != std::string::npos)
                seen.push_back("reset request");
        });
        connect(57600);
    }
    ~SimUpdateWithBackup() override {
        log.set_listener(nullptr);
        std::filesystem::remove_all(folder);
    }
};

TEST_F(SimUpdateWithBackup, TheResultHoldsTheBackupAndWhatTheUpdateChanged) {
    const auto before = model->image();
    sim::Faults faults;
    faults.erase_clears_data = true;
    model->set_faults(faults);
    const Bytes image = image_with_version(3000, "03.07");
    const FirmwareUpdateWithBackup result =
        run_firmware_update_with_backup(link, image, false, 57600, events, options);
    ASSERT_FALSE(result.failure) << result.failure->message;
    EXPECT_TRUE(flash_holds(image));
    const std::vector<std::string> order = {"Preparing firmware update...",
                                            FIRMWARE_BACKUP_STATUS,
                                            "reset request",
                                            "Starting new firmware...",
                                            "Reconnecting to application firmware...",
                                            "version: 03.07",
                                            FIRMWARE_COMPARE_STATUS,
                                            "succeeded"};
    std::vector<std::string> got;
    for (const auto& s : seen)
        if (std::find(order.begin(), order.end(), s) != order.end()) got.push_back(s);
    EXPECT_EQ(got, order);

    ASSERT_TRUE(result.backup);
    EXPECT_EQ(result.backup->info.operation, BACKUP_OP_FIRMWARE_UPDATE);
    EXPECT_EQ(result.backup->info.firmware_version, "01.05");
    EXPECT_EQ(store.list().size(), 1u);
    ASSERT_TRUE(result.backup->gps);
    EXPECT_TRUE(std::equal(result.backup->gps->begin(), result.backup->gps->end(),
                           before.begin() + GPS_START));
    EXPECT_EQ(result.backup->settings->at("brightness"), "80%");
    ASSERT_TRUE(result.changed());
    EXPECT_NE(
        std::find(result.changes->settings.begin(), result.changes->settings.end(), "brightness"),
        result.changes->settings.end());
    EXPECT_FALSE(result.changes->slots.empty());
    EXPECT_TRUE(result.compare_problem.empty());

    // An update that keeps the data changes nothing.
    model->set_faults({});
    const auto kept = run_firmware_update_with_backup(link, image, false, 57600, events, options);
    ASSERT_FALSE(kept.failure) << kept.failure->message;
    ASSERT_TRUE(kept.changes);
    EXPECT_FALSE(kept.changed());
}

// A compass that cannot be read after the update: the update still succeeded, the result says
// why nothing was compared.
TEST_F(SimUpdateWithBackup, ACompassThatCannotBeReadAfterwardsIsNotCompared) {
    log.set_listener([this](const std::string& line) {
        if (line.find(FIRMWARE_COMPARE_STATUS) == std::string::npos) return;
        sim::Faults silent;
        silent.silent = true;
        model->set_faults(silent);
    });
    const auto result = run_firmware_update_with_backup(link, image_with_version(3000, "03.07"),
                                                        false, 57600, events, options);
    ASSERT_FALSE(result.failure) << result.failure->message;
    EXPECT_TRUE(result.backup);
    EXPECT_FALSE(result.changes);
    EXPECT_FALSE(result.compare_problem.empty());
    EXPECT_EQ(seen.back(), "succeeded");
}

// A backup that cannot be kept ends the run before the reset request, with nothing to restore.
TEST_F(SimUpdateWithBackup, ABackupThatCannotBeKeptEndsTheRunBeforeTheResetRequest) {
    std::filesystem::create_directories(folder.parent_path());
    { std::ofstream(folder) << "x"; }
    bool restored = false;
    events.restored_after_failure = [&restored](bool) { restored = true; };
    const auto result = run_firmware_update_with_backup(link, image_with_version(3000, "03.07"),
                                                        false, 57600, events, options);
    ASSERT_TRUE(result.failure);
    EXPECT_TRUE(result.backup_failed);
    EXPECT_TRUE(result.failure->ended_before_entry);
    EXPECT_EQ(result.failure->message,
              "Could not keep a backup: " + folder.string() + " is not a folder");
    EXPECT_EQ(std::find(seen.begin(), seen.end(), "reset request"), seen.end());
    EXPECT_FALSE(restored);
    EXPECT_EQ(model->counters().resets, 0u);
    EXPECT_EQ(model->mode(), sim::DeviceMode::application);
    std::filesystem::remove(folder);
}

// A compass waiting in its bootloader, synchronised by an earlier run, refuses the backup's
// presence check with NACKs: the run ends as the reset request's NACKs ended it (the window's
// force-upload advice), with no backup kept and nothing more sent.
TEST_F(SimUpdateWithBackup, ACompassWaitingInItsBootloaderIsLeftToTheForcePath) {
    model->start_in_bootloader();
    link.ser()->write(Bytes{0x7F});
    clock.sleep(0.1);
    ASSERT_EQ(link.ser()->read(1), Bytes{0x79});
    ASSERT_TRUE(model->bootloader_synchronised());
    const std::size_t host_bytes = model->counters().host_bytes;
    const auto result = run_firmware_update_with_backup(
        link, image_with_version(3000, "03.07"), false, 57600, events, options);
    ASSERT_TRUE(result.failure);
    EXPECT_EQ(result.failure->message, CompassInBootloader().what());
    EXPECT_TRUE(result.failure->in_bootloader);
    EXPECT_TRUE(result.failure->ended_before_entry);
    EXPECT_FALSE(result.backup_failed);
    EXPECT_FALSE(result.backup);
    EXPECT_TRUE(store.list().empty());
    EXPECT_EQ(std::find(seen.begin(), seen.end(), "reset request"), seen.end());
    // The presence check's probe, at most twice; no reset request, no restore.
    EXPECT_LE(model->counters().host_bytes - host_bytes, 2 * frame_bytes(probe_frame()).size());
    EXPECT_EQ(model->mode(), sim::DeviceMode::bootloader);
}

// A stray byte before the reset acknowledgement is skipped: the update finishes.
TEST_F(SimUpdate, StrictBootloaderAStrayByteBeforeTheResetAcknowledgementStillFinishes) {
    connect(57600);
    sim::Faults faults;
    faults.strict_speed_detection = true;
    faults.reset_reply = Bytes{0x00, 'r', 0x52, 0x44, 0x59, '*'};
    model->set_faults(faults);
    const Bytes image = image_with_version(700, "02.04");
    const auto error = run_firmware_update(link, image, false, 57600, events);
    ASSERT_FALSE(error) << error->message;
    EXPECT_TRUE(flash_holds(image));
    EXPECT_EQ(seen.back(), "succeeded");
    EXPECT_EQ(seen[seen.size() - 2], "version: 02.04");
}

}  // namespace
}  // namespace q47
