// Reading a user's file up to a limit and the atomic save: a temporary file beside the target (so
// the rename stays on one file system), flushed to the disk, then renamed over the target.
#include "link/file_io.h"

#include <atomic>
#include <chrono>
#include <cstdio>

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

// A short name beside the target that no other save in this process or another one picks at the
// same moment. Short, so that a target whose own name is as long as the system allows can still be
// saved.
std::string temporary_name(const std::string& target, unsigned attempt) {
    static std::atomic<unsigned> counter{0};
    const auto ticks = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    const unsigned long long mixed = (ticks * 0x9E3779B97F4A7C15ull) ^
                                     (static_cast<unsigned long long>(counter++) << 20) ^ attempt;
    char name[32];
    std::snprintf(name, sizeof name, ".q47-%012llx.tmp", mixed & 0xFFFFFFFFFFFFull);
    return directory_of(target) + name;
}

}  // namespace

Bytes read_file_head(const std::string& path, std::size_t max_bytes) {
    return file_os::read_file(path, max_bytes);
}

void write_file_atomically(const std::string& path, const Bytes& data,
                           const std::string& input_path, std::optional<unsigned> new_file_mode) {
    if (path.empty() || path.back() == '/' || path.back() == '\\')
        throw Error("Is a directory: '" + path + "'");
    const file_os::Target target = file_os::save_target(path);
    // A device, a FIFO or a directory is not replaced by a file: /dev/null must stay /dev/null.
    if (target.exists && !target.regular) throw Error(path + " is not a regular file");
    // The rename below needs only the folder's permission: a file the user may not write, or
    // marked read-only, would be replaced all the same.
    if (target.write_protected) throw Error(path + " is write-protected");
    if (!input_path.empty() && target.exists && file_os::same_file(input_path, target.path))
        throw Error(path + " is also the input");

    std::string temp;
    for (unsigned attempt = 0;; ++attempt) {
        temp = temporary_name(target.path, attempt);
        bool exists = false;
        try {
            file_os::create_synced_file(temp, data, target.exists ? target.mode : new_file_mode,
                                        exists);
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
        file_os::replace_file(temp, target.path);
    } catch (...) {
        file_os::remove_file(temp);
        throw;
    }
    file_os::sync_directory(directory_of(target.path));
}

std::string file_display_name(const std::string& path) {
    std::string name = base_name(path);
    const auto dot = name.rfind('.');
    // A leading dot marks a hidden file, not an extension (".q4g" keeps its name).
    if (dot != std::string::npos && dot != 0) name.erase(dot);
    return name;
}

}  // namespace q47
