// Thread-safe in-memory log with local-time stamps.
#include "link/log.h"

#include <ctime>

#include "link/utf8.h"

namespace q47 {

std::string Log::format_line(const std::string& message) {
    std::time_t t = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    char stamp[16];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
    return "[" + std::string(stamp) + "] " + message;
}

void Log::log(const std::string& message) {
    // Messages quote names, versions and values from files and from the compass; the log is shown
    // on terminals (-v), so nothing in it may act as a terminal command.
    std::string line = format_line(printable_text(message));
    Listener listener;
    {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
        listener = listener_;
    }
    if (listener) listener(line);
}

std::vector<std::string> Log::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<std::string> Log::messages() const {
    std::vector<std::string> out;
    std::lock_guard lock(mutex_);
    out.reserve(lines_.size());
    for (const auto& line : lines_) {
        auto pos = line.find("] ");
        out.push_back(pos == std::string::npos ? line : line.substr(pos + 2));
    }
    return out;
}

void Log::set_listener(Listener listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

}  // namespace q47
