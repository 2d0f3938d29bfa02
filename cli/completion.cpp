// The bash and zsh completions of q47dpv-cli, from its CLI11 command line.
#include "cli/completion.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <vector>

#include "cli/cli_app.h"
#include "cli/command_table.h"
#include "settings/settings_map.h"

namespace q47::cli {

namespace {

// What may follow an option, or stand for an argument.
struct ValueKind {
    // The value none is reserved for flags: kind_of gives every option that takes a value another
    // kind, at least free, and the generators skip none when they work out which words are values.
    enum Type { none, free, port, file, choice, assignment } type = none;
    std::string extension;             // file: "q4g"
    std::vector<std::string> choices;  // choice
    // Set by collect, not by kind_of, and honoured by the generators only on a command's last
    // argument.
    bool many = false;                 // an argument that takes every later word (KEY=TEXT...)
};

// Names are stored with their dashes, short ones before long ones, so names.back() is a long name
// whenever the option has one; options_at relies on that order.
struct OptionInfo {
    std::vector<std::string> names;  // "-o", "--output"
    std::string description;
    ValueKind value;  // none for a flag
};

// The path is the command's words joined by single spaces, the same text the generated scripts
// build up in cmdpath. The index of an entry in arguments is the value the scripts' arg counter
// has when that argument is due.
struct CommandInfo {
    std::string path;  // "" for the program, "gps download"
    std::string description;
    std::vector<std::pair<std::string, std::string>> subcommands;  // word, description
    std::vector<OptionInfo> options;
    std::vector<ValueKind> arguments;
};

// The file type in a name such as "FILE.q4g" or "OUT.gpx".
std::string extension_of(const std::string& name) {
    // "OUT.gpx" gives "gpx"; a name with no dot, or with nothing after its last dot, gives "",
    // which kind_of takes as not a file.
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot + 1 == name.size()) return "";
    // Only letters and digits pass, so the result can go into shell code and glob patterns
    // unquoted, as bash_value does. The cast is needed because isalnum is undefined for negative
    // char values.
    for (std::size_t i = dot + 1; i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return "";
    return name.substr(dot + 1);
}

// The tests run from the most specific to the least and the first match wins: the long name
// "port", then '=' in an argument's name, then a brace list in the type name, then a file
// extension. Whatever matches none of them stays free.
ValueKind kind_of(const CLI::Option& option) {
    ValueKind kind;
    // Empty for an option with dashes, so only a positional argument can become an assignment
    // below.
    const std::string name = option.get_positional() ? option.get_name(true) : "";
    const std::string type = option.get_type_name();
    if (!option.get_positional() && option.get_items_expected_max() == 0) return kind;  // a flag
    kind.type = ValueKind::free;
    if (option.check_lname("port")) {
        kind.type = ValueKind::port;
    } else if (name.find('=') != std::string::npos) {
        kind.type = ValueKind::assignment;  // KEY=TEXT
    } else if (const auto open = type.find('{'); open != std::string::npos) {
        // IsMember's description: "{ir,rf}".
        const auto close = type.find('}', open);
        // For a type name "TEXT:{ir,rf}", open is 5 and close is 11, so 5 characters are taken:
        // "ir,rf".
        std::string members = type.substr(open + 1, close - open - 1);
        std::size_t start = 0;
        // With "ir,rf" the first pass takes "ir" and sets start to 3, the second takes "rf" and
        // sets start to 6, past the size of 5, which ends the loop. Empty members are skipped.
        while (start <= members.size()) {
            const auto comma = members.find(',', start);
            const auto end = comma == std::string::npos ? members.size() : comma;
            if (end > start) kind.choices.push_back(members.substr(start, end - start));
            start = end + 1;
        }
        kind.type = ValueKind::choice;
    } else if (auto ext = extension_of(option.get_positional() ? name : type); !ext.empty()) {
        // An argument shows its file type in its own name, an option in the name of its value's
        // type.
        kind.type = ValueKind::file;
        kind.extension = ext;
    }
    return kind;
}

// Walks the command tree depth first and adds each command before its subcommands, so the program
// itself is always the first element; both generators take infos.front() as the program.
void collect(const CLI::App& app, const std::string& path, std::vector<CommandInfo>& out) {
    CommandInfo info;
    info.path = path;
    info.description = app.get_description();
    for (const CLI::Option* option : app.get_options()) {
        if (option->get_positional()) {
            info.arguments.push_back(kind_of(*option));
            // CLI11 reports the greatest number of words the argument may take; more than one
            // means that later words belong to it too.
            info.arguments.back().many = option->get_items_expected_max() > 1;
            continue;
        }
        OptionInfo o;
        for (const auto& s : option->get_snames()) o.names.push_back("-" + s);
        for (const auto& l : option->get_lnames()) o.names.push_back("--" + l);
        o.description = option->get_description();
        o.value = kind_of(*option);
        info.options.push_back(o);
    }
    // A filter that accepts all is passed because get_subcommands without arguments returns only
    // the subcommands found by a parse, and nothing is parsed here.
    const auto all = [](const CLI::App*) { return true; };
    for (const CLI::App* sub : app.get_subcommands(all))
        info.subcommands.emplace_back(sub->get_name(), sub->get_description());
    out.push_back(info);
    // Under the program the path is just the word, "gps"; one level down it becomes "gps
    // download".
    for (const CLI::App* sub : app.get_subcommands(all))
        collect(*sub, path.empty() ? sub->get_name() : path + " " + sub->get_name(), out);
}

// Builds the real command line only to read its structure. The result holds its own strings, so it
// stays valid after app and args are gone.
std::vector<CommandInfo> command_infos() {
    Arguments args;
    std::vector<CLI::App*> commands;
    const auto app = build_command_line(args, commands);
    std::vector<CommandInfo> infos;
    collect(*app, "", infos);
    return infos;
}

// A word in single quotes for either shell.
std::string quoted(const std::string& word) {
    std::string out = "'";
    // A single-quoted word can't contain an apostrophe, so each one closes the quotes, adds an
    // escaped apostrophe and opens them again: it's becomes 'it'\''s'.
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string quoted_list(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : " ") + quoted(w);
    return out;
}

// The options that take a value, over all commands: the words after them are values.
std::vector<std::string> value_options(const std::vector<CommandInfo>& infos) {
    // The names become the alternatives of one case pattern that is tested without regard to the
    // command, so each is kept once, and a name should take a value in every command that has it
    // or in none.
    std::vector<std::string> names;
    for (const auto& info : infos)
        for (const auto& option : info.options)
            if (option.value.type != ValueKind::none)
                for (const auto& n : option.names)
                    if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
    return names;
}

// The settings' keys and texts as a shell function printing the texts of its key, one a line.
std::string setting_texts_function(const std::string& name) {
    // Both scripts include this function. printf repeats its format for each argument, which puts
    // every text on its own line.
    std::string out = name + "() {\n    case $1 in\n";
    for (const auto& key : all_setting_keys()) {
        const auto texts = offered_texts(key);
        // A key with no texts to offer gets no arm, so the function prints nothing for it and the
        // completion stays empty.
        if (texts.empty()) continue;
        out += "        " + key + ") printf '%s\\n' " + quoted_list(texts) + " ;;\n";
    }
    return out + "    esac\n}\n";
}

// Joins without quoting: words that the shell could split or expand must be quoted by the caller.
std::string joined(const std::vector<std::string>& words, const std::string& separator) {
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : separator) + w;
    return out;
}

// The options a command takes: its own (with its help flag), then the program's, which may follow
// the command; the program's help flag only once.
std::vector<const OptionInfo*> options_at(const CommandInfo& info, const CommandInfo& top) {
    // The pointers refer into info and top, so both must outlive the result. The program is
    // recognised by address, which is why info must be an element of the same vector as top and
    // not a copy; otherwise its options would be listed twice.
    std::vector<const OptionInfo*> options;
    for (const auto& o : info.options) options.push_back(&o);
    if (&info != &top)
        for (const auto& o : top.options)
            if (o.names.back() != "--help") options.push_back(&o);
    return options;
}

// The shell code that completes a value of the given kind (bash).
std::string bash_value(const ValueKind& kind) {
    switch (kind.type) {
        case ValueKind::port:
            return "_q47dpv_cli_ports";
        case ValueKind::file:
            return "_q47dpv_cli_files " + kind.extension;
        case ValueKind::choice:
            return "_q47dpv_cli_words " + quoted_list(kind.choices);
        case ValueKind::assignment:
            return "_q47dpv_cli_assignment";
        case ValueKind::none:
        case ValueKind::free:
            break;
    }
    // This can't be an empty string: the option arms append "; return ;;" to it, and bash rejects
    // a command list that begins with a semicolon.
    return ":";  // a value of the user's own: nothing to offer
}

}  // namespace

