// The manual page q47dpv-cli(1), in roff (the man macros), made from the command line that the
// program parses (build_command_line) and the help texts, so it says what --help says. The build
// writes it with q47dpv-cli-docs.
#pragma once

#include <string>

namespace q47::cli {

// The whole page; `version` goes into its header ("q47dpv 0.1.0").
std::string man_page(const std::string& version);

// The text as roff prints it: backslashes and hyphens escaped, and a line that would start with a
// control character ('.' or ') made plain text.
std::string roff_text(const std::string& text);

}  // namespace q47::cli
