// The poll's file formats as pollfiles has them: header lines taken apart,
// the one compiler on the worked example, its cuts, splits and refusals, a
// text area filled exactly, and a record's answers cleared.
#include "board_fixtures.h"

#include "pollfiles/question_compiler.h"
#include "pollfiles/response_file.h"
#include "pollfiles/source_lexer.h"
#include "pollfiles/stored_texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

using namespace pollfiles;
using test_support::padded;

namespace {

// What one call of compile() gives. A test asks for the verdict first, with an ASSERT that ends
// the test on a refusal, and then picks entries out of the bytes with the helpers below.
struct Compiled {
    CompileResult result;
    std::string bytes;  // the whole pollques.dat when compiled
};

// Runs the compiler on a string in memory, with a listener that stops at the first error. The
// contents are taken whatever the result was, so the bytes mean something to a test once it has
// seen CompileResult::compiled. They are copied by iterators, which keeps the zero bytes.
Compiled compile(const std::string& source)
{
    std::istringstream in(source);
    auto file = std::make_unique<QuestionFile>();
    StopAtFirstError listener;
    CompileResult result = compile_questions(in, *file, listener).result;
    std::vector<std::uint8_t> bytes = file->contents();
    return { result, std::string(bytes.begin(), bytes.end()) };
}

// Reads four bytes, lowest first, by starting at the highest and shifting: C0 03 00 00 gives 0, 0,
// 3 and then 3 * 256 + 192 = 960. at() throws on a file that is too short instead of reading past
// its end.
std::uint32_t u32_at(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    // Without the cast to an unsigned byte, 0xC0 would be negative where char is signed, and its
    // sign bits would overwrite the bytes already gathered.
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<std::uint8_t>(bytes.at(at + static_cast<std::size_t>(i)));
    return value;
}

// Low byte first as well: 25 00 is 37.
std::uint16_t u16_at(const std::string& bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes.at(at))
        | static_cast<std::uint8_t>(bytes.at(at + 1)) << 8);
}

// The file opens with 20 entries of 48 bytes, 960 in all, and the texts follow. Questions count
// from 1, so question 2 starts at byte 48. Within an entry the offset takes bytes 0 to 3, the
// length 4 and 5, the title 6 to 35 and the label 36 to 47.
std::string entry(const std::string& bytes, int question) { return bytes.substr(48 * (question - 1), 48); }
std::uint32_t offset_of(const std::string& bytes, int question) { return u32_at(bytes, 48 * (question - 1)); }
std::uint16_t length_of(const std::string& bytes, int question) { return u16_at(bytes, 48 * (question - 1) + 4); }
std::string title_field(const std::string& bytes, int question) { return entry(bytes, question).substr(6, 30); }
std::string label_field(const std::string& bytes, int question) { return entry(bytes, question).substr(36, 12); }

} // namespace

TEST(HeaderLine, TakenApartAsDocumented)
{
    struct Case {
        std::string line;
        std::int16_t number;
        std::string label;
        std::string title;
    };
    // Number and label are found separately. In "# 3 Age How old" the number is read past the
    // blank, but that same blank already ends the number's field, so "3" is also the label. A tab
    // does not end the field: in "#3\tAge Years" it takes "Age" with it, and the label is "Years".
    const Case cases[] = {
        { "#2 Colour", 2, "Colour", "" },
        { "#2 Colour Favourite colour", 2, "Colour", "Favourite colour" },
        { "#3,Age,Years", 3, "Age,Years", "" },
        { "#3 , Age Years", 3, "Age", "Years" },
        { "#3x Age", 3, "Age", "" },
        { "#03 Age", 3, "Age", "" },
        { "# 3 Age How old", 3, "3", "Age How old" },
        { "#3\tAge Years", 3, "Years", "" },
        { "#3 Age  Two blanks", 3, "Age", " Two blanks" },
        { "#3 ABCDEFGHIJKLMNO Years", 3, "ABCDEFGHIJ", "Years" },
        { "#3 Age " + std::string(40, 'T'), 3, "Age", std::string(28, 'T') },
        { "#3 Age ", 3, "Age", "" },
        { "#3 ", 3, "", "" },
        { "#3,", 3, "", "" },
        { "#3 , ", 3, "", "" },
        { "#", 0, "", "" },
        { "#3", 3, "", "" },
        { "#A Age", 0, "Age", "" },
    };
    for (const Case& c : cases) {
        const ParsedHeaderLine header = parse_header_line(c.line);
        EXPECT_EQ(header.number, c.number) << c.line;
        EXPECT_EQ(header.label, c.label) << c.line;
        EXPECT_EQ(header.title, c.title) << c.line;
    }
    // The length is that of the label as written, 15 letters, though the label itself was cut to
    // 10; a caller can tell from it that something was lost.
    EXPECT_EQ(parse_header_line("#3 ABCDEFGHIJKLMNO Years").label_length, 15u);
}