// The script defines its helpers first, then _q47dpv_cli_complete, then the entry function that
// complete registers. The helpers get cur, prev and joined without parameters: they are locals of
// _q47dpv_cli, which bash makes visible to the functions it calls. Renaming one there means
// renaming it in every helper.
std::string bash_completion() {
    const auto infos = command_infos();
    std::string s;
    s += "# bash completion for q47dpv-cli: commands, options, setting keys and their texts, files by\n"
         "# type and the ports that \"q47dpv-cli --json ports\" lists. Made by q47dpv-cli-docs from\n"
         "# the program's command table.\n\n";
    s += setting_texts_function("_q47dpv_cli_setting_texts") + "\n";
    // Adds to COMPREPLY and never resets it, so several calls can contribute candidates. The
    // quotes around $cur keep glob characters in the typed word literal.
    s += "_q47dpv_cli_words() {\n"
         "    local word\n"
         "    for word in \"$@\"; do\n"
         "        [[ $word == \"$cur\"* ]] && COMPREPLY+=(\"$word\")\n"
         "    done\n"
         "}\n\n";
    // Directories are offered beside the matching files so that the user can descend into them;
    // the -X filter drops every name that doesn't end in the extension. With IFS set to a newline,
    // a name with spaces stays one candidate.
    s += "_q47dpv_cli_files() {\n"
         "    local IFS=$'\\n'\n"
         "    compopt -o filenames 2> /dev/null\n"
         "    COMPREPLY+=($(compgen -d -- \"$cur\") $(compgen -f -X \"!*.$1\" -- \"$cur\"))\n"
         "}\n\n";
    // Runs the program by the name the user typed, so a copy started by its path is asked for its
    // own ports. grep keeps each "name" pair and sed strips it to the value, so "name":
    // "/dev/ttyUSB0" leaves /dev/ttyUSB0.
    s += "# The port names from the program's own listing, as JSON so that other columns never mix in.\n"
         "_q47dpv_cli_ports() {\n"
         "    local IFS=$'\\n' port\n"
         "    for port in $(\"${COMP_WORDS[0]}\" --json ports 2> /dev/null |\n"
         "        grep -o '\"name\": *\"[^\"]*\"' | sed 's/^\"name\": *\"//; s/\"$//'); do\n"
         "        [[ $port == \"$cur\"* ]] && COMPREPLY+=(\"$port\")\n"
         "    done\n"
         "}\n\n";
    s += "# KEY=TEXT: the keys, then the texts of the key (bash may have split the word at '=').\n"
         "_q47dpv_cli_assignment() {\n"
         "    local key partial lead=\"\" text quoted\n"
         "    if [[ $cur == *=* ]]; then\n"
         "        key=${cur%%=*} partial=${cur#*=} lead=\"$key=\"\n"
         "    elif [[ -n $joined ]]; then\n"
         "        key=$joined partial=$cur\n"
         "    else\n"
         "        compopt -o nospace 2> /dev/null\n"
         "        for key in " + joined(all_setting_keys(), " ") + "; do\n"
         "            [[ $key= == \"$cur\"* ]] && COMPREPLY+=(\"$key=\")\n"
         "        done\n"
         "        return\n"
         "    fi\n"
         "    local IFS=$'\\n'\n"
         "    for text in $(_q47dpv_cli_setting_texts \"$key\"); do\n"
         "        quoted=$(printf '%q' \"$text\")\n"
         "        [[ $quoted == \"$partial\"* ]] && COMPREPLY+=(\"$lead$quoted\")\n"
         "    done\n"
         "}\n\n";

    // Walks the words before the cursor to find cmdpath and arg. An option that takes a value also
    // skips its value, and the separate '=' if there is one, so that neither is counted as a
    // command or an argument.
    s += "_q47dpv_cli_complete() {\n"
         "    local cmdpath=\"\" arg=0 i word\n"
         "    # The command so far, and how many of its arguments are given.\n"
         "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
         "        word=${COMP_WORDS[i]}\n"
         "        case $word in\n"
         "            " + joined(value_options(infos), "|") + ")\n"
         "                [[ ${COMP_WORDS[i+1]} == = ]] && ((i++))\n"
         "                ((i++)) ;;\n"
         "            -* | =) ;;\n"
         "            *)\n"
         "                case \"$cmdpath:$word\" in\n";
    for (const auto& info : infos)
        if (!info.path.empty()) {
            // "gps download" gives the pattern 'gps:download', while "gps" has an empty parent and
            // gives ':gps'. A word is thus a subcommand only directly under its parent; anywhere
            // else it counts as an argument. Entering a subcommand restarts arg at 0.
            const auto space = info.path.rfind(' ');
            const std::string parent = space == std::string::npos ? "" : info.path.substr(0, space);
            const std::string word =
                space == std::string::npos ? info.path : info.path.substr(space + 1);
            s += "                    " + quoted(parent + ":" + word) + ") cmdpath=" +
                 quoted(info.path) + " arg=0 ;;\n";
        }
    // The catch-all comes after the command arms because case takes the first match. The case
    // opened at the end then looks up the option whose value is being typed: joined when '=' was
    // split off, otherwise the previous word.
    s += "                    *) ((arg++)) ;;\n"
         "                esac ;;\n"
         "        esac\n"
         "    done\n"
         "    case \"$cmdpath:${joined:-$prev}\" in\n";
    const auto& top = infos.front();
    for (const auto& info : infos)
        for (const auto& option : info.options) {
            // After a flag comes an ordinary word, so flags get no arm and completion goes on to
            // the command's arguments.
            if (option.value.type == ValueKind::none) continue;
            std::vector<std::string> patterns;
            // A program option may follow any command, so its pattern begins with an unquoted *
            // that matches every cmdpath. A command's own option is quoted whole because its path
            // may contain a space.
            for (const auto& n : option.names)
                patterns.push_back(&info == &top ? "*:" + n : quoted(info.path + ":" + n));
            // The return keeps the command's subcommands and arguments from being offered as well.
            s += "        " + joined(patterns, "|") + ") " + bash_value(option.value) +
                 "; return ;;\n";
        }
    s += "    esac\n"
         "    case $cmdpath in\n";
    for (const auto& info : infos) {
        s += "        " + quoted(info.path) + ")\n";
        std::vector<std::string> options;
        for (const OptionInfo* o : options_at(info, top))
            options.insert(options.end(), o->names.begin(), o->names.end());
        s += "            if [[ $cur == -* ]]; then _q47dpv_cli_words " + quoted_list(options) +
             "; return; fi\n";
        if (!info.subcommands.empty()) {
            std::vector<std::string> words;
            for (const auto& [word, description] : info.subcommands) words.push_back(word);
            // Subcommands are offered only until a plain word that is not a command has been
            // given.
            s += "            ((arg == 0)) && _q47dpv_cli_words " + quoted_list(words) + "\n";
        }
        if (!info.arguments.empty()) {
            s += "            case $arg in\n";
            for (std::size_t i = 0; i < info.arguments.size(); ++i) {
                // The * arm serves every later index too, so only the last argument may have it:
                // an earlier one would hide those after it. Past the last numbered argument no arm
                // matches and nothing is offered.
                const bool rest = info.arguments[i].many && i + 1 == info.arguments.size();
                s += "                " + (rest ? std::string("*") : std::to_string(i)) + ") " +
                     bash_value(info.arguments[i]) + " ;;\n";
            }
            s += "            esac\n";
        }
        s += "            ;;\n";
    }
    // With the cursor right after color=, the current word is "=" itself and gets replaced, so cur
    // is emptied, joined becomes color, and every candidate is given "=" in front at the end. Once
    // part of the text is typed, "=" is the previous word and the key stands two words back; the
    // COMP_CWORD test keeps that index from going below 0.
    s += "    esac\n"
         "}\n\n"
         "_q47dpv_cli() {\n"
         "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} lead=\"\" joined=\"\"\n"
         "    # \"--port=\" and \"color=\" reach us as two words, \"--port\" \"=\", when '=' splits words.\n"
         "    if [[ $cur == = ]]; then\n"
         "        lead== cur=\"\" joined=$prev\n"
         "    elif [[ $prev == = && $COMP_CWORD -ge 2 ]]; then\n"
         "        joined=${COMP_WORDS[COMP_CWORD-2]}\n"
         "    fi\n"
         "    COMPREPLY=()\n"
         "    _q47dpv_cli_complete\n"
         "    [[ -n $lead ]] && COMPREPLY=(\"${COMPREPLY[@]/#/$lead}\")\n"
         "    return 0\n"
         "}\n\n"
         "complete -F _q47dpv_cli q47dpv-cli\n";
    return s;
}

