// A port in front of another that passes every call through and shows each failure of a read,
// write, flush or discard to the class that derives from it, before the failure goes on to the
// caller. The command line remembers the first failure (an exchange that turns failures into "no
// value" must not end as a success); the window notices a device that has gone.
#pragma once

#include <exception>
#include <memory>
#include <string>

#include "link/serial_port.h"

namespace q47 {

class FailureWatchingPort : public SerialPort {
  public:
    explicit FailureWatchingPort(std::unique_ptr<SerialPort> inner) : inner_(std::move(inner)) {}

    SerialPort& inner() const { return *inner_; }

    Bytes read(std::size_t n) override {
        return watch([&] { return inner_->read(n); });
    }
    Bytes read_pending() override {
        return watch([&] { return inner_->read_pending(); });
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
    void set_baudrate(int baudrate) override {
        watch([&] { inner_->set_baudrate(baudrate); });
    }
    bool is_open() const override { return inner_->is_open(); }
    int baudrate() const override { return inner_->baudrate(); }
    std::string name() const override { return inner_->name(); }

  protected:
    // Called on the thread of the failing call; the failure is thrown on afterwards.
    virtual void failed(const std::exception& e) = 0;

  private:
    template <typename Call>
    auto watch(Call call) -> decltype(call()) {
        try {
            return call();
        } catch (const std::exception& e) {
            failed(e);
            throw;
        }
    }

    std::unique_ptr<SerialPort> inner_;
};

}  // namespace q47