TEST(CompileQuestions, WorkedExample)
{
    const std::string crlf = "Poll questions for the board\r\n#2 Colour Favourite colour\r\n"
                             "Which colour do you like best?\r\nRed\r\n\r\n#1 Age\r\nHow old are you?\r\n";
    const std::string lf = "Poll questions for the board\n#2 Colour Favourite colour\n"
                           "Which colour do you like best?\nRed\n\n#1 Age\nHow old are you?\n";
    // All three must give the same bytes: line ends are stored alike whichever way the source has
    // them, and what follows a Ctrl-Z is not read, so question 3 stays undefined.
    for (const std::string& source : { crlf, lf, crlf + "\x1A" "#3 Junk\r\n" }) {
        Compiled compiled = compile(source);
        ASSERT_EQ(compiled.result, CompileResult::compiled);
        const std::string& bytes = compiled.bytes;
        // The line before the first header is a note and adds nothing to the 55 bytes of text.
        ASSERT_EQ(bytes.size(), 960u + 55u);
        // Texts lie in the order of the source, not of the numbers, so question 2 comes first. Its
        // 37 bytes are 30 + 1 for the first line and its carriage return, 3 + 1 for "Red", 1 for
        // the empty line and 1 for the closing zero byte.
        EXPECT_EQ(offset_of(bytes, 2), 960u);
        EXPECT_EQ(length_of(bytes, 2), 37u);
        EXPECT_EQ(label_field(bytes, 2), padded("Colour", 12));
        EXPECT_EQ(title_field(bytes, 2), padded("Favourite colour", 30));
        // 960 + 37, right behind the text of question 2; the 18 bytes are 16 characters, a
        // carriage return and the zero byte.
        EXPECT_EQ(offset_of(bytes, 1), 997u);
        EXPECT_EQ(length_of(bytes, 1), 18u);
        EXPECT_EQ(label_field(bytes, 1), padded("Age", 12));
        EXPECT_EQ(title_field(bytes, 1), std::string(30, '\0'));
        // Entries 3 to 20, which no header defined, are zero throughout.
        EXPECT_EQ(bytes.substr(96, 960 - 96), std::string(960 - 96, '\0'));
        EXPECT_EQ(bytes.substr(960), std::string("Which colour do you like best?\rRed\r\r\0How old are you?\r\0", 55));
    }
}

// The second header takes over the entry, which then points at 960 + 3 = 963; the first text stays
// in the file with no entry leading to it.
TEST(CompileQuestions, RepeatedNumberKeepsBothTextsAndTheSecondEntry)
{
    Compiled compiled = compile("#1 Alpha\r\nx\r\n#1 B\r\ny\r\n");
    ASSERT_EQ(compiled.result, CompileResult::compiled);
    ASSERT_EQ(compiled.bytes.size(), 966u);
    EXPECT_EQ(compiled.bytes.substr(960), std::string("x\r\0y\r\0", 6));
    EXPECT_EQ(offset_of(compiled.bytes, 1), 963u);
    EXPECT_EQ(length_of(compiled.bytes, 1), 3u);
    // The shorter label is written with its zero byte over "Alpha", and the field is not cleared
    // first, so "pha" remains behind it. This residue is what history_of reads in the StoredTexts
    // tests.
    EXPECT_EQ(label_field(compiled.bytes, 1), std::string("B\0pha\0\0\0\0\0\0\0", 12));
}

TEST(CompileQuestions, CutsLabelsAndTitles)
{
    Compiled compiled = compile("#20 ABCDEFGHIJK " + std::string(40, 't') + "\r\n#3 ABCDEFGHIJKLMNO Years\r\n");
    ASSERT_EQ(compiled.result, CompileResult::compiled);
    EXPECT_EQ(label_field(compiled.bytes, 20), padded("ABCDEFGHIJ", 12));
    EXPECT_EQ(title_field(compiled.bytes, 20), padded(std::string(28, 't'), 30));
    EXPECT_EQ(label_field(compiled.bytes, 3), padded("ABCDEFGHIJ", 12));
    EXPECT_EQ(title_field(compiled.bytes, 3), padded("Years", 30));
    // A header with no lines under it still has a text: the closing zero byte alone.
    EXPECT_EQ(length_of(compiled.bytes, 20), 1u);
    EXPECT_EQ(length_of(compiled.bytes, 3), 1u);
}

