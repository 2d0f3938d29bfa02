// Whole update runs against the in-process virtual compass in virtual time: the normal path with
// its restart into the bootloader, the force path at 115200 on a compass that starts in its
// bootloader, and faults of the device met through the run (a NACKed block, a short read-back).
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "firmware/bootloader.h"
#include "firmware/firmware_update.h"
#include "link/clock.h"
#include "link/link.h"
#include "link/log.h"
#include "sim/compass_model.h"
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
    const auto opened = facility.opened();
    ASSERT_GE(opened.size(), 3u);  // connect, the force reopen, the reconnect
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
    // The compass stays in its bootloader (no Go), so the readout after the restore gets nothing.
    EXPECT_EQ(seen.back(), "version: ??.??");
}

}  // namespace
}  // namespace q47
