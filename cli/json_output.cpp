// The JSON output of the CLI's commands.
#include "cli/json_output.h"

#include "link/utf8.h"

namespace q47::cli {

namespace {

void make_strings_printable(Json& node) {
    if (node.is_string()) {
        node = printable_text(node.get_ref<const std::string&>());
    } else if (node.is_structured()) {
        for (auto& child : node) make_strings_printable(child);
    }
}

}  // namespace

std::string json_text(const Json& document) {
    Json printable = document;
    make_strings_printable(printable);
    // Non-ASCII characters stay UTF-8, as in the text output; after make_strings_printable no
    // string holds a byte that starts no character, so the replace handler is never needed.
    return printable.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

Outcome json_outcome(int exit_code, const Json& document, std::string stderr_text) {
    return Outcome(exit_code, json_text(document), std::move(stderr_text));
}

}  // namespace q47::cli
