// The port facility of q47dpv-demo: the in-process virtual compass, then any ports added on the
// command line (such as the pseudo-terminal link of q47dpv-sim) while their path exists, then the
// computer's own ports. Every port but the virtual one opens with the operating system's backend,
// so an added path is driven exactly like a real serial port.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "link/clock.h"
#include "link/serial_port.h"
#include "sim/compass_model.h"
#include "sim/sim_port.h"

namespace q47 {

inline const std::string VIRTUAL_COMPASS_PORT = "Virtual compass";

class DemoPortFacility : public PortFacility {
  public:
    // The virtual compass serves model on clock (real time in the demo).
    DemoPortFacility(std::shared_ptr<sim::CompassModel> model, Clock& clock,
                     std::vector<std::string> added_ports);

    std::vector<std::string> list_ports() override;
    // The virtual compass has no USB identity; the computer's ports have the system's.
    std::vector<PortInfo> list_port_info() override;
    PortInfo port_info(const std::string& name) override;
    std::unique_ptr<SerialPort> open(const std::string& name,
                                     const PortSettings& settings) override;
    // The computer's ports as OsPortFacility watches them, and the added paths, which no system
    // announces (a pseudo-terminal link comes and goes with its program), by polling.
    std::unique_ptr<PortWatch> watch(PortsChanged on_change) override;

  private:
    // The added paths that exist now, each once, in the order given.
    std::vector<std::string> present_added() const;

    OsPortFacility os_;
    sim::SimPortFacility sim_;
    std::vector<std::string> added_;
};

}  // namespace q47
