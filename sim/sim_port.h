// In-process serial ports served by a CompassModel, behind the same SerialPort interface and the
// injected clock as a real port: a read that gets fewer bytes than asked lasts SERIAL_TIMEOUT on
// the clock (virtual time in tests, real time in the demo app). The model learns each write's time
// on that clock and the speed the port was opened at, so its restart and bootloader timing and the
// bootloader's speed detection follow the host. Once the model's link has vanished,
// every call but close() and the reports fails as an unplugged port would.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/clock.h"
#include "link/serial_port.h"
#include "sim/compass_model.h"

namespace q47::sim {

class SimPort : public SerialPort {
  public:
    SimPort(std::shared_ptr<CompassModel> model, Clock& clock, std::string name, int baudrate);

    Bytes read(std::size_t n) override;
    Bytes read_pending() override;
    void write(const Bytes& data) override;
    void flush() override;
    void reset_input_buffer() override;
    void reset_output_buffer() override;
    void close() override;
    void set_baudrate(int baudrate) override;
    bool is_open() const override;
    int baudrate() const override;
    std::string name() const override { return name_; }

    // Every byte the host wrote, in order (for tests that check frames).
    Bytes written() const;

  private:
    // Fails when the port is closed or its device is gone. Called with mutex_ held.
    void check_usable();
    // Moves the delayed replies that have arrived by `now` to the receive queues. With mutex_.
    void release_due(double now);
    // Takes up to n bytes that the host can read now into `out`; a split reply gives one piece
    // per read (`piece_taken`). Called with mutex_ held.
    void take(Bytes& out, std::size_t n, bool& piece_taken);

    std::shared_ptr<CompassModel> model_;
    Clock& clock_;
    std::string name_;
    int baudrate_;
    mutable std::mutex mutex_;
    std::deque<std::uint8_t> input_;  // reply bytes the host can read now
    std::deque<std::uint8_t> held_;   // reply bytes released one split at a time
    std::deque<std::pair<double, Bytes>> delayed_;  // replies on their way, with their arrival
    Bytes written_;
    bool open_ = true;
    bool gone_ = false;
};

// A port facility that lists the given names, each served by the model. Extra names can be listed
// that fail to open (to test skipping) and the listing can be changed while running; a change is
// announced to every watch at once, on the thread that makes it, as a system announces a device
// plugged in or pulled out (a callback must not start or stop a watch of the facility). While the
// model's link has vanished nothing is listed and nothing opens.
class SimPortFacility : public PortFacility {
  public:
    SimPortFacility(std::shared_ptr<CompassModel> model, Clock& clock,
                    std::vector<std::string> names = {"SIM0"});

    std::vector<std::string> list_ports() override;
    // The listed ports with the identities set_identity gave them (the name alone otherwise).
    std::vector<PortInfo> list_port_info() override;
    PortInfo port_info(const std::string& name) override;
    std::unique_ptr<SerialPort> open(const std::string& name,
                                     const PortSettings& settings) override;

    std::unique_ptr<PortWatch> watch(PortsChanged on_change) override;

    // What the system says of the port `info.name` (a USB adapter's vendor, product, serial).
    void set_identity(const PortInfo& info);

    void set_listed(std::vector<std::string> names);
    void set_unopenable(std::vector<std::string> names);
    std::vector<std::string> opened() const;  // every name asked to open, in order, failures too
    std::size_t list_calls() const;

  private:
    std::shared_ptr<CompassModel> model_;
    Clock& clock_;
    mutable std::mutex mutex_;
    std::vector<std::string> listed_;
    std::vector<std::string> unopenable_;
    std::map<std::string, PortInfo> identities_;
    std::vector<std::string> opened_;
    std::size_t list_calls_ = 0;
    // The callbacks of the watches alive, shared with them so that a watch may outlive the
    // facility.
    struct Watchers;
    class Watch;
    std::shared_ptr<Watchers> watchers_;
};

}  // namespace q47::sim
