/*
 * Turns the words of a command line into options and plain words, and answers questions about the
 * result. parse_arguments matches each argument against the declarations it is handed and stops at
 * the first one it cannot accept, returning the text of the refusal instead of a result. It
 * doesn't check which command an option belongs to; misplaced_option does that afterwards, on the
 * parsed result. Options are recorded under their long names whichever way they were spelled, so
 * has, has_only, values, value and wait_given look them up by long name alone.
 */
#include "platform/arguments.h"

#include "platform/quoting.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

namespace platform {

namespace {

// The pointer returned leads into the caller's span, so it is good only as long as the
// declarations are. Null means that no option has the name.
const KnownOption* find_long(std::span<const KnownOption> known_options, std::string_view name)
{
    auto found = std::find_if(known_options.begin(), known_options.end(), [&](const KnownOption& known) { return known.long_name == name; });
    return found == known_options.end() ? nullptr : &*found;
}

const KnownOption* find_short(std::span<const KnownOption> known_options, char name)
{
    auto found = std::find_if(known_options.begin(), known_options.end(), [&](const KnownOption& known) { return known.short_name == name; });
    return found == known_options.end() ? nullptr : &*found;
}

constexpr std::array<KnownOption, 3> every_program_options { {
    { .long_name = "help", .short_name = 'h' },
    { .long_name = "version", .short_name = 'V' },
    { .long_name = "directory", .short_name = 'C', .kind = ValueKind::directory },
} };

// Compares whole words of the blank-separated list, so that "report" is not found in a list that
// holds only "reports".
bool takes_command(const KnownOption& option, std::string_view command)
{
    std::string_view commands = option.commands;
    while (!commands.empty()) {
        // Without a further blank, find gives npos; the minimum makes the last word end at the end
        // of the text, and below keeps remove_prefix within it.
        const std::size_t blank = std::min(commands.find(' '), commands.size());
        if (commands.substr(0, blank) == command)
            return true;
        commands.remove_prefix(std::min(blank + 1, commands.size()));
    }
    // The loop has used up its own view, so the declaration is asked again: an empty list means
    // every command, a list without a match means refusal.
    return option.commands.empty();
}

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& names)
{
    std::string text;
    for (std::size_t at = 0; at < names.size(); ++at) {
        if (at > 0)
            text += at + 1 == names.size() ? " and " : ", ";
        text += names[at];
    }
    return text;
}

std::vector<std::string> blank_separated(std::string_view text)
{
    std::vector<std::string> words;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t blank = std::min(text.find(' ', at), text.size());
        words.emplace_back(text.substr(at, blank - at));
        // After the last word this lies one past the end, which ends the loop.
        at = blank + 1;
    }
    return words;
}

} // namespace

// Declaration order matters here: only neighbours with the same command list form a group, and the
// message names the whole group, including options that were not given. The same list declared
// again further down makes a group of its own.
std::optional<std::string> misplaced_option(const Arguments& arguments, std::string_view command,
    std::span<const KnownOption> known_options)
{
    for (std::size_t first = 0; first < known_options.size();) {
        std::size_t end = first + 1;
        while (end < known_options.size() && known_options[end].commands == known_options[first].commands)
            ++end;
        const std::span<const KnownOption> group = known_options.subspan(first, end - first);
        // The first option can speak for the group because all share one command list. Options
        // with an empty list are taken everywhere and so are never refused.
        const bool refused = !takes_command(group.front(), command)
            && std::any_of(group.begin(), group.end(), [&](const KnownOption& option) { return arguments.has(option.long_name); });
        if (refused) {
            std::vector<std::string> names(group.size());
            std::transform(group.begin(), group.end(), names.begin(),
                [](const KnownOption& option) { return "--" + std::string(option.long_name); });
            return listed(names) + (names.size() == 1 ? " is an option of " : " are options of ")
                + listed(blank_separated(group.front().commands));
        }
        first = end;
    }
    return std::nullopt;
}

std::span<const KnownOption> standard_options()
{
    return every_program_options;
}

