// A port in front of another that passes every call through; test ports that change one or two
// calls (lose a reply, slow a call down) derive from it and override only those.
#pragma once

#include <memory>
#include <string>

#include "link/serial_port.h"

namespace q47::test {

class ForwardingPort : public SerialPort {
  public:
    explicit ForwardingPort(std::shared_ptr<SerialPort> inner) : inner_(std::move(inner)) {}
    Bytes read(std::size_t n) override { return inner_->read(n); }
    Bytes read_pending() override { return inner_->read_pending(); }
    void write(const Bytes& data) override { inner_->write(data); }
    void flush() override { inner_->flush(); }
    void reset_input_buffer() override { inner_->reset_input_buffer(); }
    void reset_output_buffer() override { inner_->reset_output_buffer(); }
    void close() override { inner_->close(); }
    void set_baudrate(int baudrate) override { inner_->set_baudrate(baudrate); }
    bool is_open() const override { return inner_->is_open(); }
    int baudrate() const override { return inner_->baudrate(); }
    std::string name() const override { return inner_->name(); }

  protected:
    std::shared_ptr<SerialPort> inner_;
};

}  // namespace q47::test
