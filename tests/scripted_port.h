// A serial port for protocol tests: each read returns the next scripted chunk (or nothing), a read
// that returns fewer bytes than asked costs one read time-out on the virtual clock, writes are
// recorded, and failures can be injected.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "link/clock.h"
#include "link/error.h"
#include "link/port_errors.h"
#include "link/serial_port.h"

namespace q47::test {

class ScriptedPort : public SerialPort {
  public:
    ScriptedPort(Clock& clock, std::string name = "SCRIPTED", int baud = APP_BAUDRATE)
        : clock_(clock), name_(std::move(name)), baud_(baud) {}

    // Queue one chunk that the next read after a write returns (chunks are consumed in order).
    void script(Bytes chunk) { chunks_.push_back(std::move(chunk)); }
    // Bytes waiting before any write (a late reply that the next exchange must discard).
    void preload(Bytes stale) { stale_ = std::move(stale); }

    Bytes read(std::size_t n) override {
        ++reads;
        if (fail_io) throw Error("read failed on " + name_ + ": Input/output error");
        if (gone) throw PortGone("read failed on " + name_ + ": Input/output error");
        Bytes out = stale_;
        stale_.clear();
        if (out.empty() && !chunks_.empty()) {
            out = std::move(chunks_.front());
            chunks_.pop_front();
        }
        if (out.size() > n) out.resize(n);
        if (out.size() < n) clock_.sleep(SERIAL_TIMEOUT);
        return out;
    }
    // The preloaded bytes: what arrived before the exchange began.
    Bytes read_pending() override {
        Bytes out = std::move(stale_);
        stale_.clear();
        return out;
    }
    void write(const Bytes& data) override {
        if (fail_io) throw Error("Write timeout");
        if (gone) throw PortGone("write failed on " + name_ + ": Input/output error");
        writes.push_back(data);
        events.push_back("write");
    }
    void flush() override { events.push_back("flush"); }
    void reset_input_buffer() override {
        stale_.clear();
        events.push_back("reset_input");
    }
    void reset_output_buffer() override {}
    void close() override {
        if (fail_close) throw Error("close failed on " + name_ + ": Bad file descriptor");
        open_ = false;
    }
    void set_baudrate(int baud) override {
        if (fail_io) throw PortGone("set speed failed on " + name_ + ": Input/output error");
        baud_ = baud;
        events.push_back("set_baudrate " + std::to_string(baud));
    }
    bool is_open() const override { return open_; }
    int baudrate() const override { return baud_; }
    std::string name() const override { return name_; }

    std::vector<Bytes> writes;
    std::vector<std::string> events;
    int reads = 0;
    bool fail_io = false;  // reads and writes fail (a timeout); a speed change fails as gone
    bool gone = false;     // reads and writes fail as a device that has gone does
    bool fail_close = false;

  private:
    Clock& clock_;
    std::string name_;
    int baud_;
    std::deque<Bytes> chunks_;
    Bytes stale_;
    bool open_ = true;
};

// The facility's handle on a port it keeps too, so a test can see it closed.
class SharedPort : public SerialPort {
  public:
    explicit SharedPort(std::shared_ptr<ScriptedPort> port) : port_(std::move(port)) {}
    Bytes read(std::size_t n) override { return port_->read(n); }
    Bytes read_pending() override { return port_->read_pending(); }
    void write(const Bytes& data) override { port_->write(data); }
    void flush() override { port_->flush(); }
    void reset_input_buffer() override { port_->reset_input_buffer(); }
    void reset_output_buffer() override { port_->reset_output_buffer(); }
    void close() override { port_->close(); }
    void set_baudrate(int baud) override { port_->set_baudrate(baud); }
    bool is_open() const override { return port_->is_open(); }
    int baudrate() const override { return port_->baudrate(); }
    std::string name() const override { return port_->name(); }

  private:
    std::shared_ptr<ScriptedPort> port_;
};

// A facility whose listing and openable ports the test sets, recording every open.
class ScriptedFacility : public PortFacility {
  public:
    explicit ScriptedFacility(Clock& clock) : clock_(clock) {}
    std::vector<std::string> list_ports() override {
        ++list_calls;
        return listed;
    }
    // The listed ports with the identities the test gave them.
    std::vector<PortInfo> list_port_info() override {
        std::vector<PortInfo> ports;
        for (const auto& name : list_ports()) ports.push_back(port_info(name));
        return ports;
    }
    PortInfo port_info(const std::string& name) override {
        auto it = identities.find(name);
        PortInfo info = it == identities.end() ? PortInfo{} : it->second;
        info.name = name;
        return info;
    }
    std::unique_ptr<SerialPort> open(const std::string& name, const PortSettings& s) override {
        opened.push_back(name);
        for (const auto& bad : unopenable)
            if (bad == name) throw Error("could not open " + name + ": Device or resource busy");
        for (const auto& busy : in_use)
            if (busy == name) throw PortInUse(name);
        auto port = std::make_shared<ScriptedPort>(clock_, name, s.baudrate);
        // A compass behind the port answers the first read with a value.
        for (const auto& answering : compasses)
            if (answering == name) port->script({'v', 'a', 0x01, 0x00, '*'});
        handed_out.push_back(port);
        return std::make_unique<SharedPort>(port);
    }
    std::vector<std::string> listed;
    std::vector<std::string> unopenable;
    std::vector<std::string> in_use;     // refused as held by another program
    std::vector<std::string> compasses;  // ports on which a compass answers
    std::map<std::string, PortInfo> identities;  // what the system says of each port
    std::vector<std::string> opened;
    std::vector<std::shared_ptr<ScriptedPort>> handed_out;  // every port opened, in order
    int list_calls = 0;

  private:
    Clock& clock_;
};

}  // namespace q47::test