std::string standard_options_help(std::size_t column)
{
    const std::string indent(column, ' ');
    // An option and its text, two blanks apart at least, as help2man reads them.
    const auto line = [&column](std::string_view flags, std::string_view text) {
        // "  -V, --version" is 15 characters: column 20 gives 5 blanks, while column 16 would
        // leave only one, so two are written and the text starts a column late.
        return std::string(flags) + std::string(column > flags.size() + 1 ? column - flags.size() : 2, ' ')
            + std::string(text) + '\n';
    };
    return "  -C DIR, --directory DIR\n" + indent + "work in DIR; a second -C is taken from the first\n"
        + line("  -h, --help", "this text") + line("  -V, --version", "the version");
}

bool Arguments::has(std::string_view name) const
{
    return std::any_of(options.begin(), options.end(), [&](const GivenOption& option) { return option.name == name; });
}

bool Arguments::has_only(std::string_view name) const
{
    // all_of is true of an empty list, hence the separate test that an option was given.
    return !options.empty()
        && std::all_of(options.begin(), options.end(), [&](const GivenOption& option) { return option.name == name; });
}

std::vector<std::string> Arguments::values(std::string_view name) const
{
    std::vector<std::string> found;
    for (const GivenOption& option : options) {
        if (option.name == name)
            found.push_back(option.value);
    }
    return found;
}

// A flag that was given yields an empty string, not nullopt, which is kept for an option that is
// absent.
std::optional<std::string> Arguments::value(std::string_view name) const
{
    std::vector<std::string> found = values(name);
    if (found.empty())
        return std::nullopt;
    return found.back();
}

namespace {

// Whether `a` is one letter's change, swap, insertion or removal from `b`.
bool one_edit_apart(std::string_view a, std::string_view b)
{
    if (a == b)
        return false;
    if (a.size() == b.size()) {
        std::vector<std::size_t> differing;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (a[i] != b[i])
                differing.push_back(i);
        }
        // "hlep" and "help" differ at 1 and 2, and each holds the other's letter there: a swap,
        // though two letters differ.
        const bool swap = differing.size() == 2 && differing[1] == differing[0] + 1 && a[differing[0]] == b[differing[1]]
            && a[differing[1]] == b[differing[0]];
        return swap || differing.size() == 1;
    }
    // One is added to either side rather than subtracting the sizes, which are unsigned and would
    // wrap.
    if (a.size() + 1 != b.size() && b.size() + 1 != a.size())
        return false;
    const std::string_view longer = a.size() > b.size() ? a : b;
    const std::string_view shorter = a.size() > b.size() ? b : a;
    std::size_t i = 0;
    while (i < shorter.size() && shorter[i] == longer[i])
        ++i;
    // Past the common beginning, the longer word drops one letter and the rests must agree: for
    // "dry-ru" and "dry-run" both rests are empty. The index is at most the shorter size, so both
    // substr calls stay in range.
    return shorter.substr(i) == longer.substr(i + 1);
}

// The long names of the known options.
std::vector<std::string_view> long_names(std::span<const KnownOption> known_options)
{
    std::vector<std::string_view> names(known_options.size());
    std::transform(known_options.begin(), known_options.end(), names.begin(),
        [](const KnownOption& option) { return option.long_name; });
    return names;
}

} // namespace

// The first match in the order of `words` wins. Having no match gives an empty string, so callers
// can append the result unconditionally.
std::string nearest_word(std::string_view given, std::span<const std::string_view> words, std::string_view prefix)
{
    const auto near = std::find_if(words.begin(), words.end(), [given](std::string_view word) {
        return one_edit_apart(given, word);
    });
    if (near == words.end())
        return {};
    return "; did you mean " + std::string(prefix) + std::string(*near) + "?";
}

