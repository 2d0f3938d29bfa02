// A port that remembers the first failure of its reads, writes, flushes and discards. Some
// exchanges turn any failure into "no value" (the settings read, the version readout, the presence
// check), which the window shows as fallback texts; the command line instead must not report such
// a run as a success, so it checks the port afterwards and reports the port's own message.
#pragma once

#include <exception>
#include <mutex>
#include <optional>
#include <string>

#include "link/failure_watching_port.h"

namespace q47::cli {

class WatchedPort : public FailureWatchingPort {
  public:
    using FailureWatchingPort::FailureWatchingPort;

    // The message of the first call that failed, if any did.
    std::optional<std::string> first_failure() const {
        std::lock_guard lock(mutex_);
        return first_failure_;
    }

  private:
    void failed(const std::exception& e) override {
        std::lock_guard lock(mutex_);
        if (!first_failure_) first_failure_ = e.what();
    }

    mutable std::mutex mutex_;
    std::optional<std::string> first_failure_;
};

}  // namespace q47::cli
