// Whole-file reading and atomic replacement on UTF-8 paths, for the GPS and firmware files.
// Saving writes a temporary file beside the target, flushes it to the disk and renames it over the
// target, so a full disk or a crash during a save never destroys the earlier file.
#pragma once

#include <cstddef>
#include <string>

#include "link/bytes.h"

namespace q47 {

// The whole file. Fails with Error("{OS text}: '{path}'"-style text naming the path and the
// operating system's reason.
Bytes read_file_bytes(const std::string& path);
// At most max_bytes bytes from the start of the file, for inputs with a size limit: ask for one
// byte more than the limit to tell a file over it. Fails as read_file_bytes does.
Bytes read_file_head(const std::string& path, std::size_t max_bytes);
// Creates or replaces the file atomically; on failure the earlier file is untouched and no
// temporary file is left behind. Fails with Error carrying the operating system's text.
void write_file_atomically(const std::string& path, const Bytes& data);

// The file's name without its directory and without its last extension ("reef spots").
std::string file_display_name(const std::string& path);

}  // namespace q47