// The recorded option names are views of the declarations' text, which must outlive the result;
// values and words are copied.
Parsed<Arguments> parse_arguments(std::span<const std::string_view> arguments,
    std::span<const KnownOption> known_options)
{
    Arguments parsed;
    bool options_ended = false;
    for (std::size_t at = 0; at < arguments.size(); ++at) {
        std::string_view argument = arguments[at];
        // A lone "-" is a word: standard input, where a program takes it.
        if (options_ended || argument.size() < 2 || argument[0] != '-') {
            parsed.words.emplace_back(argument);
            continue;
        }
        // Only the first "--" is dropped; a later one is caught by the test above and kept as a
        // word.
        if (argument == "--") {
            options_ended = true;
            continue;
        }
        const KnownOption* known = nullptr;
        std::optional<std::string> value;
        std::string shown;
        if (argument[1] == '-') {
            std::string_view name = argument.substr(2);
            std::size_t equals = name.find('=');
            if (equals != std::string_view::npos) {
                // "--name=" gives an empty value, which still counts as given: the next argument
                // is not taken for it, and a flag refuses it.
                value = std::string(name.substr(equals + 1));
                name = name.substr(0, equals);
            }
            known = find_long(known_options, name);
            shown = "--" + std::string(name);
            // `equals` counts from after the two dashes, so adding 2 cuts "--dry-ru=1" to
            // "--dry-ru", leaving the value out of the message.
            if (known == nullptr)
                return "unknown option "
                    + quoted_argument(argument.substr(0, equals == std::string_view::npos ? argument.size() : equals + 2))
                    + nearest_word(name, long_names(known_options), "--");
            if (value && !known->takes_value())
                return "option " + quoted_argument(shown) + " takes no value";
        } else {
            // Flags may be bundled (-hV, -qC DIR): each letter is an option
            // until one that takes a value, which takes the rest.
            std::size_t letter = 1;
            for (;; ++letter) {
                known = find_short(known_options, argument[letter]);
                shown.assign(1, '-');
                shown += argument[letter];
                if (known == nullptr) {
                    // A long option written with one dash (-source) is
                    // named whole, and so is its likely meaning.
                    const std::string_view word = argument.substr(1, argument.find('=') - 1);
                    // For "-source=quest" the "=" is at 7, so 6 letters are taken: "source".
                    // Without "=", the count is huge and substr stops at the end. Only a failure
                    // at the first letter can mean a long option written with one dash.
                    const KnownOption* meant = letter == 1 ? find_long(known_options, word) : nullptr;
                    if (meant != nullptr)
                        return "unknown option " + quoted_argument(argument) + "; did you mean --"
                            + std::string(meant->long_name) + "?";
                    return "unknown option " + quoted_argument(shown);
                }
                // The last letter is left to the push at the end of the outer loop; the flags
                // before it are recorded here. In "-hV", h is pushed inside this loop and V after
                // it.
                if (known->takes_value() || letter + 1 == argument.size())
                    break;
                parsed.options.push_back({ known->long_name, "" });
            }
            if (letter + 1 < argument.size())
                value = std::string(argument.substr(letter + 1));
        }
        // The next argument is taken whatever it looks like, even "--" or another option, and the
        // advanced index keeps it from being read again.
        if (known->takes_value() && !value) {
            if (at + 1 == arguments.size())
                return "option " + quoted_argument(shown) + " needs a value";
            value = std::string(arguments[++at]);
        }
        parsed.options.push_back({ known->long_name, value.value_or("") });
    }
    return parsed;
}

Parsed<std::chrono::seconds> wait_given(const Arguments& arguments)
{
    std::optional<std::string> text = arguments.value("wait");
    if (!text)
        return std::chrono::seconds(0);
    int seconds = -1;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), seconds);
    // Each test catches something else: "5s" stops before the end, "+5" is not read by from_chars,
    // a number too large for int sets the error, and "-1" or "3601" is read but out of range.
    if (text->empty() || error != std::errc() || end != text->data() + text->size() || seconds < 0 || seconds > 3600)
        return "--wait " + quoted_argument(*text) + ": give a whole number of seconds from 0 to 3600";
    return std::chrono::seconds(seconds);
}

} // namespace platform
