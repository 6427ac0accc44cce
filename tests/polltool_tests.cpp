// polltool: the source given back compiles into the same question file;
// check reports what the builder meets, and what it accepts but an
// operator may not mean; report counts the answers.
#include "board_fixtures.h"
#include "program_run.h"

#include "pollfiles/question_compiler.h"
#include "pollfiles/source_recovery.h"
#include "pollfiles/question_file.h"
#include "platform/text_encoding.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

using namespace test_support;
namespace fs = std::filesystem;

namespace {

// What the test sees of bytes that a program wrote to standard output: on
// Windows the console's CR LF line ends are given as LF.
std::string as_seen(std::string text)
{
#ifdef _WIN32
    // Erasing one byte at `at` drops the CR and leaves `at` on the LF, where the next search
    // resumes. One CR goes for each LF: "a\r\r\nb" becomes "a\r\nb", so a CR that belongs to the
    // text itself survives.
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at))
        text.erase(at, 1);
#endif
    return text;
}

// The result of one compile. `bytes` is filled even when the compile fails, so a test has to look
// at `ok` before it relies on the contents.
struct Compiled {
    bool ok = false;
    std::vector<std::uint8_t> bytes;
};

// Compiles with the listener's default answers, so the source's bytes are handled as on a board
// whose texts are not declared UTF-8. The UTF-8 test further down needs a listener of its own for
// that reason.
Compiled compile(const std::string& source)
{
    std::istringstream in(source);
    // The question file lives on the heap, so its text area takes no room on the test's stack.
    auto file = std::make_unique<pollfiles::QuestionFile>();
    pollfiles::StopAtFirstError listener;
    bool ok = pollfiles::compile_questions(in, *file, listener).result == pollfiles::CompileResult::compiled;
    return { ok, file->contents() };
}

// Compiles `source`, gives a source back and compiles that: the same bytes.
void expect_round_trip(const std::string& source, const std::string& name)
{
    Compiled first = compile(source);
    ASSERT_TRUE(first.ok) << name;
    auto recovered = pollfiles::recover_source(first.bytes);
    ASSERT_TRUE(recovered.ok()) << name;
    const auto& back = recovered.value();
    // The streamed message is evaluated only when the expectation fails, so front() is not called
    // on an empty list.
    EXPECT_TRUE(back.warnings.empty()) << name << ": " << back.warnings.front();
    Compiled second = compile(back.text);
    EXPECT_TRUE(second.ok) << name;
    EXPECT_EQ(second.bytes, first.bytes) << name << "\n" << back.text;
}

// Table-driven: the first member names the case in failure messages, the second is the source. A
// header line gives number, label and title; the lines up to the next header are the question's
// text.
TEST(SourceRoundTrip, WorkedAndTrickySources)
{
    // 78 bytes is the longest piece in which a line is stored. A line of 200 is thus kept as 78,
    // 78 and 44, and y78 plus "z" as 78 and 1, which tests both sides of the limit. With y78 in
    // front, a # in the line lands at the start of a stored piece.
    const std::string y78(78, 'y');
    const std::pair<const char*, std::string> cases[] = {
        { "worked example", worked_source },
        { "number defined twice", "#1 Alpha\r\nx\r\n#1 B\r\ny\r\n" },
        { "three layers in label and title", "#1 abcdefghij A long title of 28 characters!!\r\nx\r\n#1 abc Mid\r\n"
                                             "#2 Other\r\n#1 a\r\nz\r\n" },
        { "layers with gaps", "#4 abcdefgh t1234567\r\n#4 abcdef t12\r\n#4 abc t1234\r\n#4 a\r\n" },
        { "earlier blocks of several questions", "#3 Three3 T3\r\n#1 OneOne T11111\r\n#3 T\r\n#2 Two\r\n#1 O\r\n" },
        { "empty texts", "#5 Empty\r\n#6 Also\r\n\r\n" },
        { "long lines", "#1 Long\r\n" + std::string(200, 'b') + "\r\n" + y78 + "\r\n" + y78 + "z\r\n" },
        { "a piece that begins with #", "#1 Hash\r\n" + y78 + "#not a header\r\n" + y78 + y78 + "#x\r\n" },
        { "carriage returns inside lines", "#1 Cr\r\na\rb\r\nend\r\r\n\r\r\n\r#x\r\n" },
        { "every header form", "#2 Colour\r\n#3,Age,Years\r\n#3 , Age Years\r\n#3x Age\r\n#03 Age\r\n"
                               "# 3 Age How old\r\n#3\tAge Years\r\n#3 Age  Two blanks\r\n"
                               "#3 ABCDEFGHIJKLMNO Years\r\n#+7 Plus\r\n#65543 Wrap\r\n" },
        { "text before the first header and line feeds alone", "notes\n  #1 indented\n#9 Nine Title\nbody\n" },
        { "each question's texts ending at its last byte", [] {
              // Every question defined ten times with no text: ten one-byte
              // texts each, the last at the end of its run, in the order
              // 1..20, then again 20..1.
              std::string source;
              // Even rounds run 1 to 20 and odd rounds 20 to 1: in round 9, q = 1 writes "#20 L9"
              // and q = 20 writes "#1 L9". The 200 blocks have no text lines, so each stores just
              // its closing zero byte.
              for (int round = 0; round < 10; ++round) {
                  for (int q = 1; q <= 20; ++q)
                      source += "#" + std::to_string(round % 2 == 0 ? q : 21 - q) + " L" + std::to_string(round) + "\r\n";
              }
              return source;
          }() },
        { "a full text area", [] {
              std::string source = "#1 Full\r\n";
              // The sizes fill the area to the last byte. A stored line takes its length plus one
              // CR, so 525 lines of 77 take 525 * 78 = 40950 bytes, the line of 48 takes 49, and
              // the closing zero makes 41000. One more byte and the source would be refused.
              for (int i = 0; i < 525; ++i)
                  source += std::string(77, 'f') + "\r\n";
              return source + std::string(48, 'g') + "\r\n";
          }() },
    };
    for (const auto& [name, source] : cases)
        expect_round_trip(source, name);
}

