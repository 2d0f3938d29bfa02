// A Link on a scripted port in virtual time, shared by the protocol and link tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "link/link.h"
#include "scripted_port.h"

namespace q47::test {

class LinkFixture : public ::testing::Test {
  public:
    VirtualClock clock;
    Log log;
    ScriptedFacility facility{clock};
    Link link{facility, clock, log};
    std::shared_ptr<ScriptedPort> port = std::make_shared<ScriptedPort>(clock, "SCRIPTED");

    void attach() { link.set_ser(port); }
    static Bytes bytes(std::initializer_list<int> list) {
        Bytes out;
        for (int b : list) out.push_back(static_cast<std::uint8_t>(b));
        return out;
    }
    static Bytes value_reply(std::uint8_t v) { return bytes({'v', 'a', v, 0, '*'}); }
    static Bytes write_ack() { return bytes({'w', 'a', 0, 0, '*'}); }
};

}  // namespace q47::test
