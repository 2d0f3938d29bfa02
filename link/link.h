// The application's connection to the compass: the one port handle, the name it was opened on, the
// lock that keeps exchanges apart, the injected clock and the log. Opening, safe closing and the
// reconnect after a compass restart live here; the byte protocol (protocol.h) works on a Link.
//
// Locking: port_mutex() is held around every exchange and around replacing or closing the handle.
// It is recursive, so an operation that needs several exchanges in a row (a firmware run) can hold
// it from start to end while the exchanges inside take it again. A waiting exchange waits its turn.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "link/clock.h"
#include "link/log.h"
#include "link/port_errors.h"
#include "link/serial_port.h"

namespace q47 {

// The adapter a reconnect may find under another name: the user's port as the system described it
// when the run began, and the ports listed then (which belong to other devices or to the user's
// adapter under its old name).
struct SameAdapter {
    PortInfo identity;
    std::vector<std::string> present_before;
};

class Link {
  public:
    Link(PortFacility& facility, Clock& clock, Log& log);

    PortFacility& facility() { return facility_; }
    Clock& clock() { return clock_; }
    Log& logger() { return log_; }
    void log(const std::string& message) { log_.log(message); }

    std::recursive_mutex& port_mutex() { return port_mutex_; }

    // What the exchanges (protocol.h) know of the line between them. Replies carry no address, so
    // the host keeps the pairing of requests and replies itself. Used with port_mutex() held; a
    // new handle starts with a clean line.
    struct LineState {
        // The last exchange ended without the reply it asked for: that reply may still come.
        bool owed = false;
        double owed_request_at = 0.0;  // when the request that is owed a reply went out
        double quiet_since = 0.0;      // when that exchange stopped listening
        std::uint64_t exchanges = 0;   // exchanges made on the handle; each is numbered from 1
    };
    LineState& line_state() { return line_; }

    // The current handle (may be closed, may be null). Safe from any thread.
    std::shared_ptr<SerialPort> ser() const;
    // Replaces the handle; waits for a running exchange to end first.
    void set_ser(std::shared_ptr<SerialPort> port);
    std::optional<std::string> connected_port_name() const;
    void set_connected_port_name(std::optional<std::string> name);

    // A handle exists and reports itself open.
    bool port_is_open() const;

    // Opens a new handle with the line settings; stores nothing, closes nothing.
    std::unique_ptr<SerialPort> open_serial(const std::string& port, int baudrate);
    // Closes the handle if it is open; never fails. A failure is logged as a warning.
    void close_serial_safely();
    // Finds the compass's port again after a restart and makes it the application's handle. When
    // the handle is still open on the preferred port and the device is still there, it is kept
    // and only its speed is set: the port is never let go, so no other program can take it in
    // between. Otherwise it is closed, and only two kinds of port are ever opened: the preferred
    // port, and, given same_adapter, a port that was not listed when the run began and that the
    // system reports as the same USB device (same_usb_device). Where the user's port has no USB
    // identity only the preferred port is taken. Nothing is sent to the port. Fails with
    // PortInUse when the preferred port was last refused because another program holds it,
    // otherwise with "Unable to reopen serial port after reset (preferred: {port})". `gone`, when
    // given, is called when the port held failed the speed change because its device went
    // (PortGone), while it is still the handle held.
    std::shared_ptr<SerialPort> reconnect_serial(
        int baudrate, const std::string& preferred_port = "", double wait_timeout = 8.0,
        const std::optional<SameAdapter>& same_adapter = std::nullopt,
        const std::function<void(const PortFailure& failure)>& gone = {});
    // What the system says of the port `name` (its USB identity); never fails.
    PortInfo port_info_quietly(const std::string& name);
    // The ports listed now; a listing that fails counts as no port present.
    std::vector<std::string> list_ports_quietly();

    // A request from outside the running operation (a signal, the window closing) to end it at
    // its next exchange boundary. Safe from any thread and from a signal handler (a lock-free
    // flag); operations that may be stopped test it between exchanges and end with Stopped.
    void request_stop() noexcept { stop_requested_.store(true); }
    bool stop_requested() const noexcept { return stop_requested_.load(); }
    void clear_stop() noexcept { stop_requested_.store(false); }

  private:
    PortFacility& facility_;
    Clock& clock_;
    Log& log_;
    std::recursive_mutex port_mutex_;
    LineState line_;  // guarded by port_mutex_
    std::atomic<bool> stop_requested_{false};
    static_assert(std::atomic<bool>::is_always_lock_free);
    mutable std::mutex state_mutex_;  // guards the two fields below for quick reads
    std::shared_ptr<SerialPort> ser_;
    std::optional<std::string> connected_port_name_;
};

}  // namespace q47
