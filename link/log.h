// The in-memory log: lines "[HH:MM:SS] message", kept for the life of the program, appended from
// any thread. A listener (the CLI's -v, a log view) sees each line as it is written.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace q47 {

class Log {
  public:
    using Listener = std::function<void(const std::string& line)>;

    void log(const std::string& message);
    std::vector<std::string> lines() const;
    // Lines without their time stamps, for tests and summaries.
    std::vector<std::string> messages() const;
    void set_listener(Listener listener);

    // "[HH:MM:SS] message" with the local wall-clock time.
    static std::string format_line(const std::string& message);

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    Listener listener_;
};

}  // namespace q47
