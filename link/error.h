// The one failure type of the core: it carries the exact text the user will see.
#pragma once

#include <stdexcept>
#include <string>

namespace q47 {

class Error : public std::runtime_error {
  public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace q47