// Lines of text are cut into pieces of at most 78 characters, each with its own carriage return:
// 200 becomes 78 + 78 + 44. The header is longer than that too, but what its title loses does not
// spill into the text. The last line gets its carriage return although the source ends without
// one.
TEST(CompileQuestions, LongLinesAreSplitAndNothingIsLost)
{
    const std::string body(200, 'b');
    Compiled compiled = compile("#1 Long " + std::string(100, 'T') + "\r\n" + body + "\r\n\r\nlast");
    ASSERT_EQ(compiled.result, CompileResult::compiled);
    EXPECT_EQ(compiled.bytes.substr(960),
        std::string(78, 'b') + "\r" + std::string(78, 'b') + "\r" + std::string(44, 'b') + "\r\rlast\r" + '\0');
    EXPECT_EQ(title_field(compiled.bytes, 1), padded(std::string(28, 'T'), 30));
    // 210 bytes: the 200 characters, a carriage return for each of the three pieces, one for the
    // empty line, "last" with its own, and the zero byte.
    EXPECT_EQ(length_of(compiled.bytes, 1), 200u + 3u + 1u + 5u + 1u);
}

TEST(CompileQuestions, Refusals)
{
    struct Case {
        std::string source;
        CompileResult result;
    };
    // The first fault in the source decides the result, as the two sources with both an overlong
    // text and a #0 show. A zero byte is refused in a header or a text but passes in the notes
    // before the first header. Strings that hold one are built with an explicit length, since a
    // plain literal would end there.
    const Case cases[] = {
        { "", CompileResult::no_questions },
        { "no header\r\n #1 Indented\r\n", CompileResult::no_questions },
        { "\x1A#1 Age\r\n", CompileResult::no_questions },
        { "#0 Age\r\n", CompileResult::improper_format },
        { "#21 Age\r\n", CompileResult::improper_format },
        { "#-3 Age\r\n", CompileResult::improper_format },
        { "#A Age\r\n", CompileResult::improper_format },
        { "#3 \r\n", CompileResult::improper_format },
        { "#3,\r\n", CompileResult::improper_format },
        { "#3 , \r\n", CompileResult::improper_format },
        { "#\r\n", CompileResult::improper_format },
        { "#3", CompileResult::improper_format },
        { "#1 Good\r\ntext\r\n#22 Bad\r\n", CompileResult::improper_format },
        { std::string("#1 A\0ge\r\n", 9), CompileResult::improper_format },
        { std::string("#1 Age\r\nbo\0dy\r\n", 15), CompileResult::improper_format },
        { std::string("before \0 the header\r\n#1 Age\r\n", 29), CompileResult::compiled },
        { "#1 Age\r\n" + std::string(41000, 'x') + "\r\n", CompileResult::texts_too_long },
        { "#1 Age\r\n" + std::string(41000, 'x') + "\r\n#0 Bad\r\n", CompileResult::texts_too_long },
        { "#0 Bad\r\n" + std::string(41000, 'x') + "\r\n", CompileResult::improper_format },
    };
    // The start of the source is enough to tell the cases apart; some run past 41,000 characters.
    for (const Case& c : cases)
        EXPECT_EQ(compile(c.source).result, c.result) << c.source.substr(0, 40);
}

TEST(CompileQuestions, FillsTheTextAreaExactly)
{
    // 40,999 bytes of text: 525 lines of 77 characters and a carriage
    // return make 40,950, then one line of 48 and its carriage return.
    std::string source = "#1 Full\r\n";
    // 77 characters stay below the 78 at which a line is split, so no extra carriage return upsets
    // the sum.
    for (int i = 0; i < 525; ++i)
        source += std::string(77, 'f') + "\r\n";
    source += std::string(48, 'g') + "\r\n";
    Compiled full = compile(source);
    ASSERT_EQ(full.result, CompileResult::compiled);
    EXPECT_EQ(full.bytes.size(), 960u + 41000u);
    // The closing zero byte is the 41,000th and counts in the length.
    EXPECT_EQ(length_of(full.bytes, 1), 41000u);
    // Even a question without lines needs one byte for its zero, and none is left.
    EXPECT_EQ(compile(source + "#2 Empty\r\n").result, CompileResult::texts_too_long);
}

