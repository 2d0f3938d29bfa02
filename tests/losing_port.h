// A port in front of another that loses the replies to reads of some addresses, always or only
// the first few times, as a noisy link would. The compass behind it still sees every frame.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "link/clock.h"
#include "forwarding_port.h"
#include "link/serial_port.h"

namespace q47::test {

class LosingPort : public ForwardingPort {
  public:
    LosingPort(std::shared_ptr<SerialPort> inner, Clock& clock, std::set<std::uint16_t> addresses,
               int times = -1)
        : ForwardingPort(std::move(inner)),
          clock_(clock),
          addresses_(std::move(addresses)),
          times_(times) {}
    LosingPort(std::shared_ptr<SerialPort> inner, Clock& clock, std::uint16_t address,
               int times = -1)
        : LosingPort(std::move(inner), clock, std::set<std::uint16_t>{address}, times) {}

    Bytes read(std::size_t n) override {
        if (!losing_) return inner_->read(n);
        inner_->reset_input_buffer();
        clock_.sleep(SERIAL_TIMEOUT);
        return {};
    }
    Bytes read_pending() override {
        if (!losing_) return inner_->read_pending();
        inner_->reset_input_buffer();
        return {};
    }
    void write(const Bytes& data) override {
        const bool read_of_address = data.size() == 6 && data[0] == 'G' && data[1] == 'T' &&
                                     addresses_.count(data[2] | (data[3] << 8)) > 0;
        losing_ = read_of_address && times_ != 0;
        if (losing_ && times_ > 0) --times_;
        inner_->write(data);
    }

  private:
    Clock& clock_;
    std::set<std::uint16_t> addresses_;
    int times_;  // < 0: always (counted over all the addresses)
    bool losing_ = false;
};

}  // namespace q47::test
