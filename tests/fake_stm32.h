// A small compass for firmware tests: its application answers byte reads and the guarded reset
// for upload, after which the virtual compass's own AN3155 bootloader model
// (sim/bootloader_model.h) answers, over 128 KiB of flash. Ports opened on it behave like the
// scripted ports: a read that gets fewer bytes than asked costs one read time-out on the virtual
// clock. Around the model it records what the client did (each frame, the blocks written, Go's
// address, the sync times) and adds the faults the client must survive that the simulator has no
// switch for: a silent or slow bootloader, unanswered syncs, stray bytes, a refused read count.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/clock.h"
#include "link/error.h"
#include "link/port_errors.h"
#include "link/protocol.h"
#include "link/serial_port.h"
#include "sim/bootloader_model.h"
#include "sim/faults.h"

namespace q47::test {

inline constexpr std::uint32_t FLASH_BASE = sim::FLASH_BASE;
inline constexpr std::size_t FLASH_SIZE = sim::FLASH_SIZE;

class FakeStm32 {
  public:
    enum class Mode { application, bootloader };

    explicit FakeStm32(Clock& clock) : clock_(&clock) {}

    // --- State a test may look at or set ---
    Mode mode = Mode::application;
    std::map<std::uint16_t, std::uint8_t> eeprom{{57, 2}, {58, 15}};
    std::vector<double> sync_times;      // virtual time of each 0x7F while not synchronised
    std::vector<std::uint32_t> written;  // address of each block written
    std::optional<std::uint32_t> go_address;
    int app_reads = 0;          // byte reads the application answered
    std::vector<Bytes> frames;  // each write of the host, as it made it, on any port
    const Bytes& flash() const { return bootloader_.flash(); }

    // --- Faults ---
    Bytes reset_reply{RESET_UPLOAD_ACK.begin(), RESET_UPLOAD_ACK.end()};
    // The simulator's own bootloader faults: refused block data, a wrong or short read-back.
    sim::Faults faults;
    bool silent_bootloader = false;  // never answers a sync
    int ignored_syncs = 0;           // the first syncs go unanswered
    Bytes stray_before_ack;          // sent before the next ACK, once
    double erase_seconds = 0;        // the global erase's ACK comes this much later
    bool refuse_read_count = false;  // a Read Memory's byte count gets a NACK

    // Puts the device in its bootloader as after a restart: any partial frame is forgotten. An
    // already synchronised bootloader took its 0x7F at the application speed.
    void restart_into_bootloader(bool already_synced) {
        mode = Mode::bootloader;
        bootloader_.restart();
        pending_.clear();
        if (already_synced) {
            Bytes ack;
            bootloader_.receive(sim::BL_SYNC, APP_BAUDRATE, faults, ack);
        }
    }

    // How long after the host's last write its reply bytes arrive (a slow erase).
    double reply_delay() const { return reply_delay_; }

    // Bytes from the host, at the port's speed; returns the reply bytes.
    Bytes receive(const Bytes& data, int baudrate) {
        reply_delay_ = 0;
        frames.push_back(data);
        Bytes out;
        if (mode == Mode::bootloader) {
            bootloader_frame(data, baudrate, out);
            return out;
        }
        for (std::uint8_t b : data) {
            pending_.push_back(b);
            if (mode == Mode::application) application_step(out);
        }
        return out;
    }

  private:
    void application_step(Bytes& out) {
        if (pending_.size() < 6) return;
        const Bytes frame = pending_;
        pending_.clear();
        if (frame[0] == 'G' && frame[1] == 'T') {
            ++app_reads;
            const std::uint16_t address = frame[2] | (frame[3] << 8);
            auto it = eeprom.find(address);
            const std::uint8_t value = it == eeprom.end() ? 0 : it->second;
            out.insert(out.end(), {'v', 'a', value, 0, '*'});
        } else if (frame[0] == 'R') {
            out.insert(out.end(), reset_reply.begin(), reset_reply.end());
            const Bytes good = frame_bytes(build_reset_upload_packet());
            if (frame == good && !reset_reply.empty()) restart_into_bootloader(false);
        }
    }

