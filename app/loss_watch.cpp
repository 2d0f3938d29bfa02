// The port wrapper that reports a device that has gone.
#include "app/loss_watch.h"

#include <atomic>

#include "link/port_errors.h"

namespace q47 {

std::unique_ptr<SerialPort> LossWatchingFacility::open(const std::string& name,
                                                       const PortSettings& settings) {
    return std::make_unique<LossWatchingPort>(inner_->open(name, settings), on_lost_);
}

}  // namespace q47
