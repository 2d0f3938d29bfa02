// The CLI's gps commands: download, show, upload, write-slot, export and import. Like the other
// commands they return the text for stdout and the exit code; a refusal with its own exit code
// (a bad file, a refused value, a compass that said no) is raised as CommandFailure, which main
// reports as "error: {message}". Port failures stay q47::Error (exit 1).
#pragma once

#include <optional>
#include <string>

#include "cli/commands.h"
#include "gps/gps_image.h"
#include "gps/gps_transfers.h"
#include "link/link.h"

namespace q47::cli {

// The 20 slots, one line each: "{nn}\t{lat}\t{lon}\t{name}" (six decimals, the decoded name).
std::string gps_slot_lines(const GpsImage& image);
// The same slots as JSON (--json): [{"slot": 1, "latitude": 28.5724, "longitude": -80.649,
// "name": "Reef"}, ...], the coordinates the numbers of the six-decimal texts.
std::string gps_slots_json(const GpsImage& image);

// Downloads the image and prints the slots; with `output` also saves the GPS file. A refused
// reply fails with CommandFailure(EXIT_NEGATIVE, "Compass not responding"). `json`: the slots
// as gps_slots_json.
Outcome run_gps_download(Link& link, const std::optional<std::string>& output, bool json = false);
// The slots of a GPS file; a bad file fails with CommandFailure(EXIT_ERROR, the file message).
Outcome run_gps_show(const std::string& path, bool json = false);

// The file's image for an upload, checked before any port is opened: CommandFailure(EXIT_ERROR,
// "Incorrect .q4g file"), or the system's text when it cannot be read.
GpsImage read_upload_file(const std::string& path);
// The presence check, then the upload (only the bytes that differ unless options.full, then
// verified); stderr gets "wrote {n} of 641 bytes, verified". No answer: CommandFailure(
// EXIT_NEGATIVE, "Compass not responding"); a missing acknowledgement or a failed verify:
// CommandFailure(EXIT_NEGATIVE, its own text).
Outcome run_gps_upload(Link& link, const std::string& path, const GpsImage& data,
                       const GpsUploadProgress& progress, const GpsUploadOptions& options = {},
                       WentPast* went_past = nullptr);

// Slot number 1-20 and the texts, validated by the commit on a scratch image before any port is
// opened: CommandFailure(EXIT_USAGE, the commit's message).
void check_slot_texts(int slot_number, const GpsEditorTexts& texts);
// Downloads, commits the texts into the slot, writes the slot's bytes that differ from the
// download with read-back, downloads again and prints "GPS location {nn} written". A refused
// download or a mismatch: CommandFailure(EXIT_NEGATIVE, message). before_write, when given, gets
// what the GPS area held (the first download and the byte at 896) before anything is written.
Outcome run_gps_write_slot(Link& link, int slot_number, const GpsEditorTexts& texts,
                           const GpsBeforeWrite& before_write = {}, WentPast* went_past = nullptr);

// GPX 1.1 from a GPS file, and a GPS file from a GPX file; both outputs are written atomically.
// Import warnings (names with characters stored as '?', waypoints after the 20th left out) go to
// Outcome::err.
Outcome run_gps_export(const std::string& q4g_path, const std::string& gpx_path);
Outcome run_gps_import(const std::string& gpx_path, const std::string& q4g_path);

}  // namespace q47::cli
