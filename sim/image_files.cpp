// Raw image files through the C library, which works alike on every platform.
#include "sim/image_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "link/error.h"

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
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) throw Error("Cannot write " + what + " " + path + ": " + os_text());
    bool ok = std::fwrite(data.data(), 1, data.size(), file) == data.size();
    std::string error = ok ? std::string() : os_text();
    // Buffered data reaches the disk only at close, so a full disk shows up here.
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        error = os_text();
    }
    if (!ok) throw Error("Cannot write " + what + " " + path + ": " + error);
}

}  // namespace q47::sim
