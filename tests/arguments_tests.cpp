// Command lines as GNU tools have them: long and short options, values in
// every spelling, bundled flags, and what is refused.
#include "platform/arguments.h"

#include <gtest/gtest.h>

#include <array>

namespace {

// Parses argument lists against a small option table and flattens each outcome, options and words
// or a refusal, into one string, so that a single comparison checks names, values and order
// together. The table mixes options that take no value with a directory and a text option, and one
// has no short spelling. The last test passes the parsed options on to the check of the waiting
// time.
constexpr std::array<platform::KnownOption, 5> known { {
    { .long_name = "quiet", .short_name = 'q' },
    { .long_name = "directory", .short_name = 'C', .kind = platform::ValueKind::directory },
    { .long_name = "help", .short_name = 'h' },
    { .long_name = "version", .short_name = 'V' },
    { .long_name = "wait", .kind = platform::ValueKind::text },
} };

// The options as "name=value" in order, then the words after a "|".
std::string parsed(std::vector<std::string_view> given)
{
    auto result = platform::parse_arguments(given, known);
    if (!result)
        return "refused: " + result.reason();
    std::string shown;
    const platform::Arguments& arguments = result.value();
    // Each option ends in a blank and one without a value keeps its "=", so "-hV" shows as "help=
    // version= |".
    for (const platform::GivenOption& option : arguments.options)
        shown += std::string(option.name) + "=" + option.value + " ";
    shown += "|";
    for (const std::string& word : arguments.words)
        shown += " " + word;
    return shown;
}

TEST(ParseArguments, EverySpelling)
{
    struct Case {
        std::vector<std::string_view> given;
        std::string expected;
    };
    // In "-qCboard" q takes no value, so C follows in the same bundle and takes the rest, "board",
    // as its value; in "-qC" nothing is left and no word follows, hence the refusal.
    const Case cases[] = {
        { { "--quiet", "--wait", "5", "--wait=6" }, "quiet= wait=5 wait=6 |" },
        { { "-hV" }, "help= version= |" },
        { { "-qC", "board" }, "quiet= directory=board |" },
        { { "-qCboard", "word" }, "quiet= directory=board | word" },
        { { "-C", "a", "-C", "b" }, "directory=a directory=b |" },
        { { "--", "--quiet", "-" }, "| --quiet -" },
        { { "-", "x" }, "| - x" },
        { { "-qx" }, "refused: unknown option '-x'" },
        { { "--quit" }, "refused: unknown option '--quit'; did you mean --quiet?" },
        { { "--wiat=3" }, "refused: unknown option '--wiat'; did you mean --wait?" },
        { { "--quietly" }, "refused: unknown option '--quietly'" },
        { { "-wait" }, "refused: unknown option '-wait'; did you mean --wait?" },
        { { "-directory=x" }, "refused: unknown option '-directory=x'; did you mean --directory?" },
        { { "--quiet=yes" }, "refused: option '--quiet' takes no value" },
        { { "-qC" }, "refused: option '-C' needs a value" },
        { { "--wait" }, "refused: option '--wait' needs a value" },
    };
    // The first word labels a failure, so every case needs at least one word.
    for (const Case& c : cases)
        EXPECT_EQ(parsed(c.given), c.expected) << c.given.front();
}

TEST(ParseArguments, WaitIsAWholeNumberOfSeconds)
{
    // An empty second string marks a refused value: 3600 is the largest accepted, 3601 is not.
    for (const auto& [given, expected] : std::vector<std::pair<std::string, std::string>> {
             { "0", "0" }, { "3600", "3600" }, { "3601", "" }, { "-1", "" }, { "1.5", "" }, { "", "" }, { "9x", "" } }) {
        // Parsing has to succeed even for "-1" and the empty string, as the refusal is expected
        // from wait_given.
        auto result = platform::parse_arguments(std::vector<std::string_view> { "--wait", given }, known);
        auto waited = platform::wait_given(result.value());
        // std::stoi throws on an empty string, so refused values branch off first.
        if (expected.empty())
            EXPECT_FALSE(waited.ok()) << given;
        else
            EXPECT_EQ(waited.value().count(), std::stoi(expected)) << given;
    }
}

} // namespace
