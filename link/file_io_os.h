// The operating-system half of file I/O: reading a regular file up to a limit, what a save target
// is (after its symbolic links), creating a new file whose bytes are on the disk before the call
// returns, and making a rename in a directory durable. One backend file per system
// (file_io_posix.cpp, file_io_win32.cpp); file_io.cpp builds the atomic save on top.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "link/bytes.h"

namespace q47::file_os {

// At most max_bytes bytes from the start of the file. Only a regular file is read: anything else
// (a directory, a device, a FIFO, which would block or never end) fails with Error("{path} is not
// a regular file") without being read, and without the open waiting for a writer. Other failures:
// Error("{OS text}: '{path}'").
Bytes read_file(const std::string& path, std::size_t max_bytes);

// What a save finds at its target.
struct Target {
    std::string path;              // the file a save replaces: symbolic links followed
    bool exists = false;           // something is there
    bool regular = false;          // and it is a regular file
    std::optional<unsigned> mode;  // its permission bits, where the system has them
    // An existing file that must not be replaced: one this user may not write, or one marked
    // read-only for everybody (no write permission bit at all; the read-only attribute on
    // Windows).
    bool write_protected = false;
};
// Follows the path's symbolic links to the file they name (which need not exist yet) and says
// what is there. Fails with Error("{OS text}: '{path}'") on a link loop and the like.
Target save_target(const std::string& path);
// Whether both paths name the same existing file (same device and inode, links followed).
bool same_file(const std::string& a, const std::string& b);

// Creates the file (failing if it exists already), writes all of data, gives it the permission
// bits `mode` when set, and flushes it to the disk. On failure the partly written file is removed.
// Fails with Error("{OS text}: '{path}'"); a file that exists already fails with `exists` set.
void create_synced_file(const std::string& path, const Bytes& data,
                        const std::optional<unsigned>& mode, bool& exists);
// Renames from over to, replacing to. Fails with Error("{OS text}: '{to}'").
void replace_file(const std::string& from, const std::string& to);
// Flushes the directory entry of a completed rename; best effort, never fails.
void sync_directory(const std::string& directory);
// Removes the file; best effort, never fails.
void remove_file(const std::string& path);

}  // namespace q47::file_os
