// Whole-file reading and writing for the virtual compass's raw images (EEPROM, flash, firmware
// files it writes for tests), with failure texts that name what the file was meant to be.
#pragma once

#include <cstddef>
#include <string>

#include "link/bytes.h"

namespace q47::sim {

// Reads the file, but never more than limit + 1 bytes, so that a caller can tell a file longer
// than the limit from one that fills it (read_file_head: a FIFO, a device or a directory is
// refused at once). Fails with "Cannot read {what} {path}: {reason}", the reason being the
// system's text or "not a regular file".
Bytes read_image_file(const std::string& path, std::size_t limit, const std::string& what);
// Creates or replaces the file atomically (write_file_atomically). Fails with "Cannot write {what}
// {path}: {reason}".
void write_image_file(const std::string& path, const Bytes& data, const std::string& what);

}  // namespace q47::sim