// Sources made at random from the parts that matter: numbers used again,
// labels and titles of every length, empty, long and # lines.
TEST(SourceRoundTrip, GeneratedSources)
{
    // The seed is fixed, so a failing round can be run again; its number is in the failure
    // message.
    std::mt19937 random(20261222);
    // Gives 0 to n - 1. `n` has to be above zero, since it is the divisor.
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // The alphabet is measured with strlen, so it can hold CR, # or blanks but no zero byte. A
    // length of 0 gives an empty word.
    auto word = [&](int length, const char* alphabet) {
        std::string text;
        for (int i = 0; i < length; ++i)
            text.push_back(alphabet[pick(static_cast<int>(std::strlen(alphabet)))]);
        return text;
    };
    for (int round = 0; round < 300; ++round) {
        std::string source;
        // One to twelve blocks share the numbers 1 to 4, so from five blocks on some number is
        // certain to be defined again, and the later label and title are written over the earlier
        // ones.
        int blocks = 1 + pick(12);
        for (int b = 0; b < blocks; ++b) {
            source += '#';
            source += std::to_string(1 + pick(4));
            // Labels of 1 to 14 bytes and titles of 0 to 33 fall on both sides of the 10 and 28
            // bytes that are kept. The label's alphabet has no blank, because a blank would end
            // the label; the title's has blanks and CR.
            source += ' ' + word(1 + pick(14), "abcXYZ,#.") + ' ' + word(pick(34), "ab c\rD#") + "\r\n";
            int lines = pick(4);
            for (int l = 0; l < lines; ++l) {
                // About one line in three is 70 to 169 bytes long and so may need up to three
                // stored pieces (169 is 78 + 78 + 13); the others have 0 to 9 bytes.
                std::string line = word(pick(3) == 0 ? 70 + pick(100) : pick(10), "pq \r#");
                // A # in the first column would turn the text line into a header, perhaps one with
                // no valid number, and the compile would fail. A # further in stays, so a long
                // line can still be cut right before one.
                if (!line.empty() && line[0] == '#')
                    line[0] = 'h';
                source += line + "\r\n";
            }
        }
        expect_round_trip(source, "generated source " + std::to_string(round));
        // A fatal failure in expect_round_trip leaves just that function. Without this check the
        // remaining rounds would run on and bury the first failure under later ones.
        if (HasFailure())
            return;
    }
}

// On a board whose code page is UTF-8, random sources with long labels,
// titles and lines of 2-, 3- and 4-byte characters: every field and every
// stored line piece ends after a whole character, and the source given
// back compiles into the same file.
TEST(SourceRoundTrip, UTF8BoardSourcesKeepWholeCharacters)
{
    // The listener is where the compiler learns how the board's texts are encoded. Overriding this
    // one answer makes it cut fields and lines at character boundaries instead of at a plain byte
    // count.
    struct Utf8Board : pollfiles::StopAtFirstError {
        [[nodiscard]] bool texts_are_utf8() const override { return true; }
    };
    const auto compiled = [](const std::string& source) {
        std::istringstream in(source);
        auto file = std::make_unique<pollfiles::QuestionFile>();
        Utf8Board listener;
        const bool ok = pollfiles::compile_questions(in, *file, listener).result == pollfiles::CompileResult::compiled;
        return std::pair { ok, file->contents() };
    };
    // Walks the text one character at a time and stops at the first that is not well formed. A
    // field cut inside a character ends in an incomplete sequence, which is what this has to
    // notice. An empty text passes.
    const auto valid_utf8 = [](std::string_view text) {
        for (std::string_view rest = text; !rest.empty();) {
            const platform::Utf8Character c = platform::next_utf8_character(rest);
            if (!c.well_formed)
                return false;
            rest.remove_prefix(c.length);
        }
        return true;
    };
    std::mt19937 random(20270103);
    // One character each of 1, 2, 3 and 4 bytes, then the blank. The blank has to stay last:
    // text() leaves it out by drawing from the first four entries.
    const std::vector<std::string> characters { "a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", " " };
    // `count` is in characters, so the result has between `count` and 4 * `count` bytes. Labels
    // are made without blanks, since a blank would end the label and push its rest into the title.
    const auto text = [&](std::size_t count, bool blanks) {
        std::string made;
        for (std::size_t i = 0; i < count; ++i) {
            const std::string& c = characters[random() % (blanks ? 5 : 4)];
            made += c;
        }
        return made;
    };
    for (int round = 0; round < 60; ++round) {
        std::string source;
        for (int q = 1; q <= 3; ++q)
            source += "#" + std::to_string(q) + " " + text(3 + random() % 9, false) + " " + text(8 + random() % 30, true)
                + "\r\n" + text(20 + random() % 80, true) + "\r\n";
        const auto [ok, bytes] = compiled(source);
        ASSERT_TRUE(ok) << round;
        const auto read = pollfiles::parse_question_file(bytes);
        ASSERT_TRUE(read.ok()) << round;
        // The table also has entries for questions the source does not define; their empty fields
        // pass. Building the view from a pointer ends it at the first zero byte, so bytes behind
        // the terminator are not looked at.
        for (const pollfiles::QuestionEntry& entry : read.value().question_table) {
            EXPECT_TRUE(valid_utf8(std::string_view(entry.label.data())))  << round;
            EXPECT_TRUE(valid_utf8(std::string_view(entry.title.data()))) << round;
        }
        // The text area is taken as one run of bytes, across question boundaries: a CR ends a
        // stored piece and a zero byte ends a question's text, and both are treated as separators
        // below.
        const std::string_view texts(reinterpret_cast<const char*>(read.value().texts.data()), read.value().texts.size());
        for (std::size_t start = 0; start < texts.size();) {
            // The length 2 is needed because a view made from the bare literal would end before
            // the zero byte and search for CR alone. When no separator is left, find_first_of
            // gives npos and min() turns that into the end of the texts.
            const std::size_t end = std::min(texts.find_first_of(std::string_view("\r\0", 2), start), texts.size());
            EXPECT_TRUE(valid_utf8(texts.substr(start, end - start))) << round << ": a piece split a character";
            // Steps over the separator. After a last piece with no separator `start` becomes size
            // + 1, which the loop condition still handles, as it tests for less than and not for
            // unequal.
            start = end + 1;
        }
        auto recovered = pollfiles::recover_source(bytes);
        ASSERT_TRUE(recovered.ok()) << round;
        EXPECT_TRUE(recovered.value().warnings.empty()) << round << ": " << recovered.value().warnings.front();
        EXPECT_EQ(compiled(recovered.value().text).second, bytes) << round << "\n" << source;
        if (HasFailure())
            return;
    }
}

// A question table that defines no question gives a source with none,
// which the builder refuses: that is said, as a warning, status 1.
TEST(SourceCommand, AFileThatDefinesNoQuestionIsSaid)
{
    TempDir dir;
    // 960 bytes are the whole question table, 20 entries of 48 bytes, with no text area after it.
    // The file is therefore well formed and is not refused as too short.
    write_file(dir / "empty.dat", std::string(960, '\0'));
    RunOptions options;
    options.arguments = { "source", "empty.dat" };
    RunResult run = run_program(POLLTOOL_EXE, dir.path(), "", options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, "polltool: empty.dat: warning: it defines no question: the builder refuses a source without "
                          "one\n");
}

