// The settings file (.q47s): one compass's settings as text, to set up another compass alike or to
// keep a customer's settings before a repair. UTF-8, one setting a line in the texts that
// `q47dpv-cli settings` prints:
//
//   # Q47 DPV compass settings
//   color=Color 2
//   brightness=80%
//   ...
//   startup_text=REEF = 12 m
//
// Written: the first line above, then "key=text" for each setting in the settings' order. Read:
// blank lines and lines that begin with '#' are skipped, the text is everything after the first
// '=', the keys may come in any order and any of them may be left out. "N/A" for a single-byte
// setting leaves the compass's byte as it is. The firmware version is no setting and is not in
// the file. A file is taken whole or not at all: the first line that names no setting or one named
// before, has no '=', or holds a text the settings map refuses fails it with its place in the file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/bytes.h"
#include "link/error.h"
#include "settings/settings_io.h"
#include "settings/settings_map.h"

namespace q47 {

inline constexpr const char* SETTINGS_FILE_FIRST_LINE = "# Q47 DPV compass settings";
inline constexpr const char* SETTINGS_FILE_EXTENSION = ".q47s";
// Eleven settings take a few hundred bytes; a larger file is no settings file.
inline constexpr std::size_t SETTINGS_FILE_MAX_SIZE = 64 * 1024;

// Why the file cannot hold the text for the key, or "" when it can: what the settings map refuses
// (a choice the settings tab does not offer, a declination that is no whole number from -128 to
// 127, a start-screen text it cannot write), or a line break, which would end the line. "N/A" is
// taken for the ten single-byte settings.
std::string settings_file_text_problem(const std::string& key, const std::string& text);

// The file's text for the settings given (those of the eleven keys that are present, in the
// settings' order). Fails with q47::Error, whose message is the problem, for a text the file cannot
// hold, so that whatever is written reads back.
std::string settings_file_text(const DisplayedValues& values);

// A settings file made from a read of the compass, and what the user must know about it.
struct SettingsFileExport {
    std::string text;
    // One line for each single-byte setting whose code has no name in the settings table (units
    // 255, rotation 7, colour 0), which the file holds as N/A so that an import leaves that
    // setting alone instead of writing a fallback the compass never held: "units: the compass
    // holds code 255, which has no name; the file leaves it unchanged".
    std::vector<std::string> warnings;
};

// A read that some settings got no answer for: a file made from it would carry fallbacks as if
// the compass held them. The message names them: "The compass did not answer for brightness,
// startup_text: no settings file written".
class IncompleteSettingsRead : public Error {
  public:
    explicit IncompleteSettingsRead(const std::vector<std::string>& keys);
};

// The keys whose read got no answer (for startup_text: any of its 20 bytes), in the settings'
// order; empty for a complete read.
std::vector<std::string> unanswered_settings(const SettingsReadResult& read);

// What a settings write or a settings file needs first: a complete read of the compass connected
// now. Without one the tab shows defaults, fallbacks or another compass's values, and the
// "unchanged" test of a write would compare with bytes this compass may not hold.
inline constexpr const char* READ_SETTINGS_FIRST = "Read the settings from the compass first";
// READ_SETTINGS_FIRST when there is no read since the last Connect (`read_since_connect` has no
// value) or it is not complete; empty when what is shown can be written.
std::string settings_read_problem(const std::optional<SettingsReadResult>& read_since_connect);

// The file for what a complete read found. A setting whose code has no name is written as N/A,
// with its warning. `shown` is what the settings tab shows (its declination as a read shows it):
// a text there that differs from the one the read gives is the user's edit and is written as
// shown; the other settings are written from the read. Fails with IncompleteSettingsRead for a
// read that is not complete, and like settings_file_text for an edit the file cannot hold.
SettingsFileExport settings_file_from_read(const SettingsReadResult& read,
                                           const DisplayedValues& shown = {});

// The file that keeps what a read found before a write, even when some settings got no answer:
// like settings_file_from_read for a complete read; a single-byte setting without an answer is
// written as N/A and a start-screen text without an answer is left out, so that putting the file
// back leaves those settings alone. `warnings` holds the lines for unnamed codes; `unanswered`
// the keys that got no answer.
struct SettingsBackupFile {
    std::string text;
    std::vector<std::string> warnings;
    std::vector<std::string> unanswered;
};
SettingsBackupFile settings_file_for_backup(const SettingsReadResult& read);

// The settings in a file's bytes, keyed by setting key. `file_name` names the file in the
// messages. Fails with q47::Error "{file_name}:{line}: {message}" for a refused line, and with
// "{file_name}: ..." for a file over SETTINGS_FILE_MAX_SIZE or one that names no setting.
DisplayedValues parse_settings_file(const Bytes& file, const std::string& file_name);

// The same on a file on disk, read up to the limit (a file that cannot be read fails with the
// system's text).
DisplayedValues read_settings_file(const std::string& path, const std::string& file_name);
// Saves settings_file_text(values) atomically (write_file_atomically).
void save_settings_file(const std::string& path, const DisplayedValues& values);
// Saves a file's text atomically.
void save_settings_file_text(const std::string& path, const std::string& text);

}  // namespace q47
