// Whole-file reading and the atomic save: a temporary file beside the target (so the rename stays
// on one file system), flushed to the disk, then renamed over the target.
#include "link/file_io.h"

#include <atomic>
#include <chrono>
#include <limits>

#include "link/error.h"
#include "link/file_io_os.h"

namespace q47 {

namespace {

// Directory part of a path, with its separator, or "" for a bare name.
std::string directory_of(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string base_name(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A name that no other save in this process or another one picks at the same moment.
std::string temporary_name(const std::string& path, unsigned attempt) {
    static std::atomic<unsigned> counter{0};
    const auto ticks = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    return directory_of(path) + "." + base_name(path) + "." + std::to_string(ticks % 1000000007u) +
           "-" + std::to_string(counter++) + "-" + std::to_string(attempt) + ".tmp";
}

}  // namespace

Bytes read_file_bytes(const std::string& path) {
    return file_os::read_file(path, std::numeric_limits<std::size_t>::max());
}

Bytes read_file_head(const std::string& path, std::size_t max_bytes) {
    return file_os::read_file(path, max_bytes);
}

void write_file_atomically(const std::string& path, const Bytes& data) {
    if (path.empty() || path.back() == '/' || path.back() == '\\')
        throw Error("Is a directory: '" + path + "'");
    std::string temp;
    for (unsigned attempt = 0;; ++attempt) {
        temp = temporary_name(path, attempt);
        bool exists = false;
        try {
            file_os::create_synced_file(temp, data, exists);
            break;
        } catch (const Error& e) {
            // Only a name clash is worth another try; anything else (read-only directory, full
            // disk) fails the save and names the file the user chose.
            if (exists && attempt < 100) continue;
            const std::string what = e.what();
            const auto quote = what.rfind(": '");
            throw Error((quote == std::string::npos ? what : what.substr(0, quote)) + ": '" + path +
                        "'");
        }
    }
    try {
        file_os::replace_file(temp, path);
    } catch (...) {
        file_os::remove_file(temp);
        throw;
    }
    file_os::sync_directory(directory_of(path));
}

std::string file_display_name(const std::string& path) {
    std::string name = base_name(path);
    const auto dot = name.rfind('.');
    // A leading dot marks a hidden file, not an extension (".q4g" keeps its name).
    if (dot != std::string::npos && dot != 0) name.erase(dot);
    return name;
}

}  // namespace q47
