// polltool's output is right for every reader: every question and option
// counted in every form, check's statuses as a script needs them, and a
// reader that stops early.
#include "board_fixtures.h"
#include "program_run.h"

#include "pollfiles/question_compiler.h"
#include "pollfiles/question_file.h"

#include "platform/text_columns.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <memory>
#include <sstream>

using namespace test_support;
namespace fs = std::filesystem;

namespace {

std::string compiled(const std::string& source)
{
    std::istringstream in(source);
    auto file = std::make_unique<pollfiles::QuestionFile>();
    pollfiles::StopAtFirstError listener;
    (void)pollfiles::compile_questions(in, *file, listener);
    const std::vector<std::uint8_t> bytes = file->contents();
    return std::string(bytes.begin(), bytes.end());
}

RunResult polltool(const fs::path& dir, std::vector<std::string> arguments)
{
    RunOptions options;
    options.arguments = std::move(arguments);
    return run_program(POLLTOOL_EXE, dir, "", options);
}

#ifndef _WIN32
// The text chart fits 80 columns, or COLUMNS where it is set (at least
// 40): the option's text first, cut with "..." where needed, then the bar
// in the room left; CSV keeps the whole text. (POSIX only: the test sets
// COLUMNS with setenv.)
TEST(ReportForms, TheChartFitsTheTerminal)
{
    TempDir dir;
    const std::string long_option(53, 'o');
    write_file(dir / "pollques.dat", compiled("#1 Wide A wide poll\r\n1) " + long_option + "\r\n2) short\r\n"));
    std::string records;
    for (int r = 0; r < 10; ++r) {
        std::string record(52, '\0');
        record[32] = r < 9 ? 1 : 2;
        records += record;
    }
    write_file(dir / "pollresp.dat", records);
    struct Case {
        const char* columns;
        std::size_t width;
    };
    for (const Case& c : { Case { nullptr, 80 }, Case { "50", 50 }, Case { "30", 80 }, Case { "120", 120 } }) {
        if (c.columns != nullptr)
            ::setenv("COLUMNS", c.columns, 1);
        else
            ::unsetenv("COLUMNS");
        RunResult text = polltool(dir.path(), { "report" });
        ::unsetenv("COLUMNS");
        std::istringstream lines(text.output);
        std::size_t widest = 0;
        for (std::string line; std::getline(lines, line);) {
            if (line.find('%') != std::string::npos)
                widest = std::max(widest, line.size());
        }
        EXPECT_LE(widest, c.width) << (c.columns ? c.columns : "unset") << "\n" << text.output;
        EXPECT_NE(text.output.find("   90.0% o"), std::string::npos) << text.output;
        EXPECT_EQ(text.output.find("% #"), std::string::npos) << "the text comes before the bar\n" << text.output;
        if (c.width < 90) {
            EXPECT_NE(text.output.find("o... #"), std::string::npos) << text.output;
        }
    }
    RunResult csv = polltool(dir.path(), { "report", "--csv" });
    EXPECT_NE(csv.output.find("," + long_option + ",9,"), std::string::npos) << csv.output;
}
#endif

// Right after the weekly clearing nobody has answered: each question is
// still shown, and each option line with its count of 0.
TEST(ReportForms, QuestionsAndOptionsNobodyChoseAreShown)
{
    TempDir dir;
    write_file(dir / "pollques.dat",
        compiled("#1 Editor Your editor\r\n1) vi\r\n2) emacs\r\n3) nano\r\n#2 Age\r\nHow old?\r\n"));
    std::string records(2 * 52, '\0');
    records[32] = 2;
    write_file(dir / "pollresp.dat", records);

    RunResult text = polltool(dir.path(), { "report" });
    EXPECT_EQ(text.status, 0);
    const std::string nl = "\n";
    EXPECT_EQ(text.output.substr(text.output.find(nl) + 1),
        "\nQuestion 1: Editor - Your editor\n  answered by 1 of 2\n"
        "      1:          0    0.0% vi\n"
        "      2:          1  100.0% emacs ########################################\n"
        "      3:          0    0.0% nano\n"
        "\nQuestion 2: Age\n  answered by 0 of 2\n");

    RunResult csv = polltool(dir.path(), { "report", "--csv" });
    EXPECT_EQ(csv.output, "question,label,title,records,answered,answer,option,count,note\n"
                          "1,Editor,Your editor,2,1,1,vi,0,\n"
                          "1,Editor,Your editor,2,1,2,emacs,1,\n"
                          "1,Editor,Your editor,2,1,3,nano,0,\n"
                          "2,Age,,2,0,,,0,\n");

    RunResult json = polltool(dir.path(), { "report", "--json" });
    EXPECT_NE(json.output.find("\"answered\": 1, \"answers\": {\"1\": 0, \"2\": 1, \"3\": 0}"), std::string::npos)
        << json.output;
    EXPECT_NE(json.output.find("\"answered\": 0, \"answers\": {}"), std::string::npos) << json.output;
}

// Texts that are no valid UTF-8 in a utf-8 poll give valid UTF-8 in every
// form, and the text form writes out what a terminal would act on.
TEST(ReportForms, EveryFormIsValidUtf8)
{
    TempDir dir;
    write_file(dir / "pollques.dat", compiled("#1 Bad\xF4\x90\x80\x80 Odd\xC0\xAF\xE2\x80\xAE\r\n1) \xED\xA0\x80x\r\n"));
    std::string records(52, '\0');
    records[32] = 1;
    write_file(dir / "pollresp.dat", records);
    const std::string four = "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD";
    const std::string two = "\xEF\xBF\xBD\xEF\xBF\xBD";
    const std::string three = two + "\xEF\xBF\xBD";

    RunResult text = polltool(dir.path(), { "report", "--encoding", "utf-8" });
    EXPECT_NE(text.output.find("Question 1: Bad" + four + " - 'Odd" + two + "\\u{202E}'"), std::string::npos)
        << text.output;
    EXPECT_NE(text.output.find(" " + three + "x #"), std::string::npos) << text.output;

    RunResult csv = polltool(dir.path(), { "report", "--csv", "--encoding", "utf-8" });
    EXPECT_NE(csv.output.find("1,Bad" + four + ",Odd" + two + "\\u{202E},1,1,1," + three + "x,1,"),
        std::string::npos)
        << csv.output;

    RunResult json = polltool(dir.path(), { "report", "--json", "--encoding", "utf-8" });
    EXPECT_NE(json.output.find("\"label\": \"Bad" + four + "\", \"title\": \"Odd" + two + "\xE2\x80\xAE\""),
        std::string::npos)
        << json.output;
}

// check's exit status, for every kind of source and every way it is run:
// without --against whether pollmaint accepts the source; with it, as
// cmp: the same file, another file, or trouble.
TEST(CheckCommand, StatusesAsAScriptNeedsThem)
{
    TempDir dir;
    const std::string with_warning = "# 6 Six sizes\r\nWhich size?\r\n";
    const std::string sources[] = { "#25 Late\r\n", with_warning, worked_source };
    write_file(dir / "worked.dat", worked_question_file());
    write_file(dir / "warned.dat", compiled(with_warning));
    const std::vector<std::vector<std::string>> columns = {
        {}, { "--strict" }, { "--against", "SAME" }, { "--against", "OTHER" }, { "--strict", "--against", "SAME" },
    };
    // Rows: error, warning only, clean.
    const int expected[3][5] = {
        { 1, 1, 2, 2, 2 },
        { 0, 1, 0, 1, 2 },
        { 0, 0, 0, 1, 0 },
    };
    const char* same[] = { "worked.dat", "warned.dat", "worked.dat" };
    const char* other[] = { "warned.dat", "worked.dat", "warned.dat" };
    for (std::size_t row = 0; row < 3; ++row) {
        write_file(dir / "q.txt", sources[row]);
        for (std::size_t column = 0; column < columns.size(); ++column) {
            std::vector<std::string> arguments { "check", "q.txt" };
            for (const std::string& option : columns[column])
                arguments.push_back(option == "SAME" ? same[row] : option == "OTHER" ? other[row] : option);
            RunResult run = polltool(dir.path(), arguments);
            EXPECT_EQ(run.status, expected[row][column]) << "source " << row << ", column " << column << run.output;
        }
    }
}

// check's hints: a title that begins with a blank, a # that opens a
// question where none was meant, and quoting that never nests; the texts
// it quotes decoded as the report decodes them.
TEST(CheckCommand, HintsAndQuotedTexts)
{
    TempDir dir;
    struct Case {
        std::string source;
        std::vector<std::string> options;
        std::string line;  // the first line of the output
    };
    const Case cases[] = {
        { "#1 Colour  Favourite colour\r\nWhich?\r\n", {},
            "q.txt:1: warning: the title begins with a blank (more than one blank after the label), which it keeps" },
        { "#1 Age\r\nHow old?\r\n#hashtag of the week\r\n", {},
            "q.txt:3: error: question number 0 is not from 1 to 20; a # at the start of a line always opens a question" },
        { "#7\tTabbed Title\r\nText\r\n", {},
            "q.txt:1: warning: '\\x09Tabbed' after the number belongs to the number's field and is ignored; the label "
            "is 'Title'" },
        { "#7x\x94 Label\r\nText\r\n", {},
            "q.txt:1: warning: 'x\xC3\xB6' after the number belongs to the number's field and is ignored; the label is "
            "'Label'" },
        { "#7x\xC3\xB6 Label\r\nText\r\n", { "--encoding", "utf-8" },
            "q.txt:1: warning: 'x\xC3\xB6' after the number belongs to the number's field and is ignored; the label is "
            "'Label'" },
    };
    for (const Case& c : cases) {
        write_file(dir / "q.txt", c.source);
        std::vector<std::string> arguments { "check", "q.txt" };
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        RunResult run = polltool(dir.path(), arguments);
        EXPECT_EQ(run.output.substr(0, run.output.find('\n')), c.line) << c.source;
    }
}

// check --json: the diagnostics and the summary, and the comparison.
TEST(CheckCommand, DiagnosticsAsJson)
{
    TempDir dir;
    write_file(dir / "pollques.dat", worked_question_file());
    write_file(dir / "q.txt", "#1 Colour  Favourite colour\r\nWhich?\r\n#25 Late\r\n");
    RunResult run = polltool(dir.path(), { "check", "q.txt", "--json" });
    EXPECT_EQ(run.output,
        "{\"ok\": true, \"file\": \"q.txt\", \"diagnostics\": [{\"line\": 1, \"severity\": \"warning\", \"message\": \"the title "
        "begins with a blank (more than one blank after the label), which it keeps\"}, {\"line\": 3, \"severity\": "
        "\"error\", \"message\": \"question number 25 is not from 1 to 20\"}], \"not_shown\": 0, \"errors\": 1, "
        "\"warnings\": 1, \"accepted\": false, \"questions\": 1, \"text_bytes\": 9, \"text_area\": 41000, "
        "\"against\": null, \"messages\": []}\n");
    EXPECT_EQ(run.status, 1);
    write_file(dir / "q.txt", worked_source);
    RunResult same = polltool(dir.path(), { "check", "q.txt", "--json", "--against", "pollques.dat" });
    EXPECT_NE(same.output.find("\"accepted\": true"), std::string::npos) << same.output;
    EXPECT_TRUE(same.output.ends_with(
        "\"against\": {\"file\": \"pollques.dat\", \"same\": true, \"differences\": []}, \"messages\": []}\n"))
        << same.output;
    EXPECT_EQ(same.status, 0);
}

#ifndef _WIN32
// A reader that takes what it needs and closes the pipe is no failure of
// the report.
TEST(ReportForms, AReaderThatStopsEarlyIsNoFailure)
{
    TempDir dir;
    write_file(dir / "pollques.dat", worked_question_file());
    write_file(dir / "pollresp.dat", answer_records(20000));
    RunOptions options;
    options.arguments = { "report", "--json", "--all" };
    options.output = RunOptions::Output::closed_pipe;
    RunResult run = run_program(POLLTOOL_EXE, dir.path(), "", options);
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.status, 0);
    options.output = RunOptions::Output::full_device;
    RunResult full = run_program(POLLTOOL_EXE, dir.path(), "", options);
    EXPECT_EQ(full.errors, "polltool: standard output: cannot write: No space left on device\n");
    EXPECT_EQ(full.status, 2);
}