// A question file of nothing but zero bytes (no question, the largest text
// area) holds over a million texts no source gives: one warning sums them.
TEST(SourceCommand, TextsLeftOutAreSummedInOneWarning)
{
    TempDir dir;
    // Each zero byte after the table reads as an empty text of its own. That makes 1,310,700
    // texts, the first at offset 960 and the last at 960 + 1310700 - 1 = 1311659, the range the
    // warning names.
    write_file(dir / "zero.dat", std::string(960 + 1310700, '\0'));
    RunOptions options;
    options.arguments = { "source", "zero.dat" };
    RunResult run = run_program(POLLTOOL_EXE, dir.path(), "", options);
    EXPECT_TRUE(run.output.starts_with("Question source given back by polltool from pollques.dat.")) << run.output;
    EXPECT_EQ(run.errors, "polltool: zero.dat: warning: it defines no question: the builder refuses a source without "
                          "one\n"
                          "polltool: zero.dat: warning: the texts take 1310700 bytes, more than the 41000 the builder "
                          "stores: it will refuse the source\n"
                          "polltool: zero.dat: warning: the 1,310,700 texts at offsets 960 to 1,311,659 come after the "
                          "last question's text, so no source gives them; they are left out\n");
    EXPECT_EQ(run.status, 1);
    // Records the program's peak memory with the test's results; no limit is checked here.
    RecordProperty("peak_kib", std::to_string(run.peak_kib));
}

// Builds a real file with pollmaint, reads it back, then edits copies of its bytes into files of
// other shapes. The edits rest on the layout: a table of 20 entries of 48 bytes, then the texts
// from offset 960.
TEST(SourceCommand, EndToEndAndFilesNoBuilderWrote)
{
    TempDir dir;
    write_file(dir / "questions.txt", "#1 Alpha\r\nx\r\n#1 B\r\ny\r\n");
    // The input answers pollmaint's prompts: a yes, the source's name and an empty line. This is
    // an ASSERT because everything below works on the file that this run writes.
    ASSERT_EQ(run_program(POLLMAINT_EXE, dir.path(), "y\nquestions.txt\n\n").status, 0);
    // The texts are "x", CR, zero at offset 960 and "y", CR, zero at 963, so the file has 966
    // bytes. Question 1's entry points to 963, its last definition. The edits below depend on
    // these numbers.
    const std::string compiled = read_file(dir / "pollques.dat");
    RunOptions options;
    // With no file named, the command reads pollques.dat in the working directory.
    options.arguments = { "source" };
    RunResult back = run_program(POLLTOOL_EXE, dir.path(), "", options);
    EXPECT_EQ(back.status, 0);
    EXPECT_EQ(back.errors, "");
    // Writing "B" and its zero byte over "Alpha" leaves "pha" behind the terminator. The recovered
    // first header has to put those bytes back, but the two letters lost under "B" cannot be
    // known, so x stands in for them: "xxpha".
    EXPECT_EQ(back.output,
        as_seen("Question source given back by polltool from pollques.dat.\r\n#1 xxpha\r\nx\r\n#1 B\r\ny\r\n"));

    // Older builders stored lines longer than 78 and texts past 41,000.
    std::string old_file = compiled.substr(0, 960) + std::string(100, 'L') + "\r" + '\0';
    // Byte 4 of question 1's entry is the low byte of the text's length: 100 letters, the CR and
    // the zero byte make 102.
    old_file[4] = 102;
    // Byte 0 is the low byte of the text's offset. It changes from 0xC3 to 0xC0, which takes the
    // offset from 963 (0x3C3) to 960 (0x3C0), where the new text starts; the next byte, 3, stays
    // as it is.
    old_file[0] = static_cast<char>(0xC0);
    old_file.replace(36, 12, padded("Old", 12));
    // Clears the entries of questions 2 to 20, so that question 1 alone is defined.
    for (int q = 1; q < 20; ++q)
        old_file.replace(static_cast<std::size_t>(48 * q), 48, std::string(48, '\0'));
    write_file(dir / "old.dat", old_file);
    options.arguments = { "source", "old.dat" };
    RunResult nearest = run_program(POLLTOOL_EXE, dir.path(), "", options);
    // Status 1 means that a source was given but will not compile into the same bytes: the line of
    // 100 comes back whole, and the builder would store it as 78 and 22.
    EXPECT_EQ(nearest.status, 1);
    EXPECT_EQ(nearest.errors, "polltool: old.dat: warning: question 1 (text at offset 960): a stored line of 100 "
                              "characters; it will be stored in pieces of 78\n");
    EXPECT_NE(nearest.output.find(as_seen("#1 Old\r\n" + std::string(100, 'L') + "\r\n")), std::string::npos);

    struct Broken {
        std::string bytes;
        std::string reason;
    };
    std::string outside = compiled;
    // Length 50 from offset 963 would reach 1013, past the file's end at 966.
    outside[4] = 50;
    std::string unterminated = compiled;
    // The last byte of the file is the zero that ends question 1's text. Overwriting it leaves
    // offset and length in range, so the terminator is the one thing wrong.
    unterminated[unterminated.size() - 1] = 'y';
    const Broken broken[] = {
        { "short", "too short for the question table: 5 bytes of 960" },
        { outside, "question 1: its text (offset 963, length 50) lies outside the texts" },
        { unterminated, "question 1: its text does not end in its zero byte" },
    };
    for (const Broken& b : broken) {
        write_file(dir / "bad.dat", b.bytes);
        options.arguments = { "source", "bad.dat" };
        RunResult run = run_program(POLLTOOL_EXE, dir.path(), "", options);
        EXPECT_EQ(run.status, 2) << b.reason;
        // A file that cannot be read as a question file must give no partial source, so that
        // redirected output is not mistaken for a result.
        EXPECT_EQ(run.output, "") << b.reason;
        EXPECT_EQ(run.errors, "polltool: bad.dat: not a question file: " + b.reason + "\n");
    }
    EXPECT_EQ(read_file(dir / "pollques.dat"), compiled) << "polltool writes no board file";
}

// Runs `check` on `source` saved as q.txt, the name that the expected messages begin with. The
// file stays in `dir`, so a test can hand it to pollmaint afterwards.
RunResult check(const TempDir& dir, const std::string& source)
{
    write_file(dir / "q.txt", source);
    RunOptions options;
    options.arguments = { "check", "q.txt" };
    return run_program(POLLTOOL_EXE, dir.path(), "", options);
}

// An unknown command is quoted, and a command one slip away from it is
// suggested.
TEST(Commands, UnknownOnesAreQuotedWithTheNearestSuggested)
{
    struct Case {
        const char* word;
        std::string reason;
    };
    // The near misses cover two letters swapped, a letter left out and a letter added. "frob" is
    // close to no command, so its message ends without a suggestion.
    const Case cases[] = {
        { "reprot", "unknown command 'reprot'; did you mean report?" },
        { "chek", "unknown command 'chek'; did you mean check?" },
        { "sources", "unknown command 'sources'; did you mean source?" },
        { "frob", "unknown command 'frob'" },
    };
    for (const Case& c : cases) {
        TempDir dir;
        RunOptions options;
        options.arguments = { c.word };
        RunResult run = run_program(POLLTOOL_EXE, dir.path(), "", options);
        EXPECT_EQ(run.errors, "polltool: " + c.reason + "\npolltool: see polltool --help\n") << c.word;
        EXPECT_EQ(run.status, 2) << c.word;
    }
}

