// Output for scripts: with --json a command that prints data prints one JSON document on stdout
// in place of its text, with the same exit code; errors and warnings stay text on stderr. A
// command offers it by setting `json` in its row of the command table and building its document
// with nlohmann::json; a value the text shows as missing ("(no answer)", "??.??", "None") is null.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "cli/commands.h"

namespace q47::cli {

// The documents keep their keys in the order they were added (a command's settings in the
// settings' order, a slot's fields as the text's columns).
using Json = nlohmann::ordered_json;

// The document as printed: indented by two spaces and ending in a newline. Every string in it is
// first made printable as the text output's strings are (control characters and bytes that start
// no UTF-8 character become '?'), so both outputs hold the same values.
std::string json_text(const Json& document);

// An outcome whose stdout is the document; `stderr_text` (warnings) is printed before it.
Outcome json_outcome(int exit_code, const Json& document, std::string stderr_text = {});

// A missing value as null, a present one as itself.
template <typename T>
Json json_or_null(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

}  // namespace q47::cli