// Cron gives a job /dev/null as standard input: a device that answers every
// question about holes with the offset asked must end the report as an
// empty pipe does, not spin on a data run of no bytes.
TEST(ReportForms, EndsOnEveryKindOfStandardInput)
{
    TempDir dir;
    write_file(dir / "pollques.dat", worked_question_file());
    RunOptions options;
    options.arguments = { "report", "-" };
    options.timeout_seconds = 20;
    RunResult pipe = run_program(POLLTOOL_EXE, dir.path(), "", options);
    EXPECT_TRUE(pipe.output.starts_with("standard input: 0 records; questions from pollques.dat\n")) << pipe.output;
    EXPECT_EQ(pipe.status, 0);
    options.input = RunOptions::Input::null_device;
    RunResult null_device = run_program(POLLTOOL_EXE, dir.path(), "", options);
    EXPECT_EQ(null_device.output, pipe.output);
    EXPECT_EQ(null_device.errors, "");
    EXPECT_EQ(null_device.status, 0);
}
#endif

} // namespace

namespace {

// A UTF-8 source with characters the board's code page lacks on three
// lines, after a note that holds one too: check names each of the three
// at its line and column and nothing else; pollmaint refuses the source
// at the first of them; the note alone is no fault, and its source is
// installed.
TEST(Utf8Check, EveryCharacterTheBoardLacksIsNamedOnceAndNotesAreNever)
{
    TempDir dir;
    write_file(dir / "u.txt", "note \xE2\x80\x94 line\r\n#1 Price In \xE2\x82\xAC\r\nText\r\n#2 Two A title\r\n"
                              "More \xE2\x82\xAC here\r\n#3 Three T\r\n\xE2\x80\x9Cquoted\r\n");
    RunResult check = polltool(dir.path(), { "check", "u.txt", "--source-encoding", "utf-8" });
    EXPECT_EQ(check.output,
        "u.txt:2: error: U+20AC EURO SIGN has no byte in code page 437 (column 13)\n"
        "u.txt:5: error: U+20AC EURO SIGN has no byte in code page 437 (column 6)\n"
        "u.txt:7: error: U+201C LEFT DOUBLE QUOTATION MARK has no byte in code page 437 (column 1)\n"
        "u.txt: 3 errors, 0 warnings: pollmaint refuses this source\n");
    EXPECT_EQ(check.status, 1);
    RunOptions options;
    options.arguments = { "--source", "u.txt", "--source-encoding", "utf-8" };
    RunResult refused = run_program(POLLMAINT_EXE, dir.path(), "", options);
    EXPECT_EQ(refused.errors, "pollmaint: u.txt:2:13: U+20AC EURO SIGN has no byte in code page 437\n");
    EXPECT_EQ(refused.status, 1);

    write_file(dir / "notes.txt", "note \xE2\x80\x94 line, \xE2\x82\xAC\r\n#1 Price In euro\r\nText\r\n");
    RunResult noted = polltool(dir.path(), { "check", "notes.txt", "--source-encoding", "utf-8" });
    EXPECT_EQ(noted.status, 0) << noted.output;
    options.arguments = { "--source", "notes.txt", "--source-encoding", "utf-8", "--quiet" };
    RunResult installed = run_program(POLLMAINT_EXE, dir.path(), "", options);
    EXPECT_EQ(installed.status, 0) << installed.errors;
    EXPECT_EQ(installed.errors, "");
}

// pollmaint's warnings quote the source's text as polltool check does: in
// UTF-8, decoded from the board's code page, never the board's raw bytes.
TEST(Utf8Check, PollmaintQuotesTheBoardsTextInUtf8)
{
    TempDir dir;
    write_file(dir / "q.txt", "#1 Age Pr\x82" "f\x82" "rez-vous une r\x82" "ponse tr\x8A" "s longue\r\nx\r\n");
    RunOptions options;
    options.arguments = { "--source", "q.txt", "--quiet" };
    RunResult run = run_program(POLLMAINT_EXE, dir.path(), "", options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors, "pollmaint: q.txt:1: warning: the title is 37 bytes long; the first 28 bytes are kept: "
                          "Pr\xC3\xA9" "f\xC3\xA9" "rez-vous une r\xC3\xA9" "ponse tr\n");
    RunResult check = polltool(dir.path(), { "check", "q.txt" });
    EXPECT_NE(check.output.find("Pr\xC3\xA9" "f\xC3\xA9" "rez-vous une r\xC3\xA9" "ponse tr\n"), std::string::npos)
        << check.output;
}

} // namespace

