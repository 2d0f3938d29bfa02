// The operating-system half of whole-file I/O: reading a file, creating a new file whose bytes are
// on the disk before the call returns, and making a rename in a directory durable. One backend file
// per system (file_io_posix.cpp, file_io_win32.cpp); file_io.cpp builds the atomic save on top.
#pragma once

#include <cstddef>
#include <string>

#include "link/bytes.h"

namespace q47::file_os {

// At most max_bytes bytes from the start of the file. Fails with Error("{OS text}: '{path}'").
Bytes read_file(const std::string& path, std::size_t max_bytes);
// Creates the file (failing if it exists already), writes all of data and flushes it to the disk.
// On failure the partly written file is removed. Fails with Error("{OS text}: '{path}'"); a file
// that exists already fails with `exists` set.
void create_synced_file(const std::string& path, const Bytes& data, bool& exists);
// Renames from over to, replacing to. Fails with Error("{OS text}: '{to}'").
void replace_file(const std::string& from, const std::string& to);
// Flushes the directory entry of a completed rename; best effort, never fails.
void sync_directory(const std::string& directory);
// Removes the file; best effort, never fails.
void remove_file(const std::string& path);

}  // namespace q47::file_os