// Compares the whole output, so the order of the messages counts too. A source with errors gets
// status 1 and a summary without question and byte counts; warnings alone leave the status at 0.
TEST(CheckCommand, ReportsEveryProblem)
{
    struct Case {
        std::string source;
        std::string output;
        int status;
    };
    std::string too_long = "#1 Big\r\n";
    for (int i = 0; i < 540; ++i)
        too_long += std::string(77, 'x') + "\r\n";
    // In the second case the 104 bytes are 100 letters, two CRs for the two pieces and a zero,
    // plus one zero for the empty "Again" block. In the third, the length 35 is given because the
    // literal holds a zero byte, where a plain conversion would stop.
    const Case cases[] = {
        { worked_source, "q.txt: 0 errors, 0 warnings: 2 questions, 55 of 41000 bytes of text\n", 0 },
        { "notes\r\n  #4 Four\r\n#1 ABCDEFGHIJKLMNO " + std::string(30, 't') + "\r\n" + std::string(100, 'b')
                + "\r\n#1 Again\r\n",
            "q.txt:2: warning: the line begins with blanks before its #, so it is no question line and is ignored\n"
            "q.txt:3: warning: the label is 15 bytes long; the first 10 bytes are kept: ABCDEFGHIJ\n"
            "q.txt:3: warning: the title is 30 bytes long; the first 28 bytes are kept: " + std::string(28, 't') + "\n"
            "q.txt:4: warning: the line is 100 bytes long and is stored as 2 lines of at most 78 bytes\n"
            "q.txt:5: warning: question 1 is defined again: this block replaces the one at line 3, whose text still "
            "takes room\n"
            "q.txt: 0 errors, 5 warnings: 1 question, 104 of 41000 bytes of text\n",
            0 },
        { std::string("#25 Late\r\ntext\r\n#2 \r\n#3 Ok\r\nzero\0\r\n", 35),
            "q.txt:1: error: question number 25 is not from 1 to 20\n"
            "q.txt:3: error: the question has no label\n"
            "q.txt:5: error: the line holds a zero byte\n"
            "q.txt: 3 errors, 0 warnings: pollmaint refuses this source\n",
            1 },
        { "nothing here\r\n", "q.txt: error: no questions: no line begins with #\n"
                              "q.txt: 1 error, 0 warnings: pollmaint refuses this source\n", 1 },
        { too_long + "#0 Bad\r\n",
            "q.txt:527: error: the question texts pass the 41000 bytes of the question file: the whole source needs "
            "42122 bytes\n"
            "q.txt:542: error: question number 0 is not from 1 to 20\n"
            "q.txt: 2 errors, 0 warnings: pollmaint refuses this source\n",
            1 },
    };
    for (const Case& c : cases) {
        TempDir dir;
        RunResult run = check(dir, c.source);
        EXPECT_EQ(run.output, c.output);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.errors, "");
        // The source is still the one file in the directory, so checking writes nothing there.
        EXPECT_EQ(entries_of(dir.path()), std::set<std::string> { "q.txt" });
    }
}

// Length limits are the board's bytes; where the board's texts are UTF-8
// the warning names the characters too, and a UTF-8 source on a code page
// 437 board counts the bytes it becomes there.
TEST(CheckCommand, LengthsAreTheBoardsBytes)
{
    struct Case {
        std::vector<std::string> options;
        std::string output;
    };
    // The literal is split because the "e" after \x9F would be read as one more hex digit. The
    // label has 9 characters in 11 bytes, as two of them take 2 bytes each. Cutting at 10 bytes
    // drops the "4" and leaves 8 characters.
    const std::string label = "Gr\xC3\xB6\xC3\x9F" "e1234";
    // The options choose the encoding of the board, of the source, or both. Converted to code page
    // 437 the label takes 9 bytes, one per character, and fits the 10 that are kept, which is why
    // the last case expects no warning.
    const Case cases[] = {
        // Raw UTF-8 on a code page 437 board: stored as it stands, and said.
        { {}, "q.txt:1: warning: the label is 11 bytes long; the first 10 bytes are kept: Gr\u251C\u2562\u251C\u0192e123\n"
              "q.txt:1: warning: this source looks like UTF-8 (" + label + "); give --source-encoding utf-8 to store it "
              "in the board's code page\n" },
        { { "--encoding", "utf-8" },
            "q.txt:1: warning: the label is 11 bytes long (9 characters); the first 10 bytes (8 characters) are kept: "
            "Gr\xC3\xB6\xC3\x9F" "e123\n" },
        { { "--source-encoding", "utf-8", "--encoding", "utf-8" },
            "q.txt:1: warning: the label is 11 bytes long (9 characters); the first 10 bytes (8 characters) are kept: "
            "Gr\xC3\xB6\xC3\x9F" "e123\n" },
        { { "--source-encoding", "utf-8" }, "" },
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_file(dir / "q.txt", "#1 " + label + " Title\r\nText\r\n");
        RunOptions options;
        options.arguments = { "check", "q.txt" };
        options.arguments.insert(options.arguments.end(), c.options.begin(), c.options.end());
        RunResult run = run_program(POLLTOOL_EXE, dir.path(), "", options);
        // Cuts off the summary line. Warnings begin "q.txt:1: ", with no blank after the first
        // colon, so the last "q.txt: " is where the summary starts.
        const std::string warnings = run.output.substr(0, run.output.rfind("q.txt: "));
        EXPECT_EQ(warnings, c.output) << testing::PrintToString(c.options);
        EXPECT_EQ(run.status, 0) << run.errors;
    }
}

// Keeps the two programs in step: the first problem that check lists has to be the one pollmaint
// stops at, with the same line number and the same words.
TEST(CheckCommand, FirstErrorIsPollmaintsReason)
{
    // A source here must draw no warning before its first error, because only the first output
    // line is compared. In the case of 40998 letters the line alone would fit, but its 526 pieces
    // add a CR each and the text a zero, 41525 bytes in all.
    const std::string sources[] = {
        "#1 Good\r\ntext\r\n#22 Bad\r\n#0 Worse\r\n",
        std::string("#1 A\0ge\r\n", 9),
        std::string("#0 Bad\r\nbo\0dy\r\n", 15),
        "#3\r\n",
        "#1 Age\r\n" + std::string(41000, 'x') + "\r\n#0 Bad\r\n",
        "#1 Age\r\n" + std::string(40998, 'x') + "\r\n",
        "\r\n \r\n",
    };
    for (const std::string& source : sources) {
        TempDir dir;
        RunResult checked = check(dir, source);
        EXPECT_EQ(checked.status, 1);
        // pollmaint builds from the q.txt that check() has just left in this directory.
        RunResult built = run_program(POLLMAINT_EXE, dir.path(), "y\nq.txt\n\n");
        ASSERT_EQ(built.status, 1);
        std::string reason = built.errors.substr(std::string("pollmaint: ").size());
        std::string first = checked.output.substr(0, checked.output.find('\n') + 1);
        std::size_t error_at = first.find(": error: ");
        ASSERT_NE(error_at, std::string::npos) << first;
        // 9 is the length of ": error: ". What stands before it is the file and line, what follows
        // is the reason; the two are joined again with ": ", the form pollmaint prints.
        std::string fault = first.substr(error_at + 9);
        // check reads on to the end and can add how much the whole source needs. pollmaint's
        // message has no such part, so it is cut off here, and the newline that went with it is
        // put back.
        if (fault.find(": the whole source needs") != std::string::npos)
            fault = fault.substr(0, fault.find(": the whole source needs")) + "\n";
        EXPECT_EQ(first.substr(0, error_at) + ": " + fault, reason) << source.substr(0, 30);
    }
}