namespace {

// A question file an older build wrote on a UTF-8 board, its label cut at
// 10 bytes inside a character: polltool source in UTF-8 says so, with what
// gives a source that compiles back (status 1); the rebuild from the very
// source it came from changes no question, so --clear-changed clears
// nothing; on a code page 437 board, where bytes are cut as they stand,
// it is the very file the source gives.
TEST(Utf8Check, AnOlderBuildsCutInsideACharacterIsNoChange)
{
    TempDir dir;
    write_file(dir / "q.txt", "#1 ABCDEFGHI\xC3\xA9 Title\r\nText\r\n");
    write_file(dir / "pollresp.dat", answer_records(3));
    RunOptions options;
    options.arguments = { "--source", "q.txt", "--source-encoding", "utf-8", "--encoding", "utf-8", "--quiet" };
    ASSERT_EQ(run_program(POLLMAINT_EXE, dir.path(), "", options).status, 0);
    // The older build kept the label's first 10 bytes: the lead byte of é.
    std::string file = read_file(dir / "pollques.dat");
    ASSERT_EQ(file.substr(36, 10), std::string("ABCDEFGHI\0", 10));
    file[36 + 9] = '\xC3';
    write_file(dir / "pollques.dat", file);

    RunResult source = polltool(dir.path(), { "source", "--source-encoding", "utf-8", "--encoding", "utf-8" });
    EXPECT_EQ(source.status, 1);
    EXPECT_EQ(source.errors, "polltool: pollques.dat: warning: question 1: its label holds the bytes C3, which are no "
                             "UTF-8: this source will not compile back to the same file; polltool source without "
                             "--source-encoding gives one that does\n");

    options.arguments = { "--source", "q.txt", "--source-encoding", "utf-8", "--encoding", "utf-8", "--clear-changed",
        "--dry-run" };
    RunResult rebuild = run_program(POLLMAINT_EXE, dir.path(), "", options);
    EXPECT_EQ(rebuild.status, 0) << rebuild.errors;
    EXPECT_NE(rebuild.output.find("pollresp.dat: no question changed; nothing would be cleared"), std::string::npos)
        << rebuild.output;
    RunResult against = polltool(dir.path(),
        { "check", "q.txt", "--source-encoding", "utf-8", "--encoding", "utf-8", "--against", "pollques.dat" });
    EXPECT_NE(against.output.find("the same questions, but stored in other bytes"), std::string::npos) << against.output;
    RunResult cp437 = polltool(dir.path(), { "check", "q.txt", "--against", "pollques.dat" });
    EXPECT_EQ(cp437.status, 0) << cp437.output;
}

} // namespace

