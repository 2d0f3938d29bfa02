// A Link on the firmware test compass in virtual time, with the run's events recorded in order.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "fake_stm32.h"
#include "firmware/update_events.h"
#include "link/link.h"

namespace q47::test {

class FirmwareFixture : public ::testing::Test {
  public:
    VirtualClock clock;
    Log log;
    std::shared_ptr<FakeStm32> device = std::make_shared<FakeStm32>(clock);
    FakeStm32Facility facility{device, clock};
    Link link{facility, clock, log};

    // Everything the events reported, as "kind: value" in order of arrival.
    std::vector<std::string> events_seen;
    std::vector<int> upload_progress, verify_progress;
    FirmwareUpdateEvents events;

    FirmwareFixture() {
        events.started = [this] { events_seen.push_back("started"); };
        events.post_status = [this](const std::string& t) { events_seen.push_back("post: " + t); };
        events.update_status = [this](const std::string& t) {
            events_seen.push_back("status: " + t);
        };
        events.upload_progress = [this](int p) { upload_progress.push_back(p); };
        events.verify_progress = [this](int p) { verify_progress.push_back(p); };
        events.compass_version = [this](const std::optional<FirmwareVersion>& v) {
            events_seen.push_back("version: " + (v ? v->text() : std::string("none")));
        };
        events.succeeded = [this] { events_seen.push_back("succeeded"); };
        events.failed = [this](const FirmwareRunFailure& f) {
            events_seen.push_back("failed: " + f.message);
        };
        events.restored_after_failure = [this](bool answered) {
            events_seen.push_back(std::string("restored: ") + (answered ? "answered" : "silent"));
        };
    }

    // Opens the port as Connect does and makes it the Link's handle.
    void connect(int baud = APP_BAUDRATE, const std::string& name = "FAKE0") {
        link.set_ser(link.open_serial(name, baud));
        link.set_connected_port_name(name);
    }
    // The compass sits in its bootloader, synchronised (after enter_bootloader_mode).
    void in_synced_bootloader() {
        device->restart_into_bootloader(true);
        connect();
    }

    std::vector<std::string> messages() const { return log.messages(); }
    bool logged(const std::string& line) const {
        auto m = log.messages();
        return std::find(m.begin(), m.end(), line) != m.end();
    }
    long count_logged_prefix(const std::string& prefix) const {
        auto m = log.messages();
        return std::count_if(m.begin(), m.end(),
                             [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
    }
    // Index of the first log message equal to line, or -1.
    long index_of(const std::string& line) const {
        auto m = log.messages();
        auto it = std::find(m.begin(), m.end(), line);
        return it == m.end() ? -1 : it - m.begin();
    }

    // n bytes (at least 10) that the compass could start: a stack pointer in RAM and a reset
    // vector inside the image, then the bytes of image_of.
    static Bytes startable_image(std::size_t n) {
        Bytes image = image_of(n);
        const Bytes table{0x00, 0x50, 0x00, 0x20, 0x09, 0x00, 0x00, 0x08};
        std::copy(table.begin(), table.end(), image.begin());
        return image;
    }
    static Bytes image_of(std::size_t n) {
        Bytes image(n);
        for (std::size_t i = 0; i < n; ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
        return image;
    }
};

}  // namespace q47::test
