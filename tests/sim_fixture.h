// The virtual compass's model served on one in-process port, everything in virtual time: the
// fixture of the tests that talk to the model byte by byte.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "link/clock.h"
#include "sim/compass_model.h"
#include "sim/sim_port.h"

namespace q47::sim {

class SimTest : public ::testing::Test {
  protected:
    std::shared_ptr<CompassModel> model = std::make_shared<CompassModel>();
    VirtualClock clock;
    SimPort port{model, clock, "SIM0", APP_BAUDRATE};

    // Sends the bytes and collects everything that comes back.
    Bytes exchange(const Bytes& request) {
        port.write(request);
        return port.read(4096);
    }
};

}  // namespace q47::sim
