// A small compass for firmware tests: its application answers byte reads and the guarded reset
// for upload, after which it is an AN3155 bootloader (sync, Erase 0x43, Write 0x31, Read 0x11,
// Go 0x21) over 128 KiB of flash. Ports opened on it behave like the scripted ports: a read that
// gets fewer bytes than asked costs one read time-out on the virtual clock. Fault switches cover
// what the client must survive: NACKs on a block, stray bytes, short or wrong replies.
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
#include "link/protocol.h"
#include "link/serial_port.h"

namespace q47::test {

inline constexpr std::uint32_t FLASH_BASE = 0x08000000;
inline constexpr std::size_t FLASH_SIZE = 128 * 1024;

class FakeStm32 {
  public:
    enum class Mode { application, bootloader };

    explicit FakeStm32(Clock& clock) : flash(FLASH_SIZE, 0xFF), clock_(&clock) {}

    // --- State a test may look at or set ---
    Mode mode = Mode::application;
    bool synced = false;
    Bytes flash;
    std::map<std::uint16_t, std::uint8_t> eeprom{{57, 2}, {58, 15}};
    std::vector<double> sync_times;      // virtual time of each 0x7F while not synchronised
    std::vector<std::uint32_t> written;  // address of each block written
    std::optional<std::uint32_t> go_address;
    int app_reads = 0;          // byte reads the application answered
    std::vector<Bytes> frames;  // each write of the host, as it made it, on any port

    // --- Faults ---
    Bytes reset_reply{RESET_UPLOAD_ACK.begin(), RESET_UPLOAD_ACK.end()};
    bool silent_bootloader = false;              // never answers a sync
    int ignored_syncs = 0;                       // the first syncs go unanswered
    std::map<std::uint32_t, int> nack_data;      // block address -> NACKs left (-1: always)
    Bytes stray_before_ack;                      // sent before the next ACK, once
    std::optional<std::size_t> short_read;       // a read delivers only this many bytes
    std::optional<std::uint32_t> wrong_byte_at;  // the read-back of this address is flipped
    double erase_seconds = 0;                    // the global erase's ACK comes this much later
    bool refuse_read_count = false;              // a Read Memory's byte count gets a NACK

    // Puts the device in its bootloader as after a restart: any partial frame is forgotten.
    void restart_into_bootloader(bool already_synced) {
        mode = Mode::bootloader;
        synced = already_synced;
        pending_.clear();
        stage_ = Stage::command;
    }

    // How long after the host's last write its reply bytes arrive (a slow erase).
    double reply_delay() const { return reply_delay_; }

    // Bytes from the host; returns the reply bytes.
    Bytes receive(const Bytes& data) {
        reply_delay_ = 0;
        frames.push_back(data);
        Bytes out;
        for (std::uint8_t b : data) {
            pending_.push_back(b);
            if (mode == Mode::application)
                application_step(out);
            else
                bootloader_step(out);
        }
        return out;
    }

  private:
    void ack(Bytes& out) {
        out.insert(out.end(), stray_before_ack.begin(), stray_before_ack.end());
        stray_before_ack.clear();
        out.push_back(0x79);
    }
    static void nack(Bytes& out) { out.push_back(0x1F); }

