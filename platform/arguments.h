// Command lines as GNU tools have them: long options spelled in full
// (`--name`, `--name VALUE` or `--name=VALUE`), short ones (`-x`, `-x VALUE`
// or `-xVALUE`, and flags bundled, `-hV`, `-qC DIR`), `--` ending the
// options, and every other argument (`-` among them) a word.
// An option that the program does not know ends the run before anything
// is read or written.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {

struct KnownOption {
    std::string_view long_name;  // without its dashes
    char short_name = '\0';      // '\0' when it has none
    bool takes_value = false;
};

struct GivenOption {
    std::string_view name;  // the long name
    std::string value;
};

struct Arguments {
    std::vector<GivenOption> options;  // in the order given
    std::vector<std::string> words;

    [[nodiscard]] bool has(std::string_view name) const;
    // Whether every option given is `name` (and at least one was).
    [[nodiscard]] bool has_only(std::string_view name) const;
    // Every value given to `name`, in order.
    [[nodiscard]] std::vector<std::string> values(std::string_view name) const;
    // The last value given to `name`.
    [[nodiscard]] std::optional<std::string> value(std::string_view name) const;
};

// The time given with --wait SECONDS (a whole number from 0 to 3600), zero
// when none was given, or why the value is refused.
std::variant<std::chrono::seconds, std::string> wait_given(const Arguments& arguments);

// The arguments taken apart by `known_options`, or what is wrong with them (for
// instance "unknown option '--dry-ru'").
std::variant<Arguments, std::string> parse_arguments(std::span<const std::string_view> arguments,
    std::span<const KnownOption> known_options);

} // namespace platform
