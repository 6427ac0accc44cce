// Command lines as GNU tools have them: long options spelled in full
// (`--name`, `--name VALUE` or `--name=VALUE`), short ones (`-x`, `-x VALUE`
// or `-xVALUE`, and flags bundled, `-hV`, `-qC DIR`), `--` ending the
// options, and every other argument (`-` among them) a word.
// An option that the program does not know ends the run before anything
// is read or written.
#pragma once

#include "platform/result.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// What an option's value is, for a shell that completes it.
enum class ValueKind : std::uint8_t { none, text, file, directory };

// An option, declared once: the parser, --help, the refusal of an option
// given to the wrong command, the shell completions and the tests' tables
// all read the same declaration.
struct KnownOption {
    std::string_view long_name;       // without its dashes
    char short_name = '\0';           // '\0' when it has none
    ValueKind kind = ValueKind::none; // none: a flag
    std::string_view choices = {};    // the values there are, blank-separated, where they are a fixed set
    std::string_view help = {};       // its lines in --help, as they stand
    std::string_view commands = {};   // the commands that take it, blank-separated; empty: every form
    bool job = false;                 // it names a job: a first word spelled so is refused, not ignored

    [[nodiscard]] constexpr bool takes_value() const { return kind != ValueKind::none; }
};

// -h/--help, -V/--version and -C DIR/--directory DIR, which every program
// has.
std::span<const KnownOption> standard_options();

// The --help lines of the standard options, their texts starting at
// `column`.
std::string standard_options_help(std::size_t column);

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

// For a program of commands: the refusal of the first option given that
// `command` does not take, naming it with the options declared next to it
// for the same commands ("--csv, --questions and --all are options of
// report"), or nothing.
std::optional<std::string> misplaced_option(const Arguments& arguments, std::string_view command,
    std::span<const KnownOption> known_options);

// The time given with --wait SECONDS (a whole number from 0 to 3600), zero
// when none was given, or why the value is refused.
Parsed<std::chrono::seconds> wait_given(const Arguments& arguments);

// The arguments taken apart by `known_options`, or what is wrong with them (for
// instance "unknown option '--dry-ru'").
Parsed<Arguments> parse_arguments(std::span<const std::string_view> arguments,
    std::span<const KnownOption> known_options);

// "; did you mean WORD?" (WORD with `prefix` before it) where `given` is one
// edit (a letter changed, added or left out, or two neighbours swapped)
// from one of `words`; nothing otherwise. Unknown options and commands
// are refused with it.
std::string nearest_word(std::string_view given, std::span<const std::string_view> words,
    std::string_view prefix = {});

} // namespace platform
