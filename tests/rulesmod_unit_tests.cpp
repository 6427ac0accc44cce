// The pure pieces of rulesmod: the text rules, the number and word reads,
// the path file's first line, and the rules file's line.
#include "rules_file.h"
#include "settings_dialogue.h"
#include "text_input.h"

#include "program_run.h"

#include "platform/console.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <utility>

using namespace rulesmod;

namespace {

// Feeds short texts from memory to rulesmod's reading and formatting functions and checks both the
// values and where reading stops. TextReader settles line ends and the end mark, and read_number
// and read_word take their characters from it. The path file and rules file tests check whole
// inputs. The last test runs the settings dialogue inside the test process and starts a second
// rulesmod in the middle of it, to check that a save does not overwrite a newer file.
std::int32_t number_from(const std::string& text, std::int32_t start, NumberRead expected)
{
    std::istringstream in(text);
    TextReader reader(in);
    // The start value shows whether a failed read left the variable alone.
    std::int32_t value = start;
    EXPECT_EQ(read_number(reader, value), expected) << text;
    return value;
}

} // namespace

TEST(NumberRead, TakesSignsDigitsAndWrapsAround)
{
    struct Case {
        const char* text;
        std::int32_t value;
        NumberRead result;
    };
    // Values wrap at 32 bits: 4294967297 is 2^32 + 1 and gives 1, and 2147483648 gives INT32_MIN.
    // A sign followed by a space is no_digits, but a sign at the very end is end_of_text. "\x1A"
    // "5" is split because the 5 would otherwise be read as part of the hex escape.
    const Case cases[] = {
        { "  \r\n\t42", 42, NumberRead::stored },
        { "+7", 7, NumberRead::stored },
        { "-5", -5, NumberRead::stored },
        { "0012abc", 12, NumberRead::stored },
        { "4294967297", 1, NumberRead::stored },
        { "2147483648", INT32_MIN, NumberRead::stored },
        { "-2147483648", INT32_MIN, NumberRead::stored },
        { "abc", 99, NumberRead::no_digits },
        { "- 5", 99, NumberRead::no_digits },
        { "", 99, NumberRead::end_of_text },
        { "  \n ", 99, NumberRead::end_of_text },
        { "-", 99, NumberRead::end_of_text },
        { "\x1A" "5", 99, NumberRead::end_of_text },
    };
    for (const Case& c : cases)
        EXPECT_EQ(number_from(c.text, 99, c.result), c.value) << c.text;
}

TEST(NumberRead, LeavesTheStoppingCharacterUnread)
{
    std::istringstream in("12abc - 5");
    TextReader reader(in);
    std::int32_t value = 0;
    EXPECT_EQ(read_number(reader, value), NumberRead::stored);
    EXPECT_EQ(reader.peek(), 'a');
    std::array<char, 124> word {};
    ASSERT_TRUE(read_word(reader, word));
    EXPECT_STREQ(word.data(), "abc");
    // The sign is consumed before the missing digit is noticed, so the reader now stands at the
    // space. The next read therefore gives 5 and not -5.
    EXPECT_EQ(read_number(reader, value), NumberRead::no_digits);
    EXPECT_EQ(reader.peek(), ' ');
    EXPECT_EQ(read_number(reader, value), NumberRead::stored);
    EXPECT_EQ(value, 5);
}

TEST(WordRead, TakesAWordOfAnyLengthWhole)
{
    std::string long_word(500, 'n');
    std::istringstream in("\n\n  " + long_word + "x next");
    TextReader reader(in);
    std::array<char, 124> word {};
    ASSERT_TRUE(read_word(reader, word));
    // The word has 501 characters and the buffer takes 123 and a closing zero. The other 378 are
    // read and dropped, or the next word would begin with them instead of being "next".
    EXPECT_EQ(std::string(word.data()), std::string(123, 'n'));
    EXPECT_EQ(word[123], '\0');
    ASSERT_TRUE(read_word(reader, word));
    EXPECT_STREQ(word.data(), "next");
    EXPECT_FALSE(read_word(reader, word));
    // A read that finds no word leaves the buffer as it was.
    EXPECT_STREQ(word.data(), "next");
}

TEST(TextReader, FoldsLineEndsAndStopsAtCtrlZ)
{
    std::istringstream in("a\r\nb\rc\n\r\r\nd\x1A" "e");
    TextReader reader(in);
    std::string seen;
    // c is an int so that the end mark can be told from every character.
    for (int c = reader.get(); c != TextReader::end_of_text; c = reader.get())
        seen.push_back(static_cast<char>(c));
    // CR LF becomes one newline and a lone CR stays, so "\r\r\n" gives "\r\n".
    EXPECT_EQ(seen, "a\nb\rc\n\r\nd");
    // The end is lasting: the e after Ctrl-Z is not delivered by a further call.
    EXPECT_EQ(reader.get(), TextReader::end_of_text);
}

