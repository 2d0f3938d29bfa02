// Raw image files: read and written with the shared bounded reader and atomic save.
#include "sim/image_files.h"

#include "link/error.h"
#include "link/file_io.h"

namespace q47::sim {

namespace {

// The reason in a file_io message, without the path it names: "Permission denied" for
// "Permission denied: '{path}'", "not a regular file" for "{path} is not a regular file".
std::string reason_of(const Error& e, const std::string& path) {
    std::string reason = e.what();
    const std::string quoted = ": '" + path + "'";
    if (reason.size() > quoted.size() &&
        reason.compare(reason.size() - quoted.size(), quoted.size(), quoted) == 0)
        reason.resize(reason.size() - quoted.size());
    if (reason.rfind(path + " is ", 0) == 0) reason.erase(0, path.size() + 4);
    return reason;
}

}  // namespace

Bytes read_image_file(const std::string& path, std::size_t limit, const std::string& what) {
    // A FIFO or a device is refused at once instead of waiting for a writer or reading forever.
    try {
        return read_file_head(path, limit + 1);
    } catch (const Error& e) {
        throw Error("Cannot read " + what + " " + path + ": " + reason_of(e, path));
    }
}

void write_image_file(const std::string& path, const Bytes& data, const std::string& what) {
    // The same atomic save as the app's files: a stopped or crashed simulator never leaves half
    // an image where a whole one was.
    try {
        write_file_atomically(path, data);
    } catch (const Error& e) {
        throw Error("Cannot write " + what + " " + path + ": " + reason_of(e, path));
    }
}

}  // namespace q47::sim
