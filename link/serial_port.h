// The serial port as every exchange sees it, and the facility that lists and opens ports.
//
// Semantics every backend keeps (the protocol's timing is built on them):
//  - read(n) returns as soon as n bytes have arrived, or else when SERIAL_TIMEOUT has passed since
//    the read began, with whatever arrived (possibly nothing) and never more than n. It never
//    returns early with part of n, so a read that asks for more than the peer sends lasts the whole
//    time-out.
//  - read_pending() returns at once with the bytes that have already arrived and not been read
//    (possibly none), without waiting for more. The exchange looks at them before it sends, to
//    tell a late reply from a quiet line.
//  - write() fails with Error("Write timeout") when the bytes cannot all be handed to the port
//    within SERIAL_WRITE_TIMEOUT.
//  - flush() returns when every written byte has been sent.
//  - A port that has gone away fails every call with the OS's text and the port name.
// A port object is used by one exchange at a time (the caller serialises); is_open() alone may be
// asked from any thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "link/bytes.h"
#include "link/port_watch.h"

namespace q47 {

enum class Parity { none, even, odd };

inline constexpr int APP_BAUDRATE = 57600;
inline constexpr Parity PARITY = Parity::even;
inline constexpr int BYTE_SIZE = 8;
inline constexpr int STOP_BITS = 1;
inline constexpr double SERIAL_TIMEOUT = 0.1;
inline constexpr double SERIAL_WRITE_TIMEOUT = 0.2;

class SerialPort {
  public:
    virtual ~SerialPort() = default;
    virtual Bytes read(std::size_t n) = 0;
    virtual Bytes read_pending() = 0;
    virtual void write(const Bytes& data) = 0;
    virtual void flush() = 0;
    virtual void reset_input_buffer() = 0;
    virtual void reset_output_buffer() = 0;
    virtual void close() = 0;
    virtual bool is_open() const = 0;
    virtual int baudrate() const = 0;
    virtual std::string name() const = 0;
};

struct PortSettings {
    int baudrate = APP_BAUDRATE;
    Parity parity = PARITY;
    int byte_size = BYTE_SIZE;
    int stop_bits = STOP_BITS;
    double timeout = SERIAL_TIMEOUT;
    double write_timeout = SERIAL_WRITE_TIMEOUT;
};

class PortFacility {
  public:
    virtual ~PortFacility() = default;
    // Device names of the ports present now, in the facility's order.
    virtual std::vector<std::string> list_ports() = 0;
    // Opens the port or fails with Error("could not open {name}: {OS text}").
    virtual std::unique_ptr<SerialPort> open(const std::string& name,
                                             const PortSettings& settings) = 0;
    // Tells on_change, as long as the returned watch lives, when ports may have come or gone
    // (link/port_watch.h). By default list_ports() is called every PORT_POLL_INTERVAL on the
    // watch's thread; a facility that learns of changes otherwise says so itself.
    virtual std::unique_ptr<PortWatch> watch(PortsChanged on_change);
};

// The operating system's ports: termios on Linux and macOS, Win32 on Windows.
std::unique_ptr<SerialPort> open_os_port(const std::string& name, const PortSettings& settings);
std::vector<std::string> list_os_ports();

class OsPortFacility : public PortFacility {
  public:
    std::vector<std::string> list_ports() override { return list_os_ports(); }
    std::unique_ptr<SerialPort> open(const std::string& name,
                                     const PortSettings& settings) override {
        return open_os_port(name, settings);
    }
    // The system's notifications (watch_os_ports), or polling where there are none.
    std::unique_ptr<PortWatch> watch(PortsChanged on_change) override;
};

}  // namespace q47