TEST(PathFile, FirstLineRules)
{
    struct Case {
        std::string bytes;
        std::string text;
    };
    // 70 characters with the backslash as the 57th, so the cut at 57 falls just after it.
    const std::string seventy = std::string(56, 'a') + "\\" + std::string(13, 'b');
    // A CR is dropped only before LF, so "game\r" keeps it. Spaces are kept too. The 56 y's with
    // CR LF come out clean, so the line end must be recognised before the cut at 57, which would
    // otherwise leave the CR. Ctrl-Z or a zero byte ends the line early.
    const Case cases[] = {
        { "C:\\GAMES\\VORK\r\nsecond line\r\n", "C:\\GAMES\\VORK" },
        { "game\\", "game\\" },
        { "game\n", "game" },
        { "  game  \r\n", "  game  " },
        { "game\r", "game\r" },
        { "a\rb\r\n", "a\rb" },
        { "", "" },
        { "\r\nsecond\r\n", "" },
        { std::string(70, 'x'), std::string(57, 'x') },
        { seventy, std::string(56, 'a') + "\\" },
        { std::string(56, 'y') + "\r\n", std::string(56, 'y') },
        { "gam\x1A" "e\r\n", "gam" },
        { std::string("ga\0me\r\n", 7), "ga" },
    };
    for (const Case& c : cases) {
        std::istringstream in(c.bytes);
        EXPECT_EQ(first_line_of_path_file(in), c.text) << c.bytes;
    }
}

TEST(RulesFile, ReadsWhatItCanAndKeepsTheRest)
{
    struct Case {
        const char* text;
        GameRules expected;
    };
    // Reading stops at the first value that is no number and does not pick up again: "5 x 7 8 1"
    // gives 5 and four zeros. A sixth number is ignored.
    const Case cases[] = {
        { "20 300 100000 200000 1\r\n", { 20, 300, 100000, 200000, 1 } },
        { "5 100", { 5, 100, 0, 0, 0 } },
        { "", { 0, 0, 0, 0, 0 } },
        { "5 x 7 8 1", { 5, 0, 0, 0, 0 } },
        { "12abc 7 8 9 1", { 12, 0, 0, 0, 0 } },
        { "-3 +7 8 9 1", { -3, 7, 8, 9, 1 } },
        { "1 2 3 4 5 6", { 1, 2, 3, 4, 5 } },
        { "1\r\n2\r\n3\n4\r\n5\r\n", { 1, 2, 3, 4, 5 } },
        { "1 2\x1A 3 4 5", { 1, 2, 0, 0, 0 } },
        { "007 4294967297 - 1 1", { 7, 1, 0, 0, 0 } },
    };
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        GameRules rules;
        read_rules(in, rules);
        EXPECT_EQ(rules.turns_per_day, c.expected.turns_per_day) << c.text;
        EXPECT_EQ(rules.planets_for_sale, c.expected.planets_for_sale) << c.text;
        EXPECT_EQ(rules.bank_credits, c.expected.bank_credits) << c.text;
        EXPECT_EQ(rules.winning_score, c.expected.winning_score) << c.text;
        EXPECT_EQ(rules.game_off, c.expected.game_off) << c.text;
    }
}

TEST(RulesFile, WritesOnePlainLine)
{
    EXPECT_EQ(format_rules({ 20, 300, 100000, 200000, 0 }), "20 300 100000 200000 0\r\n");
    // The extremes show that negative numbers and the full 32-bit range are written as they are.
    EXPECT_EQ(format_rules({ -1, 0, INT32_MIN, INT32_MAX, 1 }), "-1 0 -2147483648 2147483647 1\r\n");
}

namespace {

// Input that lets another program run before the dialogue reads its first
// answer: the moment between the load and the save of a run.
class InputAfter : public std::streambuf {
public:
    InputAfter(std::string text, std::function<void()> before) : text_(std::move(text)), before_(std::move(before)) { }

protected:
    // No read area exists at first, so the first read lands here. Once the text is used up the
    // stream calls again and gets the end of input.
    int_type underflow() override
    {
        if (before_) {
            // The callback is taken out before it is called, so it runs once and later calls skip
            // this block.
            std::exchange(before_, nullptr)();
            // The read area points into text_, so this object must outlive the stream that reads
            // from it.
            setg(text_.data(), text_.data(), text_.data() + text_.size());
        }
        return gptr() < egptr() ? traits_type::to_int_type(*gptr()) : traits_type::eof();
    }

private:
    std::string text_;
    std::function<void()> before_;
};

} // namespace

// Two operators at once: the second saves while the first is in its
// dialogue; the first save is refused and the second's file stays.
TEST(SettingsDialogue, SaveOfAFileChangedSinceItWasReadIsRefused)
{
    test_support::TempDir dir;
    test_support::write_file(dir / "vorkane.rls", "20 300 100000 200000 0\r\n");
    // By the first read the dialogue has already loaded the old rules. The other run then saves 5
    // 6 7 8 0 and finishes before the dialogue receives its y.
    InputAfter input("y n", [&] {
        test_support::RunResult other = test_support::run_program(RULESMOD_EXE, dir.path(), "n y 5 6 7 8 n");
        EXPECT_EQ(other.status, 0) << other.errors;
    });
    std::istream in(&input);
    std::ostringstream out;
    std::ostringstream err;
    int status = settings_dialogue(in, out, err, dir.path());
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(out.str().ends_with(std::string("and then re-run KELDOS.EXE") + std::string(platform::line_end)))
        << out.str();
    EXPECT_EQ(err.str(), "rulesmod: " + platform::display_name(dir / "vorkane.rls")
            + ": cannot replace: changed by another program since it was read; your changes were not written: run "
                      "rulesmod again to start from the new file\n");
    // Had the first save gone through, the line would read 20 300 100000 200000 1.
    EXPECT_EQ(test_support::read_file(dir / "vorkane.rls"), "5 6 7 8 0\r\n");
    EXPECT_EQ(test_support::entries_of(dir.path()), std::set<std::string> { "vorkane.rls" });
}
