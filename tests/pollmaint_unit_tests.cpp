// The pure pieces of pollmaint: text_to_int, line reading, the --clear
// list, and a rebuild whose source fails to be read.
#include "line_input.h"
#include "maintenance_script.h"
#include "question_builder.h"

#include "pollfiles/question_compiler.h"
#include "pollfiles/response_file.h"
#include "pollfiles/source_lexer.h"

#include "board_fixtures.h"
#include "program_run.h"

#include "platform/console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace pollmaint;
using namespace pollfiles;
namespace fs = std::filesystem;
using test_support::padded;


// Leading blanks and tabs are skipped, but not line ends; then comes at most one sign, and digits
// up to the first other character. No digit at that point gives 0. The value is kept modulo 65536:
// 65539 becomes 3, and 32768 becomes -32768.
TEST(TextToInt, SkipsBlanksTakesOneSignAndWrapsAt16Bits)
{
    struct Case {
        const char* text;
        std::int16_t value;
    };
    const Case cases[] = {
        { "3", 3 }, { "  \t3", 3 }, { "3abc", 3 }, { "+3", 3 }, { "-3", -3 }, { "03", 3 },
        { "65539", 3 }, { "32768", -32768 }, { "4294967299", 3 }, { "", 0 }, { "abc", 0 },
        { "- 3", 0 }, { "+-3", 0 }, { "\n3", 0 }, { "\r3", 0 }, { "3 4", 3 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(text_to_int(c.text), c.value) << c.text;
}

TEST(LineReader, LineEndsAndCtrlZ)
{
    // One carriage return right before a line feed belongs to the line end; others are text, so
    // "ree\r\r\n" keeps its first. "\x1A" stands apart because the "af" of "after" would be taken
    // as hex digits.
    std::istringstream in("one\r\ntwo\nthr\ree\r\r\n\nlast\x1A" "after\n");
    LineReader reader(in);
    std::vector<std::string> lines;
    // The character is held as an int so that end_of_text stays distinct from it. After "last" the
    // loop calls get() once more past the end, so the reader must go on answering end_of_text and
    // not resume with "after".
    for (int c = reader.get(); c != LineReader::end_of_text; c = reader.get()) {
        std::string line;
        for (; c != LineReader::end_of_text && c != '\n'; c = reader.get())
            line.push_back(static_cast<char>(c));
        lines.push_back(line);
    }
    EXPECT_EQ(lines, (std::vector<std::string> { "one", "two", "thr\ree\r", "", "last" }));
}

// The 51 characters over the limit are read and thrown away; left in the stream, they would become
// the next answer.
TEST(LineReader, AnswersKeep99CharactersAndDropTheRestOfTheLine)
{
    std::istringstream in(std::string(150, 'a') + "\nnext\n");
    LineReader reader(in);
    LineBuffer buffer;
    reader.read_answer(buffer);
    EXPECT_EQ(buffer.text(), std::string(99, 'a'));
    reader.read_answer(buffer);
    EXPECT_EQ(buffer.text(), "next");
    // At the end of the input the buffer is emptied, so the earlier "next" cannot pass for a new
    // answer.
    reader.read_answer(buffer);
    EXPECT_TRUE(buffer.is_empty());
}


namespace {

// A source that gives its first bytes and then fails, as a disk with a bad
// sector does.
class FailingSource : public platform::ByteSource {
public:
    explicit FailingSource(std::string first) : first_(std::move(first)) { }
    // The first call hands out the bytes and each later one fails. What does not fit the first
    // buffer is never given, so the text should be short.
    platform::Result<std::size_t> read(std::span<std::uint8_t> buffer) override
    {
        // The message the rebuild test expects carries the full path, so it is not this name that
        // gets printed.
        if (given_)
            return platform::system_failure(platform::Step::read, "questions.txt", EIO);
        given_ = true;
        std::size_t length = std::min(buffer.size(), first_.size());
        std::copy_n(first_.begin(), length, buffer.begin());
        return length;
    }

private:
    std::string first_;
    bool given_ = false;
};

// Gives its text buffer by buffer; `at_` never passes the end, so once all is given each read
// returns 0, the sign of a normal end as against a failure.
class GoodSource : public platform::ByteSource {
public:
    explicit GoodSource(std::string text) : text_(std::move(text)) { }
    platform::Result<std::size_t> read(std::span<std::uint8_t> buffer) override
    {
        std::size_t length = std::min(buffer.size(), text_.size() - at_);
        std::copy_n(text_.begin() + static_cast<std::ptrdiff_t>(at_), length, buffer.begin());
        at_ += length;
        return length;
    }

private:
    std::string text_;
    std::size_t at_ = 0;
};

// `text` with the console's line ends.
std::string on_console(const std::string& text)
{
    std::string result;
    for (char c : text) {
        if (c == '\n')
            result += platform::line_end;
        else
            result += c;
    }
    return result;
}

} // namespace

// A source that cannot be read to its end is one that cannot be opened:
// what was read of it is not used, and the operator is asked again.
TEST(BuildQuestionFile, ReadErrorInTheSourceIsNoCutShortFile)
{
    const std::string worked = "#2 Colour Favourite colour\r\nWhich colour do you like best?\r\nRed\r\n\r\n"
                               "#1 Age\r\nHow old are you?\r\n";
    test_support::TempDir board;
    const fs::path& dir = board.path();
    int attempt = 0;
    // The first source opened fails midway and the second is good, whatever path is asked for;
    // `attempt` is set back for each round below.
    SourceOpener opener = [&](const fs::path&) -> platform::Result<std::unique_ptr<platform::ByteSource>> {
        // 40 bytes hold the whole header of question 2 and "Which colour", enough to make a
        // question if the failure were taken for the end of the source.
        if (attempt++ == 0)
            return std::unique_ptr<platform::ByteSource>(std::make_unique<FailingSource>(worked.substr(0, 40)));
        return std::unique_ptr<platform::ByteSource>(std::make_unique<GoodSource>("#5 Late\r\nx\r\n"));
    };
    // An empty answer gives up; the same name again opens the second source.
    for (const char* second_answer : { "\n", "questions.txt\n" }) {
        attempt = 0;
        fs::remove(dir / "pollques.dat");
        std::istringstream in(std::string("questions.txt\n") + second_answer);
        std::ostringstream out;
        std::ostringstream err;
        LineReader console(in);
        LineBuffer line_buffer;
        BuildOutcome outcome = build_question_file(console, out, err, dir, line_buffer, opener).outcome;
        const std::string asked = "Source file for question text : Error opening file.\n\nSource file for question text : ";
        // The cause goes to the error stream, while the prompts and "Error opening file." stay in
        // the dialogue on the output.
        EXPECT_EQ(err.str(), "pollmaint: " + (dir / "questions.txt").string() + ": cannot read: Input/output error\n");
        // Compared as strings, since two char pointers would compare addresses.
        if (std::string(second_answer) == "\n") {
            EXPECT_EQ(outcome, BuildOutcome::changed_mind);
            EXPECT_EQ(out.str(), on_console(asked + "Changed your mind, eh? Ok.\n\n"));
            EXPECT_FALSE(fs::exists(dir / "pollques.dat"));
        } else {
            EXPECT_EQ(outcome, BuildOutcome::created);
            EXPECT_EQ(out.str(), on_console(asked + "New question file created.\n"));
            // Only the source that was read whole is in the file.
            std::string expected = std::string(4 * 48, '\0') + std::string("\xC0\x03\0\0\x03\0", 6)
                + padded("", 30) + padded("Late", 12) + std::string(15 * 48, '\0') + std::string("x\r\0", 3);
            // Twenty entries and 3 bytes of text are expected: four empty entries, that of
            // question 5 with offset 0x03C0 = 960 and length 3, and fifteen more empty ones.
            // Binary mode keeps the system from translating any byte.
            std::ifstream written(dir / "pollques.dat", std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), expected);
        }
    }
}

// The questions of a --clear LIST: numbers and ranges from 1 to 20; a
// range that runs backwards, a number out of range, or an empty item is
// refused.
TEST(QuestionList, NumbersAndRanges)
{
    struct Case {
        std::string_view list;
        std::string taken;  // the questions, or "refused"
    };
    // The result is in ascending order with each question once: "5,3,5" gives 3 and 5. One bad
    // item refuses the whole list, so "3," does not pass as 3. Blanks, signs and trailing letters,
    // which text_to_int lets through, are refused here.
    const Case cases[] = {
        { "3", "3" }, { "3,5-7", "3 5 6 7" }, { "7-7", "7" }, { "1-20", "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20" },
        { "5,3,5", "3 5" }, { "5-3", "refused" }, { "0", "refused" }, { "21", "refused" }, { "1-21", "refused" },
        { "0-3", "refused" }, { "", "refused" }, { "3,", "refused" }, { ",3", "refused" }, { "-3", "refused" },
        { "3-", "refused" }, { "3-5-7", "refused" }, { " 3", "refused" }, { "+3", "refused" }, { "3a", "refused" },
    };
    for (const Case& c : cases) {
        auto parsed = parse_question_list(c.list);
        std::string taken;
        // The value is there to be read only when the parse succeeded.
        if (parsed) {
            for (int question : parsed.value())
                taken += (taken.empty() ? "" : " ") + std::to_string(question);
        } else {
            taken = "refused";
        }
        EXPECT_EQ(taken, c.taken) << "'" << c.list << "'";
    }
}
