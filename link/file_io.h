// Reading a user's file up to its format's limit, and replacing a file atomically, on UTF-8 paths.
// Saving writes a temporary file beside the target, flushes it to the disk and renames it over the
// target, so a full disk or a crash during a save never destroys the earlier file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "link/bytes.h"

namespace q47 {

// At most max_bytes bytes from the start of a regular file: ask for one byte more than the format's
// limit to tell a file over it, so that a huge file is never read whole. A directory, a device or
// a FIFO fails with "{path} is not a regular file" at once (nothing is read, nothing waits); other
// failures carry the operating system's reason and the path ("{OS text}: '{path}'").
Bytes read_file_head(const std::string& path, std::size_t max_bytes);

// Creates or replaces the file atomically; on failure the earlier file is untouched and no
// temporary file is left behind. A symbolic link is written through: its target is replaced and
// the link stays. An existing target keeps its permission bits. Refused, with the target
// untouched: a target that exists and is not a regular file ("{path} is not a regular file"), a
// file the user may not write or that is marked read-only ("{path} is write-protected": renaming
// over it would need only the folder's permission, so a protected file would be replaced), and,
// when input_path is given, a target that is the same file as the input ("{path} is also the
// input"). Other failures carry the operating system's text. A new file gets the permission bits
// new_file_mode where given (0600 for a private file), and otherwise the usual ones.
void write_file_atomically(const std::string& path, const Bytes& data,
                           const std::string& input_path = {},
                           std::optional<unsigned> new_file_mode = std::nullopt);

// The file's name without its directory and without its last extension ("reef spots").
std::string file_display_name(const std::string& path);

}  // namespace q47