    // One frame for the bootloader model, with the faults and records the model has none of.
    void bootloader_frame(Bytes data, int baudrate, Bytes& out) {
        if (!bootloader_.synchronised()) {
            for (std::uint8_t b : data)
                if (b == sim::BL_SYNC) sync_times.push_back(clock_->now());
            if (silent_bootloader) return;
            if (ignored_syncs > 0 && data == Bytes{sim::BL_SYNC}) {
                --ignored_syncs;
                return;
            }
        }
        // Commands come as their own frame (the byte and its complement); the address and data
        // frames that follow belong to the last one.
        const bool command = data.size() == 2 && (data[0] ^ data[1]) == 0xFF;
        if (refuse_read_count && last_command_ == sim::BL_READ_MEMORY && after_address_ &&
            data.size() == 2)
            data[1] = data[0];  // a count without its complement: the model refuses it
        const std::size_t blocks = bootloader_.counters().blocks_written;
        const std::size_t erases = bootloader_.counters().erases;
        Bytes reply;
        bool go = false;
        for (std::uint8_t b : data) go = bootloader_.receive(b, baudrate, faults, reply) || go;
        if (data.size() == 5 && !command) {
            last_address_ = (std::uint32_t{data[0]} << 24) | (std::uint32_t{data[1]} << 16) |
                            (std::uint32_t{data[2]} << 8) | data[3];
            after_address_ = true;
        } else {
            after_address_ = false;
        }
        if (command) last_command_ = data[0];
        if (bootloader_.counters().blocks_written > blocks) written.push_back(last_address_);
        if (bootloader_.counters().erases > erases) reply_delay_ = erase_seconds;
        if (go) {
            go_address = last_address_;
            mode = Mode::application;
            pending_.clear();
        }
        const auto ack = std::find(reply.begin(), reply.end(), sim::BL_ACK);
        if (ack != reply.end() && !stray_before_ack.empty()) {
            reply.insert(ack, stray_before_ack.begin(), stray_before_ack.end());
            stray_before_ack.clear();
        }
        out.insert(out.end(), reply.begin(), reply.end());
    }

    Clock* clock_;
    sim::BootloaderModel bootloader_;
    double reply_delay_ = 0;
    Bytes pending_;  // application bytes of a frame not yet complete
    std::uint8_t last_command_ = 0;
    bool after_address_ = false;
    std::uint32_t last_address_ = 0;
};

// A port on the fake compass. Every byte written is kept, and so is each write as one frame.
class FakeStm32Port : public SerialPort {
  public:
    FakeStm32Port(std::shared_ptr<FakeStm32> device, Clock& clock, std::string name, int baud)
        : device_(std::move(device)), clock_(clock), name_(std::move(name)), baud_(baud) {}

    Bytes read(std::size_t n) override {
        check_open();
        Bytes out;
        // Bytes still on their way (a slow erase's ACK) are not there yet.
        while (out.size() < n && !input_.empty() && input_.front().second <= clock_.now()) {
            out.push_back(input_.front().first);
            input_.pop_front();
        }
        if (out.size() < n) clock_.sleep(SERIAL_TIMEOUT);
        return out;
    }
    Bytes read_pending() override {
        check_open();
        Bytes out;
        while (!input_.empty() && input_.front().second <= clock_.now()) {
            out.push_back(input_.front().first);
            input_.pop_front();
        }
        return out;
    }
    void write(const Bytes& data) override {
        check_open();
        if (fail_writes) throw Error("Write timeout");
        const Bytes reply = device_->receive(data, baud_);
        const double arrives = clock_.now() + device_->reply_delay();
        for (std::uint8_t b : reply) input_.emplace_back(b, arrives);
    }
    void flush() override { check_open(); }
    void reset_input_buffer() override {
        check_open();
        input_.clear();
    }
    void reset_output_buffer() override { check_open(); }
    void close() override { open_ = false; }
    void set_baudrate(int baud) override {
        check_open();
        if (gone) throw PortGone("set speed failed on " + name_ + ": Input/output error");
        baud_ = baud;
        input_.clear();
    }
    bool is_open() const override { return open_; }
    int baudrate() const override { return baud_; }
    std::string name() const override { return name_; }

    bool fail_writes = false;
    bool gone = false;  // the device behind this handle went away: the speed cannot be changed

  private:
    void check_open() const {
        if (!open_) throw Error("port " + name_ + " is closed");
    }
    std::shared_ptr<FakeStm32> device_;
    Clock& clock_;
    std::string name_;
    int baud_;
    std::deque<std::pair<std::uint8_t, double>> input_;  // reply bytes and when they arrive
    bool open_ = true;
};

// Lists the given names and opens ports on the one fake compass; records each open and its speed.
class FakeStm32Facility : public PortFacility {
  public:
    FakeStm32Facility(std::shared_ptr<FakeStm32> device, Clock& clock,
                      std::vector<std::string> names = {"FAKE0"})
        : listed(std::move(names)), device_(std::move(device)), clock_(clock) {}

    std::vector<std::string> list_ports() override { return listed; }
    PortInfo port_info(const std::string& name) override {
        auto it = identities.find(name);
        PortInfo info = it == identities.end() ? PortInfo{} : it->second;
        info.name = name;
        return info;
    }
    std::unique_ptr<SerialPort> open(const std::string& name, const PortSettings& s) override {
        opened.emplace_back(name, s.baudrate);
        if (std::find(listed.begin(), listed.end(), name) == listed.end())
            throw Error("could not open " + name + ": No such file or directory");
        return std::make_unique<FakeStm32Port>(device_, clock_, name, s.baudrate);
    }

    std::vector<std::string> listed;
    std::map<std::string, PortInfo> identities;  // what the system says of each port
    std::vector<std::pair<std::string, int>> opened;

  private:
    std::shared_ptr<FakeStm32> device_;
    Clock& clock_;
};

}  // namespace q47::test
