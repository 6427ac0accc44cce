// File names in every line of a run, results and reasons alike, are paths
// from where the program was started: with -C board, "board/pollresp.dat";
// with an absolute -C, the absolute path; in the system's separators.
#include "board_fixtures.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace test_support;
namespace fs = std::filesystem;

namespace {

// The name as the system writes it: "board/x" is "board\x" on Windows.
std::string native(std::string name)
{
    if (fs::path::preferred_separator != '/')
        std::replace(name.begin(), name.end(), '/', static_cast<char>(fs::path::preferred_separator));
    return name;
}

TEST(Names, FromWhereTheProgramStarted)
{
    struct Case {
        const char* program;
        std::vector<std::string> arguments;
        std::string output;
        std::string errors;
        int status;
    };
    TempDir dir;
    const std::string absolute = dir.path().string();
    const std::vector<Case> cases {
        { POLLMAINT_EXE, { "-C", "board", "--source", "questions.txt", "--clear", "2" },
            native("board/pollques.dat: 2 questions, 55 of 41000 bytes of text\n"
                   "board/pollresp.dat: question 2 cleared in 3 records\n"),
            "", 0 },
        { POLLMAINT_EXE, { "-C", absolute, "-C", "board", "--clear", "1" },
            native(absolute + "/board/pollresp.dat: question 1 cleared in 3 records\n"), "", 0 },
        { POLLMAINT_EXE, { "-C", "board", "--source", "missing.txt" }, "",
            native("pollmaint: board/missing.txt: cannot open: No such file or directory\n"), 1 },
        { POLLMAINT_EXE, { "-C", "board", "--source", "bad.txt" }, "",
            native("pollmaint: board/bad.txt: no questions: no line begins with #\n"), 1 },
        { POLLTOOL_EXE, { "-C", "board", "check", "bad.txt" },
            native("board/bad.txt: error: no questions: no line begins with #\n"
                   "board/bad.txt: 1 error, 0 warnings: pollmaint refuses this source\n"),
            "", 1 },
        { RULESMOD_EXE, { "-C", "board", "--set", "turns=30" },
            native("board/game/vorkane.rls: written: 30 300 100000 200000 0\n"), "", 0 },
    };
    for (const Case& c : cases) {
        fs::remove_all(dir / "board");
        fs::create_directories(dir / "board" / "game");
        write_file(dir / "board" / "pollresp.dat", answer_records(3));
        write_file(dir / "board" / "questions.txt", worked_source);
        write_file(dir / "board" / "bad.txt", "no question here\r\n");
        write_file(dir / "board" / "vorkane.pth", "game\r\n");
        write_file(dir / "board" / "game" / "vorkane.rls", "20 300 100000 200000 0\r\n");
        RunOptions options;
        options.arguments = c.arguments;
        RunResult run = run_program(c.program, dir.path(), "", options);
        EXPECT_EQ(run.output, c.output) << c.arguments[3];
        EXPECT_EQ(run.errors, c.errors) << c.arguments[3];
        EXPECT_EQ(run.status, c.status) << c.arguments[3];
    }
}

// A board and a source named in another script than the ANSI code page's
// (Cyrillic here): on Windows the programs take the wide command line, so
// the names reach them whole, and every line gives them back in UTF-8, as
// on Linux.
TEST(Names, InAnyScriptReachTheProgramWhole)
{
    TempDir dir;
    const std::string board = "\xD0\x94\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB0";
    const std::string source = "\xD0\xB2\xD0\xBE\xD0\xBF\xD1\x80\xD0\xBE\xD1\x81\xD1\x8B.txt";
    const auto named = [](const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); };
    const fs::path board_dir = dir.path() / named(board);
    fs::create_directory(board_dir);
    write_file(board_dir / named(source), worked_source);
    write_file(board_dir / "pollresp.dat", answer_records(3));
    RunOptions options;
    options.arguments = { "-C", board, "--source", source, "--clear", "2" };
    RunResult run = run_program(POLLMAINT_EXE, dir.path(), "", options);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.output,
        native(board + "/pollques.dat: 2 questions, 55 of 41000 bytes of text\n") + native(board + "/pollresp.dat")
            + ": question 2 cleared in 3 records\n");
    EXPECT_EQ(read_file(board_dir / "pollques.dat"), worked_question_file());
    options.arguments = { "-C", board, "check", source };
    RunResult check = run_program(POLLTOOL_EXE, dir.path(), "", options);
    EXPECT_EQ(check.status, 0) << check.errors;
    EXPECT_EQ(check.output, native(board + "/" + source) + ": 0 errors, 0 warnings: 2 questions, 55 of 41000 bytes of text\n");
}

#ifndef _WIN32
// After -C through a symbolic link, ".." goes up from where the link leads,
// as the system resolves it: the names shown are then the physical paths
// of the files changed; a spelling that names the directory entered is
// kept as it is.
TEST(Names, AfterALinkAreThoseOfTheFilesChanged)
{
    struct Case {
        const char* program;
        std::vector<std::string> arguments;
        std::string changed;  // below the test directory
        std::string shown;    // empty: the physical path of `changed`
    };
    const std::vector<Case> cases {
        { POLLMAINT_EXE, { "-C", "lnk", "-C", "../board", "--clear", "1" }, "a/board/pollresp.dat", "" },
        { POLLMAINT_EXE, { "-C", "lnk/../board", "--clear", "1" }, "a/board/pollresp.dat", "" },
        { POLLMAINT_EXE, { "-C", "lnk", "--clear", "1" }, "a/board/pollresp.dat", "lnk/pollresp.dat" },
        { RULESMOD_EXE, { "-C", "lnk", "-C", "../board", "--set", "turns=7" }, "a/board/vorkane.rls", "" },
        { POLLTOOL_EXE, { "-C", "lnk/../board", "report" }, "a/board/pollresp.dat", "" },
    };
    for (const Case& c : cases) {
        TempDir dir;
        for (const char* board : { "a/board", "board" }) {
            fs::create_directories(dir / board);
            write_file(dir / board / "pollresp.dat", answer_records(3));
            write_file(dir / board / "vorkane.rls", standard_rules);
        }
        fs::create_directory_symlink("a/board", dir / "lnk");
        RunOptions options;
        options.arguments = c.arguments;
        RunResult run = run_program(c.program, dir.path(), "", options);
        const std::string shown = c.shown.empty() ? (fs::canonical(dir.path()) / c.changed).string() : c.shown;
        EXPECT_TRUE(run.output.starts_with(shown + ":")) << run.output;
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(read_file(dir / "board" / "pollresp.dat"), answer_records(3)) << "the other board is untouched";
        EXPECT_EQ(read_file(dir / "board" / "vorkane.rls"), standard_rules);
    }
}
#endif

} // namespace
