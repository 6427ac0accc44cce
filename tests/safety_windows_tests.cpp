// Windows only: a pollresp.tmp that another process holds open is a
// running update's, and is left alone; a pollresp.dat that another program
// holds open without sharing deletion is named as the file in use, and a
// failed run leaves nothing behind; --edit runs a batch file as editor; a
// DOS device's name given as a source is a device; a \\?\ name
// is named as given.
#include "board_fixtures.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <windows.h>

using namespace test_support;
namespace fs = std::filesystem;

namespace {

const std::string update_input = "n\n3\n\n";


// CON, NUL, COM1 and the others name devices in every folder, with any
// extension: refused as the devices they are, not as missing files.
TEST(DeviceNames, AreNoQuestionSource)
{
    TempDir dir;
    write_file(dir / "pollques.dat", "old");
    for (const char* name : { "CON", "nul", "AUX", "COM1", "LPT9", "CONIN$", "nul.txt" }) {
        RunOptions options;
        options.arguments = { "--source", name };
        RunResult run = run_program(POLLMAINT_EXE, dir.path(), "", options);
        EXPECT_EQ(run.errors, "pollmaint: " + std::string(name) + ": cannot open: a device, not a regular file\n") << name;
        EXPECT_EQ(run.status, 1) << name;
        options.arguments = { "check", name };
        RunResult check = run_program(POLLTOOL_EXE, dir.path(), "", options);
        EXPECT_EQ(check.errors, "polltool: " + std::string(name) + ": cannot open: a device, not a regular file\n")
            << name;
        EXPECT_EQ(check.status, 2) << name;
    }
    EXPECT_EQ(read_file(dir / "pollques.dat"), "old");
    EXPECT_EQ(entries_of(dir.path()), std::set<std::string> { "pollques.dat" });
}

// A directory given with the prefix for long names is named with it, its
// two backslashes kept.
TEST(LongNames, ThePrefixIsKeptInTheLines)
{
    TempDir dir;
    write_file(dir / "pollresp.dat", answer_records(3));
    const std::string prefixed = "\\\\?\\" + fs::absolute(dir.path()).make_preferred().string();
    RunOptions options;
    options.arguments = { "-C", prefixed, "--clear", "1", "--dry-run" };
    RunResult run = run_program(POLLMAINT_EXE, dir.path(), "", options);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.output, prefixed + "\\pollresp.dat: question 1 would be cleared in 3 records\n");
}

// A running update holds pollresp.tmp open sharing nothing.
TEST(TwoUpdates, FileHeldOpenByAnotherIsLeftAlone)
{
    TempDir dir;
    write_file(dir / "pollresp.dat", answer_records(3));
    write_file(dir / "pollresp.tmp", "in use");
    HANDLE held = CreateFileW((dir / "pollresp.tmp").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    RunResult run = run_program(POLLMAINT_EXE, dir.path(), update_input);
    CloseHandle(held);
    EXPECT_TRUE(run.output.ends_with("Updating response file...\nError opening temporary file.\n")) << run.output;
    EXPECT_EQ(run.errors, "pollmaint: pollresp.tmp: cannot create: another update is running (it holds this file "
                          "locked)\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(read_file(dir / "pollresp.dat"), answer_records(3));
    EXPECT_EQ(read_file(dir / "pollresp.tmp"), "in use");
}

// The poll module holds pollresp.dat open without sharing its deletion: the
// clearing cannot replace it, says which file is in use, and leaves the
// board as it was.
TEST(HeldAnswerFile, IsNamedAndNothingIsLeft)
{
    TempDir dir;
    write_file(dir / "pollresp.dat", answer_records(3));
    write_file(dir / "pollresp.bak", "previous");
    HANDLE held = CreateFileW((dir / "pollresp.dat").c_str(), GENERIC_READ | GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    RunOptions options;
    options.arguments = { "--clear", "3" };
    RunResult run = run_program(POLLMAINT_EXE, dir.path(), "", options);
    CloseHandle(held);
    EXPECT_EQ(run.errors, "pollmaint: pollresp.dat: cannot replace: another program holds it open without sharing "
                          "deletion\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(read_file(dir / "pollresp.dat"), answer_records(3));
    EXPECT_EQ(read_file(dir / "pollresp.bak"), "previous");
    EXPECT_EQ(entries_of(dir.path()), (std::set<std::string> { "pollresp.bak", "pollresp.dat" }));
}

// pollmaint --edit with a batch file as the editor: it puts a new source
// in the place of the one it is given, which is then installed.
TEST(Edit, WithABatchFileEditor)
{
    TempDir dir;
    write_file(dir / "pollques.dat", worked_question_file());
    write_file(dir / "new.txt", "#1 Age\r\nHow old?\r\n");
    write_file(dir / "edit.bat", "@copy /y \"" + (dir / "new.txt").string() + "\" %1 >nul\r\n");
    const std::string editor = "EDITOR=" + (dir / "edit.bat").string();
    _putenv(editor.c_str());
    RunOptions options;
    options.arguments = { "--edit" };
    RunResult run = run_program(POLLMAINT_EXE, dir.path(), "", options);
    _putenv("EDITOR=");
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_TRUE(run.output.ends_with("pollques.dat: 1 question, 10 of 41000 bytes of text\n")) << run.output;
    EXPECT_EQ(read_file(dir / "pollques.bak"), worked_question_file());
    EXPECT_EQ(entries_of(dir.path()), (std::set<std::string> { "edit.bat", "new.txt", "pollques.bak", "pollques.dat" }));
}

} // namespace
