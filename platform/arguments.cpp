#include "platform/arguments.h"

#include "platform/console.h"

#include <algorithm>
#include <charconv>

namespace platform {

namespace {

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

} // namespace

bool Arguments::has(std::string_view name) const
{
    return std::any_of(options.begin(), options.end(), [&](const GivenOption& option) { return option.name == name; });
}

bool Arguments::has_only(std::string_view name) const
{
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

std::optional<std::string> Arguments::value(std::string_view name) const
{
    std::vector<std::string> found = values(name);
    if (found.empty())
        return std::nullopt;
    return found.back();
}

std::variant<Arguments, std::string> parse_arguments(std::span<const std::string_view> arguments,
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
                value = std::string(name.substr(equals + 1));
                name = name.substr(0, equals);
            }
            known = find_long(known_options, name);
            shown = "--" + std::string(name);
            if (known == nullptr)
                return "unknown option " + quoted_argument(argument.substr(0, equals == std::string_view::npos
                                                                         ? argument.size()
                                                                         : equals + 2));
            if (value && !known->takes_value)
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
                    std::string refusal = "unknown option ";
                    refusal += quoted_argument(shown);
                    return refusal;
                }
                if (known->takes_value || letter + 1 == argument.size())
                    break;
                parsed.options.push_back({ known->long_name, "" });
            }
            if (letter + 1 < argument.size())
                value = std::string(argument.substr(letter + 1));
        }
        if (known->takes_value && !value) {
            if (at + 1 == arguments.size())
                return "option " + quoted_argument(shown) + " needs a value";
            value = std::string(arguments[++at]);
        }
        parsed.options.push_back({ known->long_name, value.value_or("") });
    }
    return parsed;
}

std::variant<std::chrono::seconds, std::string> wait_given(const Arguments& arguments)
{
    std::optional<std::string> text = arguments.value("wait");
    if (!text)
        return std::chrono::seconds(0);
    int seconds = -1;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), seconds);
    if (text->empty() || error != std::errc() || end != text->data() + text->size() || seconds < 0 || seconds > 3600)
        return "--wait " + quoted_argument(*text) + ": give a whole number of seconds from 0 to 3600";
    return std::chrono::seconds(seconds);
}

} // namespace platform