// One set of answers is reported as JSON, as CSV and as text, so the same counts must appear in
// three forms.
TEST(ReportCommand, FiguresOfASmallFile)
{
    TempDir dir;
    write_file(dir / "pollques.dat", worked_question_file());
    std::string records;
    // The columns are the answers to questions 1, 2 and 20. Zero means not answered: question 2
    // has 2, 3, 0 and 255, so 3 of the 4 records answered it. 255 checks that the byte is read as
    // unsigned.
    const int answers[][3] = { { 1, 2, 0 }, { 1, 3, 5 }, { 2, 0, 5 }, { 1, 255, 5 } };
    for (const auto& row : answers) {
        // A record is 52 bytes, 32 in front of 20 answer bytes. The answer to question q is byte
        // 31 + q, hence 32, 33 and 51 for questions 1, 2 and 20.
        std::string record = std::string(32, 'h') + std::string(20, '\0');
        record[32] = static_cast<char>(row[0]);
        record[33] = static_cast<char>(row[1]);
        record[51] = static_cast<char>(row[2]);
        records += record;
    }
    // The 4 bytes at the end are less than a record. They must be left out of the counts and
    // reported, yet the status stays 0.
    write_file(dir / "pollresp.dat", records + "part");
    RunOptions options;
    options.arguments = { "report", "--json" };
    RunResult json = run_program(POLLTOOL_EXE, dir.path(), "", options);
    EXPECT_EQ(json.status, 0);
    // Questions 1 and 2 are defined; 20 is not, and its answers are flagged.
    const std::string expected
        = "{\"ok\": true, \"answers_file\": \"pollresp.dat\", \"questions_file\": \"pollques.dat\", \"records\": 4, \"by_question\": "
          "[{\"number\": 1, \"label\": \"Age\", \"title\": \"\", \"defined\": true, \"stale\": false, \"answered\": 4, "
          "\"answers\": {\"1\": 3, \"2\": 1}, \"options\": {}, \"unknown_values\": []}, {\"number\": 2, \"label\": "
          "\"Colour\", \"title\": \"Favourite colour\", \"defined\": true, \"stale\": false, \"answered\": 3, \"answers\": "
          "{\"2\": 1, \"3\": 1, \"255\": 1}, \"options\": {}, \"unknown_values\": []}, {\"number\": 20, \"label\": \"\", "
          "\"title\": \"\", \"defined\": false, \"stale\": true, \"answered\": 3, \"answers\": {\"5\": 3}, \"options\": "
          "{}, \"unknown_values\": []}]}\n";
    EXPECT_EQ(json.output, expected);
    EXPECT_EQ(json.errors, "polltool: pollresp.dat: warning: a trailing partial record of 4 bytes is not counted\n");

    options.arguments = { "report", "--csv" };
    RunResult csv = run_program(POLLTOOL_EXE, dir.path(), "", options);
    EXPECT_EQ(csv.output, "question,label,title,records,answered,answer,option,count,note\n1,Age,,4,4,1,,3,\n"
                          "1,Age,,4,4,2,,1,\n2,Colour,Favourite colour,4,3,2,,1,\n2,Colour,Favourite colour,4,3,3,,1,\n"
                          "2,Colour,Favourite colour,4,3,255,,1,\n"
                          "20,,,4,3,5,,3,answers to a question the question file does not define\n");

    // Checks just the beginning of the text form. The bars follow the share of the answers, 10
    // marks for 25.0%, and question 1 has no dash after its label because its title is empty.
    options.arguments = { "report" };
    RunResult text = run_program(POLLTOOL_EXE, dir.path(), "", options);
    EXPECT_TRUE(text.output.starts_with(
        "pollresp.dat: 4 records, and a trailing partial record of 4 bytes that is not\n  counted; questions from "
        "pollques.dat\n\n"
        "Question 1: Age\n  answered by 4 of 4\n"
        "      1:          3   75.0% ##############################\n"
        "      2:          1   25.0% ##########\n\n"
        "Question 2: Colour - Favourite colour\n  answered by 3 of 4\n"))
        << text.output;
    EXPECT_EQ(text.status, 0);

    // A question file that was asked for by name has to exist, so this ends with status 2. When
    // the default pollques.dat is absent, the report goes on with numbers only, as a later test
    // shows.
    options.arguments = { "report", "--questions", "missing.dat" };
    RunResult missing = run_program(POLLTOOL_EXE, dir.path(), "", options);
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.errors, "polltool: missing.dat: cannot open: No such file or directory\n");
    EXPECT_EQ(entries_of(dir.path()), (std::set<std::string> { "pollques.dat", "pollresp.dat" }));
}

// Labels and titles reach a terminal or a spreadsheet with their control
// bytes written out, and no field that a spreadsheet would run.
TEST(ReportCommand, ControlBytesAndFormulasAreDefused)
{
    TempDir dir;
    Compiled questions = compile("#1 \x1b[2JAge =HYPERLINK(\"x\")\r\n#2 -Sum @cmd\r\n");
    ASSERT_TRUE(questions.ok);
    write_file(dir / "pollques.dat", std::string(questions.bytes.begin(), questions.bytes.end()));
    std::string record = std::string(32, 'h') + std::string(20, '\0');
    record[32] = 1;
    record[33] = 2;
    write_file(dir / "pollresp.dat", record);
    RunOptions options;
    options.arguments = { "report", "--csv" };
    RunResult csv = run_program(POLLTOOL_EXE, dir.path(), "", options);
    // In CSV a field that starts with =, - or @ gets an apostrophe in front, so a spreadsheet
    // takes it as text. The title also holds quotes, so the field is quoted and its quotes are
    // doubled.
    EXPECT_EQ(csv.output, "question,label,title,records,answered,answer,option,count,note\n"
                          "1,\\x1b[2JAge,\"'=HYPERLINK(\"\"x\"\")\",1,1,1,,1,\n2,'-Sum,'@cmd,1,1,2,,1,\n");
    options.arguments = { "report" };
    RunResult text = run_program(POLLTOOL_EXE, dir.path(), "", options);
    // The text form writes ESC as \x1b and puts the changed label in quotes. The title keeps its =
    // unmarked, as the apostrophe belongs to the CSV form.
    EXPECT_NE(text.output.find("\nQuestion 1: '\\x1b[2JAge' - =HYPERLINK(\"x\")\n"), std::string::npos) << text.output;
    EXPECT_EQ(text.output.find('\x1b'), std::string::npos);
}