    static std::uint32_t address_of(const Bytes& p) {
        return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
               (std::uint32_t{p[2]} << 8) | p[3];
    }
    static bool address_ok(const Bytes& p) { return (p[0] ^ p[1] ^ p[2] ^ p[3]) == p[4]; }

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
            if (frame == good && !reset_reply.empty()) {
                mode = Mode::bootloader;
                synced = false;
            }
        }
    }

    void bootloader_step(Bytes& out) {
        if (!synced) {
            const std::uint8_t b = pending_.back();
            pending_.clear();
            if (b != 0x7F) return;
            sync_times.push_back(clock_->now());
            if (silent_bootloader) return;
            if (ignored_syncs > 0) {
                --ignored_syncs;
                return;
            }
            synced = true;
            ack(out);
            return;
        }
        switch (stage_) {
            case Stage::command: {
                if (pending_.size() < 2) return;
                command_ = pending_[0];
                const bool complement = (pending_[0] ^ pending_[1]) == 0xFF;
                pending_.clear();
                if (!complement) return nack(out);
                ack(out);
                stage_ = command_ == 0x43 ? Stage::erase_pages : Stage::address;
                return;
            }
            case Stage::erase_pages:
                if (pending_.size() < 2) return;
                stage_ = Stage::command;
                if (pending_[0] == 0xFF && pending_[1] == 0x00) {
                    pending_.clear();
                    std::fill(flash.begin(), flash.end(), 0xFF);
                    reply_delay_ = erase_seconds;
                    return ack(out);
                }
                pending_.clear();
                return nack(out);
            case Stage::address: {
                if (pending_.size() < 5) return;
                const bool ok = address_ok(pending_);
                address_ = address_of(pending_);
                pending_.clear();
                if (!ok || address_ < FLASH_BASE || address_ >= FLASH_BASE + FLASH_SIZE) {
                    stage_ = Stage::command;
                    return nack(out);
                }
                ack(out);
                if (command_ == 0x21) {
                    go_address = address_;
                    mode = Mode::application;
                    stage_ = Stage::command;
                } else {
                    stage_ = command_ == 0x31 ? Stage::write_data : Stage::read_count;
                }
                return;
            }
            case Stage::write_data: {
                const std::size_t n = std::size_t{pending_[0]} + 1;
                if (pending_.size() < n + 2) return;
                std::uint8_t check = 0;
                for (std::size_t i = 0; i < n + 1; ++i) check ^= pending_[i];
                const bool ok = check == pending_[n + 1];
                stage_ = Stage::command;
                auto fault = nack_data.find(address_);
                if (fault != nack_data.end() && fault->second != 0) {
                    if (fault->second > 0) --fault->second;
                    pending_.clear();
                    return nack(out);
                }
                if (!ok) {
                    pending_.clear();
                    return nack(out);
                }
                std::copy(pending_.begin() + 1, pending_.begin() + 1 + n,
                          flash.begin() + (address_ - FLASH_BASE));
                written.push_back(address_);
                pending_.clear();
                return ack(out);
            }
            case Stage::read_count: {
                if (pending_.size() < 2) return;
                const std::size_t n = std::size_t{pending_[0]} + 1;
                const bool ok = (pending_[0] ^ pending_[1]) == 0xFF && !refuse_read_count;
                pending_.clear();
                stage_ = Stage::command;
                if (!ok) return nack(out);
                ack(out);
                const std::size_t from = address_ - FLASH_BASE;
                Bytes data(flash.begin() + from, flash.begin() + std::min(FLASH_SIZE, from + n));
                if (wrong_byte_at && *wrong_byte_at >= address_ && *wrong_byte_at < address_ + n)
                    data[*wrong_byte_at - address_] ^= 0xFF;
                if (short_read && *short_read < data.size()) data.resize(*short_read);
                out.insert(out.end(), data.begin(), data.end());
                return;
            }
        }
    }

    enum class Stage { command, erase_pages, address, write_data, read_count };

    Clock* clock_;
    double reply_delay_ = 0;
    Bytes pending_;
    Stage stage_ = Stage::command;
    std::uint8_t command_ = 0;
    std::uint32_t address_ = 0;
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
    void write(const Bytes& data) override {
        check_open();
        if (fail_writes) throw Error("Write timeout");
        const Bytes reply = device_->receive(data);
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
    bool is_open() const override { return open_; }
    int baudrate() const override { return baud_; }
    std::string name() const override { return name_; }

    bool fail_writes = false;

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
    std::unique_ptr<SerialPort> open(const std::string& name, const PortSettings& s) override {
        opened.emplace_back(name, s.baudrate);
        if (std::find(listed.begin(), listed.end(), name) == listed.end())
            throw Error("could not open " + name + ": No such file or directory");
        return std::make_unique<FakeStm32Port>(device_, clock_, name, s.baudrate);
    }

    std::vector<std::string> listed;
    std::vector<std::pair<std::string, int>> opened;

  private:
    std::shared_ptr<FakeStm32> device_;
    Clock& clock_;
};

}  // namespace q47::test
