// The manual page of q47dpv-cli, from its CLI11 command line.
#include "cli/man_page.h"

#include <CLI/CLI.hpp>
#include <cctype>
#include <vector>

#include "cli/cli_app.h"
#include "cli/command_table.h"
#include "cli/help_text.h"

namespace q47::cli {

// Works byte by byte, so UTF-8 characters pass through whole: ".x a-b" becomes "\&.x a\-b". Apply
// it once and to raw text only, since text that already holds roff codes would have their
// backslashes printed as characters.
std::string roff_text(const std::string& text) {
    std::string out;
    bool line_start = true;
    for (char c : text) {
        // The zero-width \& keeps roff from reading the line as a request. The first character
        // counts as a line start too, because callers often put the text right after a newline.
        if (line_start && (c == '.' || c == '\'')) out += "\\&";
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
        line_start = c == '\n';
    }
    return out;
}

namespace {

// \fR selects the roman font, not the previous one, so bold text nested in italic text would end
// both.
std::string bold(const std::string& text) {
    return "\\fB" + roff_text(text) + "\\fR";
}

std::string italic(const std::string& text) {
    return "\\fI" + roff_text(text) + "\\fR";
}

// "-o, --output FILE.q4g" for an option, "FILE.q4g" for an argument, as --help names them.
std::string option_term(const CLI::Option& option) {
    // An option with a positional name is shown by that name alone, even if it has flags as well.
    if (option.get_positional()) return italic(option.get_name(true));
    std::string names;
    for (const auto& s : option.get_snames()) names += (names.empty() ? "" : ", ") + bold("-" + s);
    for (const auto& l : option.get_lnames())
        names += (names.empty() ? "" : ", ") + bold("--" + l);
    if (option.get_items_expected_max() > 0) {  // not a flag
        // "INT:BAUD" names its check; "TEXT:{ir,rf}" its choices: the part that says more.
        const std::string type = option.get_type_name();
        const auto colon = type.find(':');
        names += " " + italic(colon == std::string::npos ? type : type.substr(colon + 1));
    }
    return names;
}

std::string option_description(const CLI::Option& option) {
    std::string text = option.get_description();
    // The suffixes join the text before it is escaped, so a default such as "-1" gets its hyphen
    // escaped too.
    if (option.get_required()) text += " (required)";
    if (!option.get_default_str().empty()) text += " (default " + option.get_default_str() + ")";
    return roff_text(text);
}

// The options and arguments of one command (or of the program), without the help flag.
std::string option_list(const CLI::App& command) {
    std::string out;
    for (const CLI::Option* option : command.get_options()) {
        // man_page writes one entry for -h and --help itself, under OPTIONS.
        if (option == command.get_help_ptr()) continue;
        // .TP takes the next line as the tag and what follows as the indented body, so the term
        // has to stay on one line.
        out += ".TP\n" + option_term(*option) + "\n" + option_description(*option) + "\n";
    }
    return out;
}

// A description as a sentence: with its full stop.
std::string sentence(const std::string& text) {
    // The empty test comes first because back() on an empty string is undefined.
    return text.empty() || text.back() == '.' ? text : text + ".";
}

std::string command_words(const Command& command) {
    // The group is a C string that must not be null; an empty one gives the name alone, without a
    // leading space.
    return (*command.group ? std::string(command.group) + " " : "") + command.name;
}

}  // namespace

std::string man_page(const std::string& version) {
    Arguments args;
    std::vector<CLI::App*> commands;
    // Nothing is parsed here. The COMMANDS loop pairs commands[i] with table[i], so both need the
    // same length and order.
    const auto app = build_command_line(args, commands);
    const auto& table = command_table();

    std::string page;
    page += ".\\\" The manual page of q47dpv-cli, made by q47dpv-cli-docs from the program's "
            "command table.\n";
    // roff_text leaves double quotes as they are, so the version must hold none, or it would end
    // its header argument early.
    page += ".TH Q47DPV\\-CLI 1 \"\" \"" + roff_text(version) + "\" \"User Commands\"\n";
    // NAME: the summary as a phrase ("configure a Q47 DPV compass ..."), for whatis and apropos.
    std::string summary = PROGRAM_SUMMARY;
    // The inner cast is needed because tolower is undefined for a negative char.
    summary[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(summary[0])));
    if (summary.back() == '.') summary.pop_back();
    page += ".nh\n.SH NAME\n" + std::string(PROGRAM_NAME) + " \\- " + roff_text(summary) + "\n";

    page += ".SH SYNOPSIS\n";
    for (const Command& command : table)
        page += ".br\n" + bold(PROGRAM_NAME) + " [" + bold("-v") + "] " +
                (command.needs_port ? bold("--port") + " " + italic("P") + " " : "") +
                (command.json ? "[" + bold("--json") + "] " : "") + roff_text(command.synopsis) +
                "\n";

    page += ".SH DESCRIPTION\n" + roff_text(app->get_description()) + "\n";
    for (const auto& note : usage_notes()) page += ".PP\n" + roff_text(note) + "\n";
    page += ".SS Settings\nKEY=TEXT, the texts as the settings tab shows them:\n";
    for (const auto& setting : settings_help()) {
        std::string choices;
        for (const auto& t : setting.texts) choices += (choices.empty() ? "" : " | ") + t;
        if (choices.empty()) choices = setting.free_value;
        page += ".TP\n" + bold(setting.key) + "\n" + roff_text(choices) + "\n";
    }

    page += ".SH COMMANDS\n";
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Command& command = table[i];
        page += ".SS " + roff_text(command_words(command)) + "\n";
        page += bold(PROGRAM_NAME) + " " +
                (command.needs_port ? bold("--port") + " " + italic("P") + " " : "") +
                roff_text(command.synopsis) + "\n.PP\n" + roff_text(sentence(commands[i]->get_description())) +
                (command.json ? " With " + bold("--json") + " the data is one JSON document." : "") +
                "\n";
        // This is empty for a command whose only option is the help flag; the .RS and .RE pair is
        // then left out.
        const std::string options = option_list(*commands[i]);
        if (!options.empty()) page += ".RS\n" + options + ".RE\n";
    }

    page += ".SH OPTIONS\nThese may come before or after the command.\n" + option_list(*app);
    page += ".TP\n" + bold("-h") + ", " + bold("--help") + "\n" +
            roff_text("Print the help of the program, or of the command it follows, and exit") +
            "\n";

    page += ".SH \"EXIT STATUS\"\n";
    for (const auto& status : exit_statuses())
        page += ".TP\n" + bold(status.codes) + "\n" + roff_text(status.meaning) + "\n";

    page += ".SH FILES\n";
    for (const auto& file : files_help())
        page += ".TP\n" + italic(file.path) + "\n" + roff_text(file.meaning) + "\n";

    // .nf keeps each example on its own line until .fi turns filling on again.
    page += ".SH EXAMPLES\n.nf\n";
    for (const auto& example : examples())
        page += roff_text(std::string(PROGRAM_NAME) + " " + example.command +
                          (example.comment.empty() ? "" : "   # " + example.comment)) +
                "\n";
    page += ".fi\n";
    return page;
}

}  // namespace q47::cli