// A CSV cell is the one text it was made from: a text that holds the
// four characters \x1b and one that holds the ESC byte give two cells; C1
// and bidirectional controls are written out as in the text form.
TEST(ReportCommand, CsvCellsOfControlsAndBackslashesStayDistinct)
{
    TempDir dir;
    // The label holds a backslash and the letters x1b as plain text; the title holds the real ESC
    // byte, U+202E, U+0085 and a backslash.
    Compiled questions = compile("#1 back\\x1b \x1b\xE2\x80\xAE\xC2\x85\\ end\r\nText\r\n");
    ASSERT_TRUE(questions.ok);
    write_file(dir / "pollques.dat", std::string(questions.bytes.begin(), questions.bytes.end()));
    std::string record = std::string(32, 'h') + std::string(20, '\0');
    record[32] = 1;
    write_file(dir / "pollresp.dat", record);
    RunOptions options;
    options.arguments = { "report", "--csv", "--encoding", "utf-8" };
    RunResult csv = run_program(POLLTOOL_EXE, dir.path(), "", options);
    // A backslash from the text is doubled, an escape made by the program has one. The label's
    // \x1b therefore becomes \\x1b while the ESC byte becomes \x1b, and the two cells cannot be
    // confused.
    EXPECT_EQ(csv.output, "question,label,title,records,answered,answer,option,count,note\n"
                          "1,back\\\\x1b,\\x1b\\u{202E}\\u{85}\\\\ end,1,1,1,,1,\n");
}

TEST(ReportCommand, AMillionRecordsInConstantMemory)
{
    TempDir dir;
    const std::string records = answer_records(1000);
    {
        // The block closes the stream, and so writes out its buffer, before the program reads the
        // file. Without it the last records could still be missing.
        std::ofstream out(dir / "pollresp.dat", std::ios::binary);
        for (int i = 0; i < 1000; ++i)
            out << records;
    }
    RunOptions options;
    options.arguments = { "report", "--csv" };
    RunResult run = run_program(POLLTOOL_EXE, dir.path(), "", options);
    EXPECT_EQ(run.status, 0);
    // The directory has no question file, so label and title stay empty in the rows.
    EXPECT_NE(run.output.find("\n1,,,"), std::string::npos);
#ifndef _WIN32
    // The limit is 32 MiB, in KiB as peak_kib counts, well below the size of the answer file. A
    // version that loads the records whole would fail here.
    EXPECT_LT(run.peak_kib, 32 * 1024) << "52 MB of records must not be held in memory";
#endif
}

TEST(Usage, WrongCommandsAndOptions)
{
    TempDir dir;
    // The cases are no command, an unknown command, a missing file name, an unknown option and one
    // file too many. Each has to end with status 2, nothing on standard output and the pointer to
    // --help as the last line.
    for (std::vector<std::string> arguments : std::vector<std::vector<std::string>> {
             {}, { "frobnicate" }, { "check" }, { "report", "--xml" }, { "source", "a", "b" } }) {
        RunOptions options;
        options.arguments = arguments;
        RunResult run = run_program(POLLTOOL_EXE, dir.path(), "", options);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.output, "");
        EXPECT_TRUE(run.errors.ends_with("polltool: see polltool --help\n")) << run.errors;
    }
    // Help that was asked for is a result, not an error: it goes to standard output with status 0.
    RunOptions help;
    help.arguments = { "--help" };
    RunResult run = run_program(POLLTOOL_EXE, dir.path(), "", help);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.output.starts_with("Usage: polltool [-C DIR] check SOURCE"));
}

} // namespace

