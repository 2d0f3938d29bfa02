// The failure types of the core. Every one carries the exact text the user will see; the subtypes
// say what kind of failure it was, for the callers that must tell them apart (by type, never by
// the wording).
#pragma once

#include <stdexcept>
#include <string>

namespace q47 {

class Error : public std::runtime_error {
  public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// The compass answered, but not as the operation needs (a refused reply, a missing
// acknowledgement, a byte that read back wrong). A failure of the port itself stays a plain
// Error, so a caller can tell "the compass said no" from "the link broke".
class CompassRefused : public Error {
  public:
    using Error::Error;
};

// A write frame that got no write acknowledgement: "No write acknowledgement at 0x{address}".
class NoWriteAcknowledgement : public CompassRefused {
  public:
    using CompassRefused::CompassRefused;
};

// The running operation ended at an exchange boundary because a stop was asked for (Ctrl-C, a
// terminate signal, the window closing): what was done before it stays done.
class Stopped : public Error {
  public:
    using Error::Error;
};

}  // namespace q47
