// A port in front of another that loses the replies to reads of one address, always or only the
// first few times, as a noisy link would. The compass behind it still sees every frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "link/clock.h"
#include "forwarding_port.h"
#include "link/serial_port.h"

namespace q47::test {

class LosingPort : public ForwardingPort {
  public:
    LosingPort(std::shared_ptr<SerialPort> inner, Clock& clock, std::uint16_t address,
               int times = -1)
        : ForwardingPort(std::move(inner)), clock_(clock), address_(address), times_(times) {}

    Bytes read(std::size_t n) override {
        if (!losing_) return inner_->read(n);
        inner_->reset_input_buffer();
        clock_.sleep(SERIAL_TIMEOUT);
        return {};
    }
    void write(const Bytes& data) override {
        const bool read_of_address = data.size() == 6 && data[0] == 'G' && data[1] == 'T' &&
                                     (data[2] | (data[3] << 8)) == address_;
        losing_ = read_of_address && times_ != 0;
        if (losing_ && times_ > 0) --times_;
        inner_->write(data);
    }

  private:
    Clock& clock_;
    std::uint16_t address_;
    int times_;  // < 0: always
    bool losing_ = false;
};

}  // namespace q47::test
