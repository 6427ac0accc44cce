// The question source read ahead through a large buffer takes the text
// exactly as the character-at-a-time reader does, also where a line end or
// a Ctrl-Z falls on the edge between two buffers.
#include "platform/dos_text.h"
#include "pollfiles/source_lexer.h"

#include <gtest/gtest.h>

#include <optional>

#include <sstream>
#include <string>
#include <vector>

namespace {

template <typename Reader>
std::string read_all(const std::string& bytes)
{
    std::istringstream in(bytes);
    Reader reader(in);
    std::string taken;
    for (int c = reader.get(); c != platform::DosText::end_of_text; c = reader.get())
        taken += static_cast<char>(c);
    return taken;
}

// The same text, taking every other line's rest at once where it can, as
// the compiler takes header lines.
std::string read_with_runs(const std::string& bytes)
{
    std::istringstream in(bytes);
    pollfiles::SourceText reader(in);
    std::string taken;
    bool run = false;
    for (int c = reader.get(); c != platform::DosText::end_of_text; c = reader.get()) {
        taken += static_cast<char>(c);
        if (c != '\n')
            continue;
        run = !run;
        if (std::optional<std::string_view> rest = run ? reader.rest_of_line() : std::nullopt)
            taken += std::string(*rest) + "\n";
    }
    return taken;
}

TEST(SourceText, TakesWhatTheCharacterReaderTakes)
{
    const std::size_t edge = 64 * 1024;
    const std::string filler(edge - 1, 'a');
    const std::vector<std::string> cases {
        "",
        "#1 Age\r\nHow old?\r\n",
        "lone\rcarriage\r\r\nreturns\r",
        std::string("zero\0byte\n", 10),
        filler + "\r\n" + "after the edge\r\n",  // CR ends one buffer, LF starts the next
        filler + "\r" + "x",                      // a lone CR on the edge
        filler + "\r",                            // a CR that ends the file on the edge
        filler + "\x1A" + "never read",           // Ctrl-Z on the edge
        filler + "a" + "\x1A" + "never read",     // Ctrl-Z first in the next buffer
        "text\x1A\r\nafter",
        std::string(3 * edge + 5, '\r') + "\n",
        "a\nb\r\r\nc\n\x1A\nd\n",
        "a\n" + filler.substr(2) + "\r\nx\n",  // a run whose CR LF straddles the edge
        "a\nb\x1A" "c\nd",
        "a\n\n\r\n\n",
    };
    for (const std::string& bytes : cases) {
        EXPECT_EQ(read_all<pollfiles::SourceText>(bytes), read_all<platform::DosText>(bytes))
            << "input of " << bytes.size() << " bytes";
        EXPECT_EQ(read_with_runs(bytes), read_all<platform::DosText>(bytes)) << "input of " << bytes.size() << " bytes";
    }
    EXPECT_EQ(read_all<pollfiles::SourceText>(filler + "\r\nb"), filler + "\nb");
}

} // namespace

namespace {

std::string described(const pollfiles::HeaderLine& header)
{
    return std::to_string(header.number) + "|" + header.label + "|" + header.title + "|"
        + std::to_string(header.label_length) + "|" + std::to_string(header.title_length) + "|"
        + (header.holds_zero_byte ? "zero" : "") + "|" + header.first_field;
}

// A header line taken as one run gives what it gives taken a character at
// a time: on lines made of the characters that matter to it.
TEST(HeaderScanner, TakesARunAsItTakesEachCharacter)
{
    const std::string alphabet = std::string(" ,+-0123456789.xaZ\t\r", 20) + std::string(1, '\0');
    std::uint32_t state = 12345;
    for (int round = 0; round < 20000; ++round) {
        std::string line;
        const std::size_t length = (state >> 8) % 60;
        for (std::size_t i = 0; i < length; ++i) {
            state = state * 1103515245u + 12345u;
            line += alphabet[(state >> 16) % alphabet.size()];
        }
        state = state * 1103515245u + 12345u;
        pollfiles::HeaderScanner by_character;
        for (char c : line)
            by_character.take(c);
        pollfiles::HeaderScanner by_run;
        by_run.take(std::string_view(line));
        ASSERT_EQ(described(by_run.header()), described(by_character.header())) << line;
    }
}

} // namespace

namespace {

// The character reader itself: CR LF or LF one line end, a lone CR an
// ordinary character, Ctrl-Z the end of the text.
TEST(DosText, LineEndsAndCtrlZ)
{
    const std::pair<std::string, std::string> cases[] = {
        { "a\r\nb", "a\nb" }, { "a\nb", "a\nb" }, { "a\rb", "a\rb" }, { "a\r\r\nb", "a\r\nb" },
        { "a\x1A\r\nb", "a" }, { "\x1A", "" }, { "a\r", "a\r" }, { std::string("a\0b", 3), std::string("a\0b", 3) },
        { "\n\r\n", "\n\n" },
    };
    for (const auto& [bytes, taken] : cases)
        EXPECT_EQ(read_all<platform::DosText>(bytes), taken);
}

} // namespace