#ifndef _WIN32
namespace {

// A board of UTF-8 texts with wide and combining characters, and answers
// to a question the file does not define.
void write_wide_poll(const TempDir& dir, const std::string& option)
{
    write_file(dir / "pollques.dat",
        compiled("#1 \xE4\xB8\xAD\xE6\x96\x87 \xE4\xB8\xAD\xE6\x96\x87\xE7\x9A\x84\xE9\x97\xAE\xE9\xA2\x98 "
                 "Cafe\xCC\x81 a title\r\n1) " + option + "\r\n2) e\xCC\x81" "e\xCC\x81\r\n"));
    std::string records;
    for (int r = 0; r < 6; ++r) {
        std::string record(52, '\0');
        record[32] = static_cast<char>(1 + r % 2);
        record[36] = 3;
        records += record;
    }
    write_file(dir / "pollresp.dat", records);
}

std::size_t widest_line(const std::string& output)
{
    std::size_t widest = 0;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        widest = std::max(widest, platform::text_columns(line));
    }
    return widest;
}

} // namespace

// Every line of the text report fits the width in terminal columns (wide
// characters two, combining marks none), the first line and the note on
// an undefined question included; an option text exactly as long as the
// room is shown whole. (POSIX only: the test sets COLUMNS with setenv.)
TEST(ReportForms, EveryLineFitsTheWidthInColumns)
{
    EXPECT_EQ(platform::character_columns(U'a'), 1u);
    EXPECT_EQ(platform::character_columns(U'\u4E2D'), 2u);
    EXPECT_EQ(platform::character_columns(U'\uFF21'), 2u);
    EXPECT_EQ(platform::character_columns(U'\U0001F600'), 2u);
    EXPECT_EQ(platform::character_columns(U'\u0301'), 0u);
    EXPECT_EQ(platform::character_columns(U'\u200B'), 0u);
    for (const std::size_t width : { 40u, 60u, 80u }) {
        TempDir dir;
        // At 80 columns the room for an option's text is 41 columns: 20
        // wide characters and one more.
        std::string option;
        for (int i = 0; i < 20; ++i)
            option += "\xE4\xB8\xAD";
        option += "x";
        write_wide_poll(dir, option);
        ::setenv("COLUMNS", std::to_string(width).c_str(), 1);
        RunResult text = polltool(dir.path(), { "report", "--encoding", "utf-8" });
        ::unsetenv("COLUMNS");
        EXPECT_EQ(text.status, 0) << text.errors;
        EXPECT_LE(widest_line(text.output), width) << text.output;
        EXPECT_NE(text.output.find("--clear 5 clears them\n"), std::string::npos) << text.output;
        if (width == 80) {
            EXPECT_NE(text.output.find(option + " #"), std::string::npos) << "shown whole\n" << text.output;
        }
    }
}

// Without COLUMNS the report fits the terminal it is shown on.
TEST(ReportForms, WithoutColumnsTheTerminalsWidth)
{
    TempDir dir;
    write_wide_poll(dir, "an option");
    struct winsize size {};
    size.ws_col = 50;
    size.ws_row = 24;
    int terminal = -1;
    const pid_t child = ::forkpty(&terminal, nullptr, nullptr, &size);
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::unsetenv("COLUMNS");
        if (::chdir(dir.path().c_str()) != 0)
            ::_exit(126);
        ::execl(POLLTOOL_EXE, "polltool", "report", "--encoding", "utf-8", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::string seen;
    char chunk[4096];
    for (ssize_t got; (got = ::read(terminal, chunk, sizeof chunk)) > 0;)
        seen.append(chunk, static_cast<std::size_t>(got));
    ::close(terminal);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
    EXPECT_LE(widest_line(seen), 50u) << seen;
    EXPECT_GT(widest_line(seen), 40u) << seen;
}
#endif
