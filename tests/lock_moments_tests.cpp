// POSIX only: runs and operators at the moments of a lock, caught with
// strace. A second save while the first holds the lock is busy; a lock a
// run has made but not yet locked is never held by two runs at once, and
// an operator who moves it over the answer file then loses nothing.
#include "board_fixtures.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include "posix_board.h"

using namespace test_support;
namespace fs = std::filesystem;

namespace {

// A clearing that waited for another reads the answer file as the other
// left it, once it holds the lock: the other's replacement is no change
// during its copy, so a waited --quiet job says nothing, as cron wants.
TEST(TwoClearings, TheWaitingOneReadsOnlyOnceItHoldsTheLock)
{
    SKIP_WITHOUT_STRACE();
    TempDir dir;
    const std::string records = answer_records(1000);
    write_file(dir / "pollresp.dat", records);
    RunOptions slow;
    slow.arguments = { "-o", "/dev/null", "-E", std::string(untraceable_leak_check), "-e", "trace=rename", "-e",
        "inject=rename:delay_enter=500000:when=1", POLLMAINT_EXE, "--clear", "3", "--quiet" };
    BackgroundRun first("/usr/bin/strace", dir.path(), "", slow);
    wait_until([&] { return lock_is_held(dir / "pollresp.tmp"); });
    ASSERT_TRUE(lock_is_held(dir / "pollresp.tmp")) << "the first clearing never took its lock";
    RunOptions options;
    options.arguments = { "--clear", "2", "--quiet", "--wait", "10" };
    RunResult waited = run_program(POLLMAINT_EXE, dir.path(), "", options);
    RunResult done = first.finish();
    EXPECT_EQ(done.status, 0) << done.errors;
    EXPECT_EQ(waited.output, "");
    EXPECT_EQ(waited.errors, "");
    EXPECT_EQ(waited.status, 0);
    EXPECT_EQ(read_file(dir / "pollresp.dat"), with_cleared(records, { 2, 3 }));
    EXPECT_EQ(read_file(dir / "pollresp.bak"), with_cleared(records, { 3 }));
}

// A second save while the first holds the lock is told so and changes
// nothing; the first save's change stays.
TEST(TwoSaves, NeverPassEachOther)
{
    SKIP_WITHOUT_STRACE();
    TempDir dir;
    write_file(dir / "vorkane.rls", standard_rules);
    RunOptions slow;
    slow.arguments = { "-o", "/dev/null", "-E", std::string(untraceable_leak_check), "-e", "trace=rename", "-e",
        "inject=rename:delay_enter=500000", RULESMOD_EXE, "--set", "turns=31" };
    BackgroundRun first("/usr/bin/strace", dir.path(), "", slow);
    wait_until([&] { return lock_is_held(dir / "vorkane.rls.~lock"); });
    ASSERT_TRUE(lock_is_held(dir / "vorkane.rls.~lock")) << "the first save never took its lock";
    RunOptions options;
    options.arguments = { "--set", "score=77" };
    RunResult second = run_program(RULESMOD_EXE, dir.path(), "", options);
    EXPECT_EQ(second.status, 75);
    EXPECT_TRUE(second.errors.starts_with("rulesmod: vorkane.rls.~lock: cannot create: another update is running"))
        << second.errors;
    // With --wait the second save waits for the first and then goes on.
    options.arguments = { "--set", "score=77", "--wait", "10" };
    RunResult waited = run_program(RULESMOD_EXE, dir.path(), "", options);
    RunResult done = first.finish();
    EXPECT_EQ(done.status, 0) << done.errors;
    EXPECT_EQ(waited.status, 0) << waited.errors;
    EXPECT_EQ(read_file(dir / "vorkane.rls"), "31 300 100000 77 0\r\n");
    EXPECT_EQ(entries_of(dir.path()), std::set<std::string> { "vorkane.rls" });

    // The dialogue waits for a save that holds the lock for a moment, and
    // then finds the bytes it read changed.
    write_file(dir / "vorkane.rls", standard_rules);
    slow.arguments.back() = "turns=32";
    BackgroundRun again("/usr/bin/strace", dir.path(), "", slow);
    wait_until([&] { return lock_is_held(dir / "vorkane.rls.~lock"); });
    RunResult dialogue = run_program(RULESMOD_EXE, dir.path(), "y n");
    EXPECT_EQ(again.finish().status, 0);
    EXPECT_EQ(dialogue.status, 1) << "the other save changed the file after the dialogue read it";
    EXPECT_TRUE(dialogue.errors.ends_with("cannot replace: changed by another program since it was read; your changes were not written: run "
                      "rulesmod again to start from the new file\n"))
        << dialogue.errors;
}

// A save held right after it made the lock's name, before it locked it: a
// second save takes the name for a dead run's, removes it and saves. The
// first must then find its lock gone and take the lock anew, not save
// beside the second one; waiting for it, it saves the file as the second
// left it.
TEST(TwoSaves, ALockJustMadeIsNeverHeldTwice)
{
    SKIP_WITHOUT_STRACE();
    TempDir dir;
    write_file(dir / "vorkane.rls", standard_rules);
    const fs::path lock = dir / "vorkane.rls.~lock";
    BackgroundRun first("/usr/bin/strace", dir.path(), "",
        held_before_locking(RULESMOD_EXE, lock, 1000000, { "--set", "turns=31", "--wait", "10" }));
    wait_until([&] { return fs::exists(lock); });
    ASSERT_FALSE(lock_is_held(lock)) << "the first save locked its lock at once";
    RunOptions options;
    options.arguments = { "--set", "score=77" };
    RunResult second = run_program(RULESMOD_EXE, dir.path(), "", options);
    RunResult done = first.finish();
    EXPECT_EQ(done.status, 0) << done.errors;
    EXPECT_EQ(entries_of(dir.path()), std::set<std::string> { "vorkane.rls" });
    if (second.status == 75 && read_file(dir / "vorkane.rls") == "31 300 100000 200000 0\r\n")
        GTEST_SKIP() << "the second save came only after the first had locked its lock (a machine this slow "
                        "needs a longer delay), so the moment between was not tried";
    EXPECT_EQ(second.status, 0) << second.errors;
    EXPECT_EQ(read_file(dir / "vorkane.rls"), "31 300 100000 77 0\r\n");
}

// An operator who moves the copy's name (pollresp.tmp) over the answer file
// right after the update made it, before it locked it: the update keeps
// that file as its copy, so the records end up there with the answers
// cleared, and it says what happened.
TEST(OperatorDuringUpdate, TemporaryJustMadeMovedOverTheAnswerFile)
{
    SKIP_WITHOUT_STRACE();
    const std::string old_content = answer_records(1000);
    TempDir dir;
    write_file(dir / "pollresp.dat", old_content);
    fs::permissions(dir / "pollresp.dat", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const fs::path lock = dir / "pollresp.tmp";
    BackgroundRun update("/usr/bin/strace", dir.path(), "n\n3\n\n", held_before_locking(POLLMAINT_EXE, lock, 500000, {}));
    wait_until([&] { return fs::exists(lock); });
    ASSERT_FALSE(lock_is_held(lock)) << "the update locked its copy at once";
    fs::rename(lock, dir / "pollresp.dat");
    expect_copy_kept_in_place(update.finish(), dir.path(), old_content);
}

} // namespace
