// Board directories made by DOS programs: the fixed file names are found
// in any case and replaced under the name they have; new files are created
// in lower case. (On Windows the file system itself ignores case.)
#include "board_fixtures.h"
#include "program_run.h"

#include <gtest/gtest.h>

using namespace test_support;
namespace fs = std::filesystem;

namespace {

const std::string turned_off = "20 300 100000 200000 1\r\n";

#ifndef _WIN32

TEST(DosNames, RulesFileAndPathFileInUpperCase)
{
    TempDir dir;
    fs::create_directory(dir / "GAME");
    write_file(dir / "VORKANE.PTH", "GAME\\\r\n");
    write_file(dir / "GAME" / "VORKANE.RLS", standard_rules);
    RunResult run = run_program(RULESMOD_EXE, dir.path(), "y n");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(read_file(dir / "GAME" / "VORKANE.RLS"), turned_off);
    EXPECT_EQ(entries_of(dir / "GAME"), std::set<std::string> { "VORKANE.RLS" });
}

TEST(DosNames, WhichRulesFileIsUsed)
{
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::string changed;  // empty: none is found
    };
    const Case cases[] = {
        { "mixed case", { "Vorkane.Rls" }, "Vorkane.Rls" },
        { "two matches", { "VORKANE.RLS", "Vorkane.rls" }, "" },
        { "two matches and the exact name", { "VORKANE.RLS", "Vorkane.rls", "vorkane.rls" }, "vorkane.rls" },
        { "a different name", { "VORKANE.RL" }, "" },
    };
    for (const Case& c : cases) {
        TempDir dir;
        for (const std::string& file : c.files)
            write_file(dir / file, standard_rules);
        RunResult run = run_program(RULESMOD_EXE, dir.path(), "y n");
        EXPECT_EQ(run.status, c.changed.empty() ? 1 : 0) << c.name;
        if (c.changed.empty()) {
            EXPECT_TRUE(run.output.ends_with("Unable to load Rules file\n")) << c.name;
        }
        for (const std::string& file : c.files)
            EXPECT_EQ(read_file(dir / file), file == c.changed ? turned_off : standard_rules) << c.name << file;
        EXPECT_EQ(entries_of(dir.path()), std::set<std::string>(c.files.begin(), c.files.end())) << c.name;
    }
}

TEST(DosNames, PollFilesInUpperCase)
{
    TempDir dir;
    write_file(dir / "questions.txt", worked_source);
    write_file(dir / "POLLQUES.DAT", "old");
    write_file(dir / "POLLRESP.DAT", answer_records(3));
    write_file(dir / "POLLRESP.TMP", std::string(300, 'L'));
    RunResult run = run_program(POLLMAINT_EXE, dir.path(), "y\nquestions.txt\n3\n\n");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(read_file(dir / "POLLQUES.DAT"), worked_question_file());
    EXPECT_EQ(read_file(dir / "POLLRESP.DAT"), with_cleared(answer_records(3), { 3 }));
    // The update's temporary file, which is also its lock, always has the
    // lower-case name: a file of another name is none of its business.
    EXPECT_EQ(read_file(dir / "POLLRESP.TMP"), std::string(300, 'L'));
    // Backups are made under lower-case names.
    EXPECT_EQ(read_file(dir / "pollques.bak"), "old");
    EXPECT_EQ(entries_of(dir.path()), (std::set<std::string> { "POLLQUES.DAT", "POLLRESP.DAT", "POLLRESP.TMP",
                                          "pollques.bak", "pollresp.bak", "questions.txt" }));
}

TEST(DosNames, PollFilesInMixedCaseOrMissing)
{
    TempDir dir;
    write_file(dir / "questions.txt", worked_source);
    write_file(dir / "PollResp.Dat", answer_records(2));
    write_file(dir / "PollQues.dat", "one");
    write_file(dir / "POLLQUES.DAT", "two");
    RunResult run = run_program(POLLMAINT_EXE, dir.path(), "y\nquestions.txt\n20\n\n");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(read_file(dir / "PollResp.Dat"), with_cleared(answer_records(2), { 20 }));
    // Two question files that differ only in case: neither is used.
    EXPECT_EQ(read_file(dir / "PollQues.dat"), "one");
    EXPECT_EQ(read_file(dir / "POLLQUES.DAT"), "two");
    EXPECT_EQ(read_file(dir / "pollques.dat"), worked_question_file());
    EXPECT_EQ(entries_of(dir.path()),
        (std::set<std::string> { "POLLQUES.DAT", "PollQues.dat", "PollResp.Dat", "pollques.dat", "pollresp.bak",
            "questions.txt" }));
}

TEST(DosNames, SourceFileNameIsTakenAsTyped)
{
    TempDir dir;
    write_file(dir / "questions.txt", worked_source);
    RunResult run = run_program(POLLMAINT_EXE, dir.path(), "y\nQUESTIONS.TXT\n\n\n");
    EXPECT_NE(run.output.find("Error opening file.\n"), std::string::npos);
    EXPECT_EQ(entries_of(dir.path()), std::set<std::string> { "questions.txt" });
}

#endif

#ifdef _WIN32

// A vorkane.pth that a DOS program wrote holds code page 437: its
// G\x8EME is the folder GÄME, whatever the ANSI code page.
TEST(DosNames, PathFileBytesAreTheDosCodePage)
{
    TempDir dir;
    const fs::path game = dir.path() / fs::path(L"G\u00C4ME");
    fs::create_directory(game);
    write_file(dir / "vorkane.pth", "G\x8E" "ME\\\r\n");
    write_file(game / "vorkane.rls", standard_rules);
    RunResult run = run_program(RULESMOD_EXE, dir.path(), "y n");
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(read_file(game / "vorkane.rls"), turned_off);
}

#endif

// On every system a line names a board file as the directory holds it: a
// DOS program's POLLRESP.DAT is POLLRESP.DAT in the result line, also
// where the file system itself ignores case.
TEST(DosNames, LinesNameTheFilesAsTheDirectoryHoldsThem)
{
    TempDir dir;
    write_file(dir / "POLLQUES.DAT", worked_question_file());
    write_file(dir / "POLLRESP.DAT", answer_records(3));
    RunOptions options;
    options.arguments = { "--clear", "2" };
    RunResult run = run_program(POLLMAINT_EXE, dir.path(), "", options);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.output, "POLLRESP.DAT: question 2 cleared in 3 records\n");
    EXPECT_EQ(read_file(dir / "POLLRESP.DAT"), with_cleared(answer_records(3), { 2 }));
    EXPECT_EQ(entries_of(dir.path()), (std::set<std::string> { "POLLQUES.DAT", "POLLRESP.DAT", "pollresp.bak" }));
}

} // namespace
