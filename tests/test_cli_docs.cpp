// The manual page and the shell completions that the build writes from q47dpv-cli's command line:
// the page renders without a warning and names every option that each command's --help names;
// bash completion offers the commands, options, setting keys with the texts the settings map
// offers, files of the right type and the ports the program lists; the zsh script is valid zsh.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_app.h"
#include "cli/command_table.h"
#include "link/clock.h"
#include "process_helpers.h"
#include "settings/settings_map.h"
#include "sim/compass_model.h"
#include "sim/sim_port.h"

#if defined(Q47_CLI_MAN_PAGE) && defined(Q47_CLI_BASH_COMPLETION) && \
    defined(Q47_CLI_ZSH_COMPLETION) && !defined(_WIN32)

namespace q47::cli {
namespace {

namespace fs = std::filesystem;
using test::run_process;

std::string command_words(const Command& command) {
    return (*command.group ? std::string(command.group) + " " : "") + command.name;
}

// What `q47dpv-cli WORDS --help` prints, in process.
std::string help_of(const std::string& words) {
    std::vector<std::string> args = {"q47dpv-cli"};
    std::istringstream in(words);
    for (std::string w; in >> w;) args.push_back(w);
    args.push_back("--help");
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    auto model = std::make_shared<sim::CompassModel>();
    VirtualClock clock;
    sim::SimPortFacility facility(model, clock);
    std::ostringstream out, err;
    run_cli(static_cast<int>(argv.size()), argv.data(), CliContext{facility, clock, out, err, false});
    return out.str();
}

// The option names and argument names that a --help lists before its footer ("-o", "--output",
// "FILE.q4g"): the first word of each entry under "Positionals:" and "Options:", split at ','.
std::vector<std::string> help_entries(const std::string& help) {
    std::vector<std::string> names;
    std::istringstream in(help);
    bool listing = false;
    for (std::string line; std::getline(in, line);) {
        if (line == "Positionals:" || line == "Options:") {
            listing = true;
            continue;
        }
        if (line.empty() || line.rfind("  ", 0) != 0) {
            if (!line.empty() && line.back() != ':') listing = false;
            if (line.empty() || line == "Subcommands:" || line == "Commands:") listing = false;
            continue;
        }
        if (!listing || line.rfind("   ", 0) == 0) continue;  // a continued description
        std::istringstream entry(line);
        std::string first;
        entry >> first;
        std::istringstream parts(first);
        for (std::string part; std::getline(parts, part, ',');) names.push_back(part);
    }
    return names;
}

bool installed(const char* program) {
    return ::access(program, X_OK) == 0;
}

TEST(CliManual, RendersWithoutWarningsAndNamesEveryOptionOfEveryCommand) {
    if (!installed("/usr/bin/groff") || !installed("/usr/bin/man"))
        GTEST_SKIP() << "groff or man is not installed (apt-get install groff-base man-db)";
    const auto checked = run_process({"/usr/bin/groff", "-man", "-Tutf8", "-ww", "-z",
                                      Q47_CLI_MAN_PAGE});
    EXPECT_EQ(checked.exit_code, 0);
    EXPECT_EQ(checked.err, "");

    const auto shown = run_process({"/usr/bin/env", "MANWIDTH=100", "LC_ALL=C.UTF-8",
                                    "/usr/bin/man", "-l", Q47_CLI_MAN_PAGE});
    ASSERT_EQ(shown.exit_code, 0) << shown.err;
    EXPECT_EQ(shown.err, "");
    const std::string& page = shown.out;
    for (const char* section : {"\nNAME\n", "\nSYNOPSIS\n", "\nDESCRIPTION\n", "\nCOMMANDS\n",
                                "\nOPTIONS\n", "\nEXIT STATUS\n", "\nFILES\n", "\nEXAMPLES\n"})
        EXPECT_NE(page.find(section), std::string::npos) << section;
    // FILES: the backups folder of each platform, the variable and the option that move it.
    const std::string files =
        page.substr(page.find("\nFILES\n"), page.find("\nEXAMPLES\n") - page.find("\nFILES\n"));
    for (const char* name :
         {"$XDG_DATA_HOME/q47dpv/backups", "~/.local/share/q47dpv/backups",
          "%APPDATA%\\q47dpv\\backups", "~/Library/Application Support/q47dpv/backups",
          "$Q47DPV_BACKUP_DIR", "--backup-dir"})
        EXPECT_NE(files.find(name), std::string::npos) << name;
    const std::string exit_status = page.substr(page.find("\nEXIT STATUS\n"));
    for (const char* code : {"\n       0 ", "\n       1 ", "\n       2 ", "\n       3 ",
                             "\n       130, 143\n"})
        EXPECT_NE(exit_status.find(code), std::string::npos) << code;

    // Each command's section names what its --help names; the OPTIONS section the program's.
    const auto& table = command_table();
    for (std::size_t i = 0; i < table.size(); ++i) {
        const std::string words = command_words(table[i]);
        SCOPED_TRACE(words);
        const auto start = page.find("\n   " + words + "\n");
        ASSERT_NE(start, std::string::npos);
        // The section runs to the next command's heading, the last one to OPTIONS.
        std::size_t stop = page.size();
        for (std::size_t j = i + 1; j < table.size(); ++j) {
            const auto at = page.find("\n   " + command_words(table[j]) + "\n", start + 1);
            if (at != std::string::npos) {
                stop = at;
                break;
            }
        }
        if (i + 1 == table.size()) stop = page.find("\nOPTIONS\n");
        const std::string section = page.substr(start, stop - start);
        for (const auto& name : help_entries(help_of(words))) {
            if (name == "-h" || name == "--help") continue;
            EXPECT_NE(section.find(name), std::string::npos) << name;
        }
    }
    const std::string options = page.substr(page.find("\nOPTIONS\n"));
    for (const auto& name : help_entries(help_of("")))
        EXPECT_NE(options.find(name), std::string::npos) << name;
}

class CliCompletion : public ::testing::Test {
  protected:
    CliCompletion() {
        dir = fs::temp_directory_path() / ("q47-cli-completion-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "sub");
        for (const char* name : {"a.q4g", "b.q47s", "c.vff", "d.gpx", "e.txt"})
            std::ofstream(dir / name) << "x";
        // Stands in for the program: the completion asks it for the ports as JSON, whose names
        // stand among what else the system says of each port.
        const fs::path program = dir / "q47dpv-cli";
        std::ofstream(program)
            << "#!/bin/sh\n"
               "[ \"$*\" = \"--json ports\" ] || exit 2\n"
               "printf '[\\n  {\\n    \"name\": \"/dev/ttyUSB0\",\\n    \"vendor_id\": 1027,\\n"
               "    \"product\": \"FT232R \\\\\"name\\\\\": \\\\\"x\\\\\"\",\\n"
               "    \"by_id\": \"/dev/serial/by-id/usb-FTDI-port0\"\\n  },\\n"
               "  {\\n    \"name\": \"/dev/ttyACM1\",\\n    \"vendor_id\": null\\n  }\\n]\\n'\n";
        ::chmod(program.c_str(), 0755);
    }
    ~CliCompletion() override { fs::remove_all(dir); }

    // The replies of bash completion for the words (the last one is the word being completed),
    // sorted, joined by '|'.
    std::string complete(const std::vector<std::string>& words) {
        std::string script = "cd '" + dir.string() + "' && source '" Q47_CLI_BASH_COMPLETION
                             "' && COMP_WORDS=('" + (dir / "q47dpv-cli").string() + "'";
        for (const auto& w : words) script += " '" + w + "'";
        script += ") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && _q47dpv_cli && "
                  "printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort | paste -sd'|'";
        const auto r = run_process({"/bin/bash", "--norc", "-c", script});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::string out = r.out;
        if (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    fs::path dir;
};

std::string sorted_joined(std::vector<std::string> words) {
    std::sort(words.begin(), words.end());
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : "|") + w;
    return out;
}

// A setting text as bash puts it on the command line: spaces escaped.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) out += c == ' ' ? std::string("\\ ") : std::string(1, c);
    return out;
}

TEST_F(CliCompletion, BashOffersCommandsSettingTextsFilesOfTheirTypeAndPorts) {
    std::vector<std::string> top, gps, keys;
    for (const Command& c : command_table()) {
        const std::string word = *c.group ? c.group : c.name;
        if (std::find(top.begin(), top.end(), word) == top.end()) top.push_back(word);
        if (std::string(c.group) == "gps") gps.push_back(c.name);
    }
    for (const auto& key : all_setting_keys()) keys.push_back(key + "=");
    std::vector<std::string> colors, orientations;
    for (const auto& t : offered_texts("color")) colors.push_back(escaped(t));
    for (const auto& t : offered_texts("orientation"))
        if (t.rfind("4", 0) == 0) orientations.push_back(escaped(t));
    std::vector<std::string> joined_colors;
    for (const auto& c : colors) joined_colors.push_back("=" + c);
    std::vector<std::string> prefixed_colors;
    for (const auto& t : offered_texts("color"))
        if (t.rfind("Color", 0) == 0) prefixed_colors.push_back("color=" + escaped(t));

    struct Case {
        std::vector<std::string> words;
        std::string replies;
    };
    const std::vector<Case> cases = {
        {{""}, sorted_joined(top)},
        {{"gps", ""}, sorted_joined(gps)},
        // A flag takes no value: the word after it is the command.
        {{"-v", "gps", ""}, sorted_joined(gps)},
        {{"--json", "--port", "X", "settings", "--verbose", "set", ""}, sorted_joined(keys)},
        {{"--port", "X", "settings", "set", ""}, sorted_joined(keys)},
        {{"--port", "X", "settings", "set", "units=Metric", "col"}, "color="},
        // Bash splits "color=..." at '=' into three words.
        {{"--port", "X", "settings", "set", "color", "=", ""}, sorted_joined(colors)},
        {{"--port", "X", "settings", "set", "color", "="}, sorted_joined(joined_colors)},
        {{"--port", "X", "settings", "set", "orientation", "=", "4"}, sorted_joined(orientations)},
        {{"--port", "X", "settings", "set", "color=Color"}, sorted_joined(prefixed_colors)},
        {{"gps", "show", ""}, "a.q4g|sub"},
        {{"--port", "X", "gps", "upload", ""}, "a.q4g|sub"},
        {{"--port", "X", "settings", "import", ""}, "b.q47s|sub"},
        {{"firmware", "info", ""}, "c.vff|sub"},
        {{"gps", "import", ""}, "d.gpx|sub"},
        {{"gps", "import", "d.gpx", "-o", ""}, "a.q4g|sub"},
        {{"gps", "export", "a.q4g", "--gpx", ""}, "d.gpx|sub"},
        {{"firmware", "update", "c.vff", "--force-mode", ""}, "ir|rf"},
        {{"firmware", "update", "c.vff", "--re"}, "--restore-after"},
        {{"backup", ""}, "list|restore|show"},
        {{"--port", "X", "backup", "restore", "2026", "--s"}, "--settings-only"},
        {{"backup", "list", "--j"}, "--json"},
        {{"--b"}, "--backup-dir|--baud"},
        {{"--port", ""}, "/dev/ttyACM1|/dev/ttyUSB0"},
        {{"--port", "=", "/dev/ttyU"}, "/dev/ttyUSB0"},
        {{"probe", "--port", "/dev/ttyA"}, "/dev/ttyACM1"},
        {{"gps", "download", "--o"}, "--output"},
        {{"gps", "show", "a.q4g", "--j"}, "--json"},
        {{"--port", "X", "read", ""}, ""},  // an address of the user's own
    };
    for (const Case& c : cases) {
        std::string words;
        for (const auto& w : c.words) words += "[" + w + "]";
        SCOPED_TRACE(words);
        EXPECT_EQ(complete(c.words), c.replies);
    }
}

TEST(CliCompletionZsh, TheScriptIsValidZsh) {
    const char* zsh = installed("/usr/bin/zsh") ? "/usr/bin/zsh"
                      : installed("/bin/zsh")   ? "/bin/zsh"
                                                : nullptr;
    if (!zsh) GTEST_SKIP() << "zsh is not installed (apt-get install zsh)";
    const auto r = run_process({zsh, "-n", Q47_CLI_ZSH_COMPLETION});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::ifstream in(Q47_CLI_ZSH_COMPLETION);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "#compdef q47dpv-cli");
}

}  // namespace
}  // namespace q47::cli

#endif
