// A port that remembers the first failure of its reads, writes, flushes and discards. Some
// exchanges turn any failure into "no value" (the settings read, the version readout, the presence
// check), which the window shows as fallback texts; the command line instead must not report such
// a run as a success, so it checks the port afterwards and reports the port's own message.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "link/serial_port.h"

namespace q47::cli {

class WatchedPort : public SerialPort {
  public:
    explicit WatchedPort(std::unique_ptr<SerialPort> inner) : inner_(std::move(inner)) {}

    Bytes read(std::size_t n) override {
        return watch([&] { return inner_->read(n); });
    }
    void write(const Bytes& data) override {
        watch([&] { inner_->write(data); });
    }
    void flush() override {
        watch([&] { inner_->flush(); });
    }
    void reset_input_buffer() override {
        watch([&] { inner_->reset_input_buffer(); });
    }
    void reset_output_buffer() override {
        watch([&] { inner_->reset_output_buffer(); });
    }
    void close() override { inner_->close(); }
    bool is_open() const override { return inner_->is_open(); }
    int baudrate() const override { return inner_->baudrate(); }
    std::string name() const override { return inner_->name(); }

    // The message of the first call that failed, if any did.
    std::optional<std::string> first_failure() const {
        std::lock_guard lock(mutex_);
        return first_failure_;
    }

  private:
    template <typename Call>
    auto watch(Call call) -> decltype(call()) {
        try {
            return call();
        } catch (const std::exception& e) {
            std::lock_guard lock(mutex_);
            if (!first_failure_) first_failure_ = e.what();
            throw;
        }
    }

    std::unique_ptr<SerialPort> inner_;
    mutable std::mutex mutex_;
    std::optional<std::string> first_failure_;
};

}  // namespace q47::cli
