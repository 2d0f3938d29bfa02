// The failure texts every serial backend gives, in one place so that all operating systems word
// them alike: "could not open {port}: {why}" and "{operation} failed on {port}: {why}".
#pragma once

#include <string>

#include "link/error.h"

namespace q47 {

inline Error open_error(const std::string& port, const std::string& why) {
    return Error("could not open " + port + ": " + why);
}

inline Error io_error(const std::string& operation, const std::string& port,
                      const std::string& why) {
    return Error(operation + " failed on " + port + ": " + why);
}

inline Error closed_port_error(const std::string& operation, const std::string& port) {
    return io_error(operation, port, "port is closed");
}

}  // namespace q47
