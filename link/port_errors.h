// The failure texts every serial backend gives, in one place so that all operating systems word
// them alike: "could not open {port}: {why}", "{operation} failed on {port}: {why}", and the
// refusal of a port that another program holds.
#pragma once

#include <exception>
#include <optional>
#include <string>

#include "link/error.h"

namespace q47 {

inline Error open_error(const std::string& port, const std::string& why) {
    return Error("could not open " + port + ": " + why);
}

// What a Linux user refused access to a serial device must do: the devices belong to the
// 'dialout' group, and a new group membership counts only from the next login.
inline constexpr const char* DIALOUT_HINT =
    "add your user to the 'dialout' group: sudo usermod -aG dialout $USER, then log in again";

// Why an open failed: the system's own text, followed by the fix in brackets when the failure was
// a refused permission on a system whose serial devices belong to the 'dialout' group.
inline std::string open_failure_reason(const std::string& os_text, bool permission_denied,
                                       bool dialout_system) {
    if (!permission_denied || !dialout_system) return os_text;
    return os_text + " (" + DIALOUT_HINT + ")";
}

// Another program has the port open. Its own type, so that a reconnect can tell "taken by someone
// else" from "not there (yet)" and report it instead of a generic failure to reopen.
class PortInUse : public Error {
  public:
    explicit PortInUse(const std::string& port)
        : Error("Serial port " + port + " is in use by another program") {}
};

// The device behind the port has gone: the cable or the USB dongle was pulled, or the adapter was
// reset. Every later call fails the same way; the port must be opened again. Its message is the
// operation's failure text with the system's reason.
class PortGone : public Error {
  public:
    using Error::Error;
};

// A failure of an exchange that its caller went on past (a read that gives no value instead): what
// kind it was and the text to report. Gone: the port's device went (PortGone); other: any other
// failure (a timeout, a closed port).
struct PortFailure {
    enum class Kind { gone, other };
    Kind kind = Kind::other;
    std::string message;

    bool gone() const { return kind == Kind::gone; }
    static PortFailure of(const std::exception& e) {
        return {dynamic_cast<const PortGone*>(&e) ? Kind::gone : Kind::other, e.what()};
    }
};

// Keeps the first of the failures of a run: `first` is set only while it is empty.
inline void keep_first(std::optional<PortFailure>& first, const std::optional<PortFailure>& next) {
    if (!first && next) first = next;
}

inline Error io_error(const std::string& operation, const std::string& port,
                      const std::string& why) {
    return Error(operation + " failed on " + port + ": " + why);
}

inline Error closed_port_error(const std::string& operation, const std::string& port) {
    return io_error(operation, port, "port is closed");
}

}  // namespace q47