TEST(ClearChosenAnswers, ZeroesOnlyTheChosenAnswerBytes)
{
    AnswerRecord record;
    // Each byte gets a value of its own, none of them zero (byte 51 holds 0xF3), so a byte cleared
    // or moved by mistake shows in the comparison of the whole record.
    for (std::size_t i = 0; i < record.size(); ++i)
        record[i] = static_cast<std::uint8_t>(0xC0 + i);
    AnswerRecord expected = record;
    // Questions are counted from 0 here, and the answer to question n is byte 32 + n: 19, 2 and 0
    // clear bytes 51, 34 and 32. Neither the order nor the repeated 2 matters.
    const std::int16_t chosen[] = { 19, 2, 2, 0 };
    clear_chosen_answers(record, chosen);
    expected[51] = 0;
    expected[34] = 0;
    expected[32] = 0;
    EXPECT_EQ(record, expected);
}

namespace {

// What lies behind a field's terminator up to its limit is what earlier
// labels left, a layer ending at each zero byte between; a byte at the
// limit or past it no label or title could have left, and is said and left
// out. Cases at the limit's each side.
TEST(StoredTexts, FieldResidueAtTheLimitOfTheField)
{
    // `residue` is written over a zeroed field that holds "ab"; `layers` are the lengths expected,
    // longest first.
    struct Case {
        const char* name;
        std::vector<std::pair<std::size_t, char>> residue;
        bool warned;
        std::vector<std::size_t> layers;
    };
    // A layer's length is the position of the zero byte that ends it. With "p" at 4 and "q" at 6,
    // the zeros at 7, 5 and 3 give layers of those lengths; the zero at 2 ends "ab" itself, and
    // zeros further behind the last residue count for nothing.
    const Case cases[] = {
        { "at the last character of the limit", { { 9, 'z' } }, false, { 10, 8, 7, 6, 5, 4, 3 } },
        { "at the limit", { { 10, 'z' } }, true, {} },
        { "at the limit and before it", { { 9, 'y' }, { 10, 'z' } }, true, { 10, 8, 7, 6, 5, 4, 3 } },
        { "past the limit", { { 11, 'z' } }, true, {} },
        { "two layers", { { 4, 'p' }, { 6, 'q' } }, false, { 7, 5, 3 } },
    };
    for (const Case& c : cases) {
        std::array<char, 12> label {};
        label[0] = 'a';
        label[1] = 'b';
        for (const auto& [at, byte] : c.residue)
            label[at] = byte;
        std::vector<std::string> warnings;
        const pollfiles::stored_texts::FieldHistory history
            = pollfiles::stored_texts::history_of(label, pollfiles::label_limit, true, "question 1", warnings);
        // The current label is read up to its first zero byte, whatever lies behind it.
        EXPECT_EQ(history.last, "ab") << c.name;
        EXPECT_EQ(warnings.size(), c.warned ? 1u : 0u) << c.name;
        std::vector<std::size_t> lengths;
        for (const std::string& layer : history.layers)
            lengths.push_back(layer.size());
        EXPECT_EQ(lengths, c.layers) << c.name;
    }
    // A title of the whole limit, with a byte behind its field's end.
    std::array<char, 30> title {};
    // The 28 characters leave byte 28 as the terminator, so the "z" at 29 is past the limit: one
    // warning and no layer.
    std::fill(title.begin(), title.begin() + 28, 't');
    title[29] = 'z';
    std::vector<std::string> warnings;
    const pollfiles::stored_texts::FieldHistory full
        = pollfiles::stored_texts::history_of(title, pollfiles::title_limit, false, "question 2", warnings);
    EXPECT_EQ(full.last, std::string(28, 't'));
    EXPECT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(full.layers.empty());
}

// The texts split at their zero bytes: a last text without one is a block
// of its own, and texts that end with one have no empty block after them;
// bytes no source can give are said once for a text, however many.
TEST(StoredTexts, BlocksAndBytesNoSourceCanGive)
{
    using pollfiles::stored_texts::blocks_of;
    EXPECT_EQ(blocks_of({ 'a', 0, 'b', 0 }).size(), 2u);
    const std::vector<pollfiles::stored_texts::Block> open = blocks_of({ 'a', 0, 'b' });
    ASSERT_EQ(open.size(), 2u);
    EXPECT_FALSE(open[1].terminated);
    EXPECT_EQ(open[1].length, 1u);
    EXPECT_TRUE(blocks_of({}).empty());
    std::vector<std::string> warnings;
    // The literal is split after \x1A because the "c" would otherwise be read as a further hex
    // digit. Line feed and Ctrl-Z are dropped, and the carriage return ends the line.
    const std::vector<std::string> lines
        = pollfiles::stored_texts::nearest_lines("a\nb\x1A" "c\r", "question 3", warnings);
    EXPECT_EQ(lines, std::vector<std::string> { "abc" });
    EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                  [](const std::string& warning) { return warning.find("line feed") != std::string::npos; }),
        1);
}

} // namespace