namespace {

// A small board whose poll has two questions: the first with option lines
// and a title in the DOS code page, the second without options. Question 4
// is answered though the poll no longer has it, and question 1 has a value
// that no option offers.
struct SmallPoll {
    // Owns the directory for the life of the test. The files go into its subdirectory "board", so
    // that tests can run the program from outside the board as well as inside it.
    TempDir dir;
    SmallPoll()
    {
        // In code page 437, \x94 is ö and \x9B is ¢. The option lines use both forms, "1)" and
        // "2.", with blanks in front; "Pick one" is ordinary text and must not be taken for an
        // option.
        Compiled questions = compile("#1 Age H\x94he in \x9B\r\n  1) under 18\r\n 2. 18 to 30\r\nPick one\r\n"
                                     "#2 Modem Your modem\r\nWhich speed?\r\n");
        // An EXPECT, because the ASSERT macros return from the function and cannot be used in a
        // constructor.
        EXPECT_TRUE(questions.ok);
        fs::create_directory(dir / "board");
        write_file(dir / "board" / "pollques.dat", std::string(questions.bytes.begin(), questions.bytes.end()));
        std::string records;
        // The three values answer questions 1, 2 and 4, at bytes 32, 33 and 35. Question 1 gets 1,
        // 2 and 9, question 2 gets 2 twice, and question 4 gets a single 7.
        for (const auto& answers : { std::array<int, 3> { 1, 2, 0 }, { 2, 0, 7 }, { 9, 2, 0 } }) {
            std::string record = std::string(32, 'h') + std::string(20, '\0');
            record[32] = static_cast<char>(answers[0]);
            record[33] = static_cast<char>(answers[1]);
            record[35] = static_cast<char>(answers[2]);
            records += record;
        }
        write_file(dir / "board" / "pollresp.dat", records);
    }
};

// A relative name as the programs print it on this system, and in JSON.
std::string shown(const std::string& name)
{
    return fs::path(name).make_preferred().string();
}

// Doubles the backslashes that shown() may have put in. Nothing else is escaped, so the names
// given here must hold no quotes or control characters.
std::string in_json(const std::string& name)
{
    std::string escaped;
    for (char c : shown(name)) {
        if (c == '\\')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

RunResult run_polltool(const fs::path& dir, std::vector<std::string> arguments, std::string_view input = "")
{
    RunOptions options;
    options.arguments = std::move(arguments);
    return run_program(POLLTOOL_EXE, dir, input, options);
}

} // namespace

// The report of a board run from another directory uses that board's own
// questions, shows only the questions it defines and what is flagged, and
// gives the code page's characters as UTF-8.
TEST(ReportCommand, TheRightPollInEveryForm)
{
    SmallPoll poll;
    const fs::path answers = poll.dir / "board" / "pollresp.dat";
    // Run from the parent directory with no --questions. The question file is found beside the
    // answer file, as the text form's first line confirms.
    RunResult csv = run_polltool(poll.dir.path(), { "report", "--csv", "board/pollresp.dat" });
    EXPECT_EQ(csv.status, 0) << csv.errors;
    EXPECT_EQ(csv.output, "question,label,title,records,answered,answer,option,count,note\n"
                          "1,Age,H\xC3\xB6he in \xC2\xA2,3,3,1,under 18,1,\n"
                          "1,Age,H\xC3\xB6he in \xC2\xA2,3,3,2,18 to 30,1,\n"
                          "1,Age,H\xC3\xB6he in \xC2\xA2,3,3,9,,1,no option 9 in the question's text\n"
                          "2,Modem,Your modem,3,2,2,,2,\n"
                          "4,,,3,1,7,,1,answers to a question the question file does not define\n");
    EXPECT_EQ(csv.errors, "");

    // In Latin-1 the bytes 94 and 9B are control characters, so the title is printed with escapes
    // and in quotes instead of showing ö and ¢.
    RunResult text = run_polltool(poll.dir.path(), { "report", "board/pollresp.dat", "--encoding", "latin1" });
    EXPECT_EQ(as_seen(text.output),
        shown("board/pollresp.dat") + ": 3 records; questions from " + shown("board/pollques.dat") + "\n\n"
        "Question 1: Age - 'H\\u{94}he in \\u{9B}'\n  answered by 3 of 3\n"
        "      1:          1   33.3% under 18 #####\n"
        "      2:          1   33.3% 18 to 30 #####\n"
        "      9:          1   33.3% (no option 9 in the question's text) #####\n\n"
        "Question 2: Modem - Your modem\n  answered by 2 of 3\n"
        "      2:          2  100.0% ########################################\n\n"
        "Question 4\n  note: the question file does not define this question; these answers are left\n"
        "    from an old poll: pollmaint --clear 4 clears them\n  answered by 1 of 3\n"
        "      7:          1  100.0% ########################################\n");

    // Option texts are listed by their value, and 9, which has none, appears in unknown_values as
    // well as in the counts.
    RunResult json = run_polltool(poll.dir.path(), { "report", "--json", "board/pollresp.dat" });
    EXPECT_NE(json.output.find("{\"ok\": true, \"answers_file\": \"" + in_json("board/pollresp.dat") + "\", \"questions_file\": \""
                               + in_json("board/pollques.dat") + "\", "
                               "\"records\": 3, \"by_question\": [{\"number\": 1, \"label\": \"Age\", \"title\": "
                               "\"H\xC3\xB6he in \xC2\xA2\", \"defined\": true, \"stale\": false, \"answered\": 3, "
                               "\"answers\": {\"1\": 1, \"2\": 1, \"9\": 1}, \"options\": {\"1\": \"under 18\", \"2\": "
                               "\"18 to 30\"}, \"unknown_values\": [9]}"),
        std::string::npos)
        << json.output;
    EXPECT_NE(json.output.find("{\"number\": 4, \"label\": \"\", \"title\": \"\", \"defined\": false, \"stale\": true"),
        std::string::npos);

    // --all shows the questions the poll does not have; standard input is
    // read with the questions of the working directory.
    RunResult all = run_polltool(poll.dir / "board", { "report", "--csv", "--all", "-" }, read_file(answers));
    EXPECT_EQ(all.status, 0) << all.errors;
    EXPECT_NE(all.output.find("\n4,,,3,1,7,,1,answers to a question"), std::string::npos) << all.output;
    // The same answers, read from standard input in a directory without pollques.dat. The row for
    // question 4 now has an empty note: without a question file nobody can say that the question
    // is not defined.
    RunResult numbers = run_polltool(poll.dir.path(), { "report", "--csv", "-" }, read_file(answers));
    EXPECT_EQ(numbers.errors, "polltool: pollques.dat: no question file here: the report shows numbers only\n");
    EXPECT_NE(numbers.output.find("\n4,,,3,1,7,,1,\n"), std::string::npos) << numbers.output;
    // With -C the board becomes the working directory, and the default file names give the same
    // CSV as the explicit path did.
    EXPECT_EQ(run_polltool(poll.dir.path(), { "-C", "board", "report", "--csv" }).output, csv.output);
}

TEST(ReportCommand, SwappedFilesAndRefusedForms)
{
    SmallPoll poll;
    const fs::path board = poll.dir / "board";
    struct Refusal {
        std::vector<std::string> arguments;
        std::string errors;
    };
    // Each row is run inside the board directory and must end with status 2. The first two give a
    // file of the wrong kind; the others are options that conflict, are unknown, have a bad value
    // or belong to another command.
    const Refusal refusals[] = {
        { { "report", "pollques.dat" },
            "polltool: pollques.dat: cannot read: it looks like a question file, not an answer file\n" },
        { { "report", "--questions", "pollresp.dat" },
            "polltool: pollresp.dat: cannot read: it looks like an answer file, not a question file\n" },
        { { "report", "--csv", "--json" },
            "polltool: report takes one of --csv and --json\npolltool: see polltool --help\n" },
        { { "report", "--encoding", "ebcdic" },
            "polltool: --encoding 'ebcdic': it is cp437, latin1 or utf-8\npolltool: see polltool --help\n" },
        { { "report", "--frobnicate" }, "polltool: unknown option '--frobnicate'\npolltool: see polltool --help\n" },
        { { "check", "--csv", "x" }, "polltool: --csv is an option of report and history\n"
                                      "polltool: see polltool --help\n" },
        { { "check", "--all", "x" }, "polltool: --questions and --all are options of report\n"
                                      "polltool: see polltool --help\n" },
        { { "history", "--question", "21" },
            "polltool: --question '21': give a question number from 1 to 20\npolltool: see polltool --help\n" },
        { { "history", "pollresp.dat" },
            "polltool: history takes no file: [--archive-dir DIR] [--question N] [--csv | --json]\n"
            "polltool: see polltool --help\n" },
        { { "source", "--encoding", "latin1" },
            "polltool: --encoding goes with --source-encoding for source\npolltool: see polltool --help\n" },
        { { "report", "--source-encoding", "utf-8" },
            "polltool: --source-encoding is an option of check and source\npolltool: see polltool --help\n" },
        { { "report", "--strict" }, "polltool: --strict and --against are options of check\n"
                                    "polltool: see polltool --help\n" },
    };
    for (const Refusal& refusal : refusals) {
        RunResult run = run_polltool(board, refusal.arguments);
        // With --json, one object that says what went to standard error.
        const bool json = std::find(refusal.arguments.begin(), refusal.arguments.end(), "--json") != refusal.arguments.end();
        // Builds the expected JSON from the error text: the final newline is dropped and the
        // others become `", "`, so each line is one message. Nothing is escaped here, which works
        // because the one row with --json has no quotes or backslashes in its text.
        std::string object = "{\"ok\": false, \"messages\": [\"";
        for (char c : refusal.errors.substr(0, refusal.errors.size() - 1))
            object += c == '\n' ? std::string("\", \"") : std::string(1, c);
        EXPECT_EQ(run.output, json ? object + "\"]}\n" : "") << refusal.errors;
        EXPECT_EQ(run.errors, refusal.errors);
        EXPECT_EQ(run.status, 2) << refusal.errors;
    }
    // A question file under another name, given as the answer file: its
    // size is no whole number of records and its table reads.
    fs::copy_file(board / "pollques.dat", board / "old.dat");
    // The file has 960 + 51 = 1011 bytes, which is 19 records of 52 and 23 bytes over. Under this
    // name it has to be recognised by its contents.
    RunResult copy = run_polltool(board, { "report", "old.dat" });
    EXPECT_EQ(copy.errors, "polltool: old.dat: cannot read: it looks like a question file, not an answer file\n");
    EXPECT_EQ(copy.status, 2);
}

// Header lines that pollmaint accepts but that likely mean something else,
// and option lines out of order: each with its warning.
TEST(CheckCommand, WarnsWhereASourceLikelyMeansSomethingElse)
{
    struct Case {
        std::string line;
        std::string warning;  // empty: none
    };
    // The last three are plain forms that must draw no warning, among them commas as separators
    // and a leading zero. They guard against a check that complains too readily.
    const Case cases[] = {
        { "# 6 Six sizes", "a blank follows the # at once, so the number is read from the next word and the label is "
                           "'6' and the title 'Six sizes'" },
        { "#7Seven Title", "'Seven' after the number belongs to the number's field and is ignored; the label is "
                           "'Title'" },
        { "#3.5 Half", "the number is written with a point; only 3 is read" },
        { "#+2 Plus", "the number is written with a sign; it is read as 2" },
        { "#3x Age", "'x' after the number belongs to the number's field and is ignored; the label is 'Age'" },
        { "#3,Age,Years", "" },
        { "#03 Age", "" },
        { "#3 Age", "" },
    };
    for (const Case& c : cases) {
        TempDir dir;
        RunResult run = check(dir, c.line + "\r\ntext\r\n");
        const std::string warning = c.warning.empty() ? "" : "q.txt:1: warning: " + c.warning + "\n";
        // The 6 bytes are "text", its CR and the closing zero. The count is written "1 warning"
        // but "0 warnings".
        EXPECT_EQ(run.output, warning + "q.txt: 0 errors, " + (c.warning.empty() ? "0 warnings" : "1 warning")
                + ": 1 question, 6 of 41000 bytes of text\n")
            << c.line;
        EXPECT_EQ(run.status, 0) << c.line;
    }
    TempDir dir;
    // Shows that a warning and an error can both fall on one line, the warning first: the number
    // stops at the x, so the 0 before it is read and then refused as out of range.
    RunResult hex = check(dir, "#0x4 Hex\r\n");
    EXPECT_EQ(hex.output, "q.txt:1: warning: the number is written with a base prefix; only the 0 before it is read\n"
                          "q.txt:1: error: question number 0 is not from 1 to 20\n"
                          "q.txt: 1 error, 1 warning: pollmaint refuses this source\n");
    // Each option is compared with the one before it in the same question. The 1 under question 2
    // follows a 3 but starts a new question, so it is not reported.
    RunResult options = check(dir, "#1 Pick\r\n 1) one\r\n3) three\r\n3. again\r\n#2 Other\r\n1) fresh\r\n");
    EXPECT_EQ(options.output, "q.txt:3: warning: option 3 follows option 1: a number is skipped\n"
                              "q.txt:4: warning: option 3 follows option 3: a number is repeated\n"
                              "q.txt: 0 errors, 2 warnings: 2 questions, 37 of 41000 bytes of text\n");
    EXPECT_EQ(options.status, 0);
    RunOptions strict;
    // --strict makes a warning count: the same header gave status 0 above and gives 1 here. The
    // source comes from standard input, which the messages name in place of a file.
    strict.arguments = { "check", "--strict", "-" };
    RunResult from_input = run_program(POLLTOOL_EXE, dir.path(), "#3x Age\r\n", strict);
    EXPECT_EQ(from_input.output, "standard input:1: warning: 'x' after the number belongs to the number's field and is "
                                 "ignored; the label is 'Age'\n"
                                 "standard input: 0 errors, 1 warning: 1 question, 1 of 41000 bytes of text\n");
    EXPECT_EQ(from_input.status, 1);
}

// What a rebuild would change, before it is run.
TEST(CheckCommand, AgainstAQuestionFile)
{
    TempDir dir;
    write_file(dir / "pollques.dat", worked_question_file());
    struct Case {
        std::string source;
        std::string lines;
        int status;
    };
    // Status 0 means the same bytes, 1 a different file. In the third case the questions are equal
    // one by one but the stored bytes are not, so the file still counts as different and the
    // output says why.
    const Case cases[] = {
        { worked_source, "q.txt: gives the same file as pollques.dat\n", 0 },
        { "#2 Color Favourite colours\r\nWhich colour do you like best?\r\nRed\r\n\r\n#1 Age\r\nHow old?\r\n",
            "q.txt: question 1: the text differs\n"
            "q.txt: question 2: the label is 'Color' in the source, 'Colour' in the question file\n"
            "q.txt: question 2: the title is 'Favourite colours' in the source, 'Favourite colour' in the question "
            "file\n"
            "q.txt: gives another file than pollques.dat\n",
            1 },
        { "#1 Age\r\nHow old are you?\r\n#2 Colour Favourite colour\r\nWhich colour do you like best?\r\nRed\r\n\r\n",
            "q.txt: the same questions, but stored in other bytes (their order, or what earlier definitions left in "
            "the fields)\nq.txt: gives another file than pollques.dat\n",
            1 },
        { "#5 Five\r\n", "q.txt: question 1: the question file defines it; the source does not\n"
                         "q.txt: question 2: the question file defines it; the source does not\n"
                         "q.txt: question 5: the source defines it; the question file does not\n"
                         "q.txt: gives another file than pollques.dat\n",
            1 },
    };
    for (const Case& c : cases) {
        write_file(dir / "q.txt", c.source);
        RunOptions options;
        options.arguments = { "check", "q.txt", "--against", "pollques.dat" };
        RunResult run = run_program(POLLTOOL_EXE, dir.path(), "", options);
        // The usual summary is the first line and is cut off before the comparison. That holds
        // while the sources in the table draw no warnings, which would come before it.
        const std::string summary = run.output.substr(0, run.output.find('\n') + 1);
        EXPECT_EQ(run.output.substr(summary.size()), c.lines) << c.source;
        EXPECT_EQ(run.status, c.status) << c.source;
    }
    // A source that does not compile cannot be compared. With --against this gives 2, since 1
    // already means that the files differ; a plain check gives 1 for such a source.
    write_file(dir / "q.txt", "#0 Bad\r\n");
    RunOptions options;
    options.arguments = { "check", "q.txt", "--against", "pollques.dat" };
    EXPECT_EQ(run_program(POLLTOOL_EXE, dir.path(), "", options).status, 2);
    options.arguments = { "check", "q.txt", "--against", "missing.dat" };
    // The good source is put back before the run, so that status 2 can come only from the missing
    // question file and not from the "#0 Bad" source.
    write_file(dir / "q.txt", worked_source);
    RunResult missing = run_program(POLLTOOL_EXE, dir.path(), "", options);
    EXPECT_EQ(missing.errors, "polltool: missing.dat: cannot open: No such file or directory\n");
    EXPECT_EQ(missing.status, 2);
}
