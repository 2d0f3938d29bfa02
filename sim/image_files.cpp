// Raw image files: read through the C library, written with the atomic save.
#include "sim/image_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "link/error.h"
#include "link/file_io.h"

namespace q47::sim {

namespace {

std::string os_text() {
    return std::strerror(errno);
}

}  // namespace

Bytes read_image_file(const std::string& path, std::size_t limit, const std::string& what) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) throw Error("Cannot read " + what + " " + path + ": " + os_text());
    Bytes data(limit + 1);
    const std::size_t got = std::fread(data.data(), 1, data.size(), file);
    const bool failed = std::ferror(file) != 0;
    const std::string error = failed ? os_text() : std::string();
    std::fclose(file);
    if (failed) throw Error("Cannot read " + what + " " + path + ": " + error);
    data.resize(got);
    return data;
}

void write_image_file(const std::string& path, const Bytes& data, const std::string& what) {
    // The same atomic save as the app's files: a stopped or crashed simulator never leaves half
    // an image where a whole one was.
    try {
        write_file_atomically(path, data);
    } catch (const Error& e) {
        std::string reason = e.what();
        const std::string quoted = ": '" + path + "'";
        if (reason.size() > quoted.size() &&
            reason.compare(reason.size() - quoted.size(), quoted.size(), quoted) == 0)
            reason.resize(reason.size() - quoted.size());
        throw Error("Cannot write " + what + " " + path + ": " + reason);
    }
}

}  // namespace q47::sim
