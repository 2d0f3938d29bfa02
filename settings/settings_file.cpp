// Writing and reading the settings file.
#include "settings/settings_file.h"

#include <algorithm>
#include <map>

#include "link/error.h"
#include "link/file_io.h"
#include "link/text.h"
#include "link/utf8.h"

namespace q47 {

namespace {

// Characters of a file's line quoted in a message at most: a line of a binary file would
// otherwise fill the message (and the window's box) with its bytes.
constexpr std::size_t QUOTED_CHARACTERS = 60;

// The start of a line or value from a file as a message quotes it: its first QUOTED_CHARACTERS
// characters (any byte that starts no UTF-8 sequence counts as one), "..." when it goes on, and
// whatever a terminal could obey replaced by '?'.
std::string quoted_excerpt(std::string_view text) {
    std::size_t end = 0;
    for (std::size_t count = 0; end < text.size() && count < QUOTED_CHARACTERS; ++count) {
        const auto sequence = utf8_sequence_at(text, end);
        end += sequence ? sequence->length : 1;
    }
    std::string out = printable_text(text.substr(0, end));
    if (end < text.size()) out += "...";
    return out;
}

// The message with the key or value it quotes from the file cut to its excerpt.
std::string with_excerpt(std::string message, const std::string& quoted) {
    const std::string excerpt = quoted_excerpt(quoted);
    if (excerpt == quoted) return message;
    if (const std::size_t at = message.find(quoted); at != std::string::npos)
        message.replace(at, quoted.size(), excerpt);
    return message;
}

// Notepad and some other editors start a UTF-8 file with a byte order mark.
constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

bool is_blank(std::string_view line) {
    return trim(line, is_ascii_space).empty();
}

}  // namespace

std::string settings_file_text_problem(const std::string& key, const std::string& text) {
    if (text.find_first_of("\r\n") != std::string::npos)
        return "the text of " + key + " holds a line break";
    if (leaves_setting_alone(key, text)) return {};
    try {
        if (key == DECLINATION_KEY) {
            encode_declination(text);
            return {};
        }
        if (key == STARTUP_TEXT_KEY) {
            startup_text_bytes(text);
            return {};
        }
    } catch (const Error& e) {
        return e.what();
    }
    return offered_text_problem(key, text);
}

std::string settings_file_text(const DisplayedValues& values) {
    std::string text = std::string(SETTINGS_FILE_FIRST_LINE) + "\n";
    for (const auto& key : all_setting_keys()) {
        const auto value = values.find(key);
        if (value == values.end()) continue;
        if (auto problem = settings_file_text_problem(key, value->second); !problem.empty())
            throw Error(problem);
        text += key + "=" + value->second + "\n";
    }
    return text;
}

namespace {

std::string joined(const std::vector<std::string>& keys) {
    std::string out;
    for (const auto& key : keys) out += (out.empty() ? "" : ", ") + key;
    return out;
}

// Whether the settings table names the code (every byte names a declination).
bool code_has_name(const SettingDef& def, std::uint8_t code) {
    if (def.key == DECLINATION_KEY) return true;
    for (const auto& pair : def.pairs)
        if (pair.first == code) return true;
    return false;
}

// The line that says a code without a name is kept as N/A.
std::string unnamed_code_warning(const std::string& key, std::uint8_t code) {
    return key + ": the compass holds code " + std::to_string(code) +
           ", which has no name; the file leaves it unchanged";
}

}  // namespace

IncompleteSettingsRead::IncompleteSettingsRead(const std::vector<std::string>& keys)
    : Error("The compass did not answer for " + joined(keys) + ": no settings file written") {}

std::vector<std::string> unanswered_settings(const SettingsReadResult& read) {
    std::vector<std::string> keys;
    for (const auto& def : single_byte_settings()) {
        const auto byte = read.bytes.find(def.key);
        if (byte == read.bytes.end() || !byte->second) keys.push_back(def.key);
    }
    if (!read.startup_text_complete) keys.push_back(STARTUP_TEXT_KEY);
    return keys;
}

std::string settings_read_problem(const std::optional<SettingsReadResult>& read_since_connect) {
    if (!read_since_connect || !unanswered_settings(*read_since_connect).empty())
        return READ_SETTINGS_FIRST;
    return {};
}

SettingsFileExport settings_file_from_read(const SettingsReadResult& read,
                                           const DisplayedValues& shown) {
    if (auto missing = unanswered_settings(read); !missing.empty())
        throw IncompleteSettingsRead(missing);
    const DisplayedValues from_read = displayed_from_read(read);
    DisplayedValues values = from_read;
    SettingsFileExport out;
    for (const auto& key : all_setting_keys()) {
        const auto edit = shown.find(key);
        if (edit != shown.end() && edit->second != from_read.at(key)) {
            values[key] = edit->second;
            continue;
        }
        if (key == STARTUP_TEXT_KEY) continue;
        const SettingDef& def = setting_def(key);
        const std::uint8_t code = *read.bytes.at(key);
        if (code_has_name(def, code)) continue;
        // Its fallback text would be written to the next compass as if this one held it.
        values[key] = NOT_AVAILABLE_TEXT;
        out.warnings.push_back(unnamed_code_warning(key, code));
    }
    out.text = settings_file_text(values);
    return out;
}

SettingsBackupFile settings_file_for_backup(const SettingsReadResult& read) {
    SettingsBackupFile out;
    out.unanswered = unanswered_settings(read);
    auto unanswered = [&](const std::string& key) {
        return std::find(out.unanswered.begin(), out.unanswered.end(), key) !=
               out.unanswered.end();
    };
    const DisplayedValues from_read = displayed_from_read(read);
    DisplayedValues values;
    for (const auto& key : all_setting_keys()) {
        if (key == STARTUP_TEXT_KEY) {
            if (!unanswered(key)) values[key] = from_read.at(key);
            continue;
        }
        if (unanswered(key)) {
            values[key] = NOT_AVAILABLE_TEXT;
            continue;
        }
        const std::uint8_t code = *read.bytes.at(key);
        if (code_has_name(setting_def(key), code)) {
            values[key] = from_read.at(key);
            continue;
        }
        values[key] = NOT_AVAILABLE_TEXT;
        out.warnings.push_back(unnamed_code_warning(key, code));
    }
    out.text = settings_file_text(values);
    return out;
}

DisplayedValues parse_settings_file(const Bytes& file, const std::string& file_name) {
    if (file.size() > SETTINGS_FILE_MAX_SIZE)
        throw Error(file_name + ": too large for a settings file (over " +
                    std::to_string(SETTINGS_FILE_MAX_SIZE / 1024) + " KiB)");
    std::string_view rest(reinterpret_cast<const char*>(file.data()), file.size());
    if (rest.substr(0, UTF8_BOM.size()) == UTF8_BOM) rest.remove_prefix(UTF8_BOM.size());

    DisplayedValues values;
    std::map<std::string, int> line_of;  // where each key was given
    for (int number = 1; !rest.empty(); ++number) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        // A file written on Windows ends its lines with CR LF.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (is_blank(line) || line.front() == '#') continue;

        auto refuse = [&](const std::string& message) {
            // Whatever of the file a message quotes in part is made safe to show as well.
            return Error(file_name + ":" + std::to_string(number) + ": " + printable_text(message));
        };
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            throw refuse("expected key=text, got '" + quoted_excerpt(line) + "'");
        const std::string key(line.substr(0, eq));
        const std::string text(line.substr(eq + 1));
        if (auto problem = setting_key_problem(key); !problem.empty())
            throw refuse(with_excerpt(problem, key));
        if (const auto first = line_of.find(key); first != line_of.end())
            throw refuse("setting '" + key + "' is given twice (first on line " +
                         std::to_string(first->second) + ")");
        if (auto problem = settings_file_text_problem(key, text); !problem.empty())
            throw refuse(with_excerpt(problem, text));
        line_of[key] = number;
        values[key] = text;
    }
    if (values.empty()) throw Error(file_name + ": holds no settings");
    return values;
}

DisplayedValues read_settings_file(const std::string& path, const std::string& file_name) {
    return parse_settings_file(read_file_head(path, SETTINGS_FILE_MAX_SIZE + 1), file_name);
}

void save_settings_file(const std::string& path, const DisplayedValues& values) {
    save_settings_file_text(path, settings_file_text(values));
}

void save_settings_file_text(const std::string& path, const std::string& text) {
    write_file_atomically(path, Bytes(text.begin(), text.end()));
}

}  // namespace q47
