// The texts that explain q47dpv-cli beyond its commands and options: the notes on values and
// files, the settings and their texts, the exit codes and the examples. --help prints them under
// the command list and the manual page has a section for each, so both say the same.
#pragma once

#include <string>
#include <vector>

namespace q47::cli {

inline constexpr const char* PROGRAM_NAME = "q47dpv-cli";
inline constexpr const char* PROGRAM_SUMMARY = "Configure a Q47 DPV compass over its serial port.";

// Paragraphs on the values, the output formats, the files and the firmware update, each one line.
const std::vector<std::string>& usage_notes();

// One setting key and what it takes: the texts the settings tab offers, or a description of the
// free value ("a whole number from -128 to 127").
struct SettingHelp {
    std::string key;
    std::vector<std::string> texts;  // empty for a free value
    std::string free_value;          // for a free value
};
// Every setting, in the settings' order, from the settings map.
std::vector<SettingHelp> settings_help();

struct ExitStatus {
    std::string codes;  // "0", or "130, 143"
    std::string meaning;
};
const std::vector<ExitStatus>& exit_statuses();

struct Example {
    std::string command;  // without the program name
    std::string comment;  // "" for none
};
const std::vector<Example>& examples();

// The files the program keeps (the manual page's FILES section): the backups folder on each
// platform, and what chooses another one.
struct FileHelp {
    std::string path;
    std::string meaning;
};
const std::vector<FileHelp>& files_help();

// The footer of --help: the command list (from the command table), the notes, the settings, the
// exit codes and the examples, wrapped to 80 columns.
std::string help_footer();

// The text in lines of at most `width` characters, the first starting with `first`, the others
// with `rest`; a word longer than a line stands alone on its line.
std::string wrap_text(const std::string& text, std::size_t width, const std::string& first,
                      const std::string& rest);

}  // namespace q47::cli