namespace {

// A "word:description" entry for _describe, its colons escaped.
std::string described(const std::string& word, const std::string& description) {
    // _describe splits an entry at its first unescaped colon. Only the description is escaped, so
    // the word itself must not contain one.
    std::string text;
    for (char c : description) text += c == ':' ? std::string("\\:") : std::string(1, c);
    return quoted(word + ":" + text);
}

// The shell code that completes a value of the given kind (zsh).
std::string zsh_value(const ValueKind& kind) {
    switch (kind.type) {
        case ValueKind::port:
            return "_q47dpv_cli_ports";
        case ValueKind::file:
            // The glob qualifier (-.) keeps regular files and follows symbolic links, so a link to
            // a file is offered too.
            return "_files -g " + quoted("*." + kind.extension + "(-.)");
        case ValueKind::choice:
            // compadd matches against the typed prefix itself, so unlike in bash no filtering is
            // needed. The -- keeps a choice that begins with a dash from being read as an option.
            return "compadd -- " + quoted_list(kind.choices);
        case ValueKind::assignment:
            return "_q47dpv_cli_assignment";
        case ValueKind::none:
        case ValueKind::free:
            break;
    }
    return ":";
}

}  // namespace

// Follows the same plan as bash_completion with zsh's own tools. zsh doesn't split words at '=',
// so the joined and lead handling has no counterpart here; compset moves the part up to '=' out of
// the way instead.
std::string zsh_completion() {
    const auto infos = command_infos();
    const auto& top = infos.front();
    // compinit reads this tag from the first line of the file, so nothing may be written before
    // it.
    std::string s = "#compdef q47dpv-cli\n";
    s += "# zsh completion for q47dpv-cli: commands, options, setting keys and their texts, files by\n"
         "# type and the ports that \"q47dpv-cli --json ports\" lists. Made by q47dpv-cli-docs from\n"
         "# the program's command table.\n\n";
    s += setting_texts_function("_q47dpv_cli_setting_texts") + "\n";
    // The (f) flag splits the output at newlines only, so each line is one port even if it
    // contains spaces.
    s += "_q47dpv_cli_ports() {\n"
         "    local -a ports\n"
         "    ports=(${(f)\"$(\"${words[1]}\" --json ports 2> /dev/null |\n"
         "        grep -o '\"name\": *\"[^\"]*\"' | sed 's/^\"name\": *\"//; s/\"$//')\"})\n"
         "    compadd -a ports\n"
         "}\n\n";
    // For color=Co, compset moves "color=" into IPREFIX and leaves Co to be matched; removing the
    // final '=' from IPREFIX gives the key. Before the '=', compadd -S adds it as the suffix of
    // the chosen key.
    s += "_q47dpv_cli_assignment() {\n"
         "    if compset -P '*='; then\n"
         "        local -a texts\n"
         "        texts=(${(f)\"$(_q47dpv_cli_setting_texts \"${IPREFIX%=}\")\"})\n"
         "        compadd -a texts\n"
         "    else\n"
         "        compadd -S = -- " + joined(all_setting_keys(), " ") + "\n"
         "    fi\n"
         "}\n\n";
    // zsh counts words from 1 with the program as the first, so the walk starts at 2. A word such
    // as --port=X falls to the (-*) arm and rightly skips nothing, as its value is in the same
    // word.
    s += "_q47dpv_cli() {\n"
         "    local cmdpath=\"\" word cur=${words[CURRENT]} option=${words[CURRENT-1]}\n"
         "    integer i arg=0\n"
         "    for ((i = 2; i < CURRENT; i++)); do\n"
         "        word=${words[i]}\n"
         "        case $word in\n"
         "            (" + joined(value_options(infos), "|") + ") ((i++)) ;;\n"
         "            (-*) ;;\n"
         "            (*)\n"
         "                case \"$cmdpath:$word\" in\n";
    for (const auto& info : infos)
        if (!info.path.empty()) {
            const auto space = info.path.rfind(' ');
            const std::string parent = space == std::string::npos ? "" : info.path.substr(0, space);
            const std::string word =
                space == std::string::npos ? info.path : info.path.substr(space + 1);
            s += "                    (" + quoted(parent + ":" + word) + ") cmdpath=" +
                 quoted(info.path) + " arg=0 ;;\n";
        }
    // For --port=/dev the option comes from the current word and compset leaves /dev to be
    // completed. When the current word merely starts with a dash, option is cleared so that no
    // value arm matches and the option names are offered further down.
    s += "                    (*) ((arg++)) ;;\n"
         "                esac ;;\n"
         "        esac\n"
         "    done\n"
         "    # --option=value\n"
         "    if [[ $cur == --*=* ]]; then\n"
         "        option=${cur%%=*}\n"
         "        compset -P '*='\n"
         "    elif [[ $cur == -* ]]; then\n"
         "        option=\"\"\n"
         "    fi\n"
         "    case \"$cmdpath:$option\" in\n";
    for (const auto& info : infos)
        for (const auto& option : info.options) {
            if (option.value.type == ValueKind::none) continue;
            // Built as in the bash script: * for the program's options, the quoted path for a
            // command's own.
            std::vector<std::string> patterns;
            for (const auto& n : option.names)
                patterns.push_back(&info == &top ? "*:" + n : quoted(info.path + ":" + n));
            s += "        (" + joined(patterns, "|") + ") " + zsh_value(option.value) +
                 "; return ;;\n";
        }
    s += "    esac\n"
         "    local -a entries\n"
         "    case $cmdpath in\n";
    for (const auto& info : infos) {
        s += "        (" + quoted(info.path) + ")\n";
        std::vector<std::string> options;
        // Each name is an entry of its own, so "-o" and "--output" are both listed with the same
        // description.
        for (const OptionInfo* o : options_at(info, top))
            for (const auto& n : o->names) options.push_back(described(n, o->description));
        // _describe takes the name of an array, not its contents, which is why the entries are
        // assigned first.
        s += "            if [[ $cur == -* ]]; then\n"
             "                entries=(" + joined(options, " ") + ")\n"
             "                _describe -t options option entries\n"
             "                return\n"
             "            fi\n";
        if (!info.subcommands.empty()) {
            std::vector<std::string> words;
            for (const auto& [word, description] : info.subcommands)
                words.push_back(described(word, description));
            s += "            if ((arg == 0)); then\n"
                 "                entries=(" + joined(words, " ") + ")\n"
                 "                _describe -t commands command entries\n"
                 "            fi\n";
        }
        if (!info.arguments.empty()) {
            s += "            case $arg in\n";
            for (std::size_t i = 0; i < info.arguments.size(); ++i) {
                // As in the bash script, only the last argument may take all later words.
                const bool rest = info.arguments[i].many && i + 1 == info.arguments.size();
                s += "                (" + (rest ? std::string("*") : std::to_string(i)) + ") " +
                     zsh_value(info.arguments[i]) + " ;;\n";
            }
            s += "            esac\n";
        }
        s += "            ;;\n";
    }
    // An autoloaded completion file runs as the body of the function on its first use, so the last
    // line must call the function just defined, or the first completion would offer nothing.
    s += "    esac\n"
         "}\n\n"
         "_q47dpv_cli \"$@\"\n";
    return s;
}

}  // namespace q47::cli
