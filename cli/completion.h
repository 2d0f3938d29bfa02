// The shell completions of q47dpv-cli for bash and zsh, made from the command line that the
// program parses (build_command_line): its commands, their options and arguments, the setting
// keys with the texts the settings map offers after "settings set", files by their type's
// extension (taken from an argument's name or an option's value name: FILE.q4g, OUT.gpx), the
// choices of an option that has them, and the ports that "q47dpv-cli --json ports" lists. The
// build writes them with q47dpv-cli-docs.
#pragma once

#include <string>

namespace q47::cli {

// A bash script defining _q47dpv_cli and registering it for q47dpv-cli (complete -F).
std::string bash_completion();
// A zsh completion function file (#compdef q47dpv-cli), to be installed as _q47dpv-cli.
std::string zsh_completion();

}  // namespace q47::cli
