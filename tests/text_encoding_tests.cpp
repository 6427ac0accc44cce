// Board texts decoded to UTF-8 by the programs' own tables, the same on
// every system, and UTF-8 made safe for a terminal.
#include "platform/text_encoding.h"

#include <gtest/gtest.h>

namespace {

using platform::Encoding;
using platform::to_utf8;

const std::string fffd = "\xEF\xBF\xBD";

std::string times(const std::string& text, int count)
{
    std::string result;
    for (int i = 0; i < count; ++i)
        result += text;
    return result;
}

// What is no well-formed UTF-8 becomes one U+FFFD for each maximal
// subpart; what is well-formed stays as it is.
TEST(Utf8Decoding, InvalidSequencesBecomeOneReplacementEach)
{
    struct Case {
        const char* name;
        std::string input;
        std::string output;
    };
    const Case cases[] = {
        { "ASCII", "Age 18", "Age 18" },
        { "two, three and four bytes", "\xC3\xB6 \xE2\x82\xAC \xF0\x9F\x98\x80", "\xC3\xB6 \xE2\x82\xAC \xF0\x9F\x98\x80" },
        { "the highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF" },
        { "above U+10FFFF", "\xF4\x90\x80\x80", times(fffd, 4) },
        { "a lead byte no sequence has", "\xF5\x80", times(fffd, 2) },
        { "an overlong form", "\xC0\xAF", times(fffd, 2) },
        { "an overlong three-byte form", "\xE0\x80\xAF", times(fffd, 3) },
        { "a surrogate", "\xED\xA0\x80", times(fffd, 3) },
        { "a five-byte form", "\xF8\x88\x80\x80\x80", times(fffd, 5) },
        { "a six-byte form", "\xFC\x84\x80\x80\x80\x80", times(fffd, 6) },
        { "a lone continuation byte", "a\x80z", "a" + fffd + "z" },
        { "cut short at the end", "x\xE2\x82", "x" + fffd },
        { "cut short before ASCII", "\xF0\x9F\x98!", fffd + "!" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(to_utf8(c.input, Encoding::utf8), c.output) << c.name;
}

// A text that ends inside a sequence is decoded to its own end, never past
// it: here the byte after it would complete the sequence.
TEST(Utf8Decoding, ATextEndingInsideASequenceStopsAtItsEnd)
{
    const std::string bytes = "x\xE2\x82\xAC";
    EXPECT_EQ(to_utf8(std::string_view(bytes).substr(0, 3), Encoding::utf8), "x" + fffd);
    EXPECT_EQ(to_utf8(std::string_view(bytes).substr(0, 2), Encoding::utf8), "x" + fffd);
}

TEST(CodePages, UpperHalvesAsUnicode)
{
    EXPECT_EQ(to_utf8("H\x94he \x9B \xB0\xFE\xFF", Encoding::cp437), "H\xC3\xB6he \xC2\xA2 \xE2\x96\x91\xE2\x96\xA0\xC2\xA0");
    EXPECT_EQ(to_utf8("H\xF6he \x9B", Encoding::latin1), "H\xC3\xB6he \xC2\x9B");
    for (int byte = 0x80; byte < 0x100; ++byte) {
        const std::string one(1, static_cast<char>(byte));
        EXPECT_EQ(to_utf8(to_utf8(one, Encoding::cp437), Encoding::utf8), to_utf8(one, Encoding::cp437)) << byte;
    }
}

// What a terminal would act on is written out; every other character is
// shown as it is.
TEST(TerminalText, ControlsAreWrittenOut)
{
    struct Case {
        std::string input;
        std::string shown;
    };
    const Case cases[] = {
        { "H\xC3\xB6he", "H\xC3\xB6he" },
        { "tab\there", "'tab\\x09here'" },
        { "esc\x1B[2J", "'esc\\x1b[2J'" },
        { "del\x7F", "'del\\x7f'" },
        { "csi \xC2\x9B" "2J", "'csi \\u{9B}2J'" },
        { "\xC2\x80 and \xC2\x9F", "'\\u{80} and \\u{9F}'" },
        { "right-to-left \xE2\x80\xAE" "gnp.exe", "'right-to-left \\u{202E}gnp.exe'" },
        { "\xD8\x9C\xE2\x80\x8E\xE2\x80\x8F\xE2\x80\xAA\xE2\x81\xA6\xE2\x81\xA9", "'\\u{61C}\\u{200E}\\u{200F}\\u{202A}\\u{2066}\\u{2069}'" },
        { "no-break\xC2\xA0space", "no-break\xC2\xA0space" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::shown_on_terminal(c.input), c.shown) << c.input;
}

} // namespace
