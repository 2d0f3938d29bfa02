// Reading the command line's numbers and KEY=TEXT assignments. Header-only (on the core libraries)
// so the test binary and the fuzz target can check the rules without linking the CLI program.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "link/number_text.h"
#include "settings/settings_map.h"

namespace q47::cli {

inline constexpr unsigned MAX_ADDRESS = 65535;
inline constexpr unsigned MAX_VALUE = 255;

// The reason a number argument was refused, for the usage error (which names the argument before
// it); empty when the number is accepted.
inline std::string number_problem(std::string_view text, unsigned max) {
    if (parse_number(text, max)) return {};
    return "must be a number from 0 to " + std::to_string(max) + " (decimal or 0x-hex), not '" +
           std::string(text) + "'";
}

// A compass address or a byte value: a number by parse_number's rules (decimal or 0x-hex).
inline std::optional<std::uint16_t> parse_address(std::string_view text) {
    auto n = parse_number(text, MAX_ADDRESS);
    if (!n) return std::nullopt;
    return static_cast<std::uint16_t>(*n);
}

inline std::optional<std::uint8_t> parse_value(std::string_view text) {
    auto n = parse_number(text, MAX_VALUE);
    if (!n) return std::nullopt;
    return static_cast<std::uint8_t>(*n);
}

struct Assignment {
    std::string key;
    std::string text;
};

// Splits "KEY=TEXT" at its first '=' and checks the key and, for a key with fixed choices, the
// text. Returns the assignment, or the reason it was refused as `second`.
inline std::pair<std::optional<Assignment>, std::string> parse_assignment(const std::string& arg) {
    auto eq = arg.find('=');
    if (eq == std::string::npos) return {std::nullopt, "expected KEY=TEXT, got '" + arg + "'"};
    Assignment a{arg.substr(0, eq), arg.substr(eq + 1)};
    if (auto problem = setting_key_problem(a.key); !problem.empty()) return {std::nullopt, problem};
    if (auto problem = offered_text_problem(a.key, a.text); !problem.empty())
        return {std::nullopt, problem};
    return {a, {}};
}

// Checks every assignment and that no key is given twice; the first problem is returned.
inline std::pair<std::vector<Assignment>, std::string> parse_assignments(
    const std::vector<std::string>& args) {
    std::vector<Assignment> out;
    for (const auto& arg : args) {
        auto [a, problem] = parse_assignment(arg);
        if (!a) return {{}, problem};
        for (const auto& seen : out)
            if (seen.key == a->key) return {{}, "setting '" + a->key + "' is given twice"};
        out.push_back(*a);
    }
    return {out, {}};
}

}  // namespace q47::cli
