// Runs started at once: two updates, one of them refused, the file holding
// exactly the winner's change; saves that wait, each change kept; nothing
// left behind.
#include "board_fixtures.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <regex>

using namespace test_support;
namespace fs = std::filesystem;

namespace {

// Where the system tells (POSIX), the reason names the process that holds
// the lock.
const std::regex running_update_reason(std::string("pollmaint: pollresp.tmp: cannot create: another update is running \\(")
    + (has_posix_file_controls() ? "process [0-9]+" : "it") + " holds this file locked\\)\n");

TEST(TwoUpdates, NeverBothReplaceTheFile)
{
    const std::string old_content = answer_records(300000);
    const std::string only_first = with_cleared(old_content, { 3 });
    const std::string only_second = with_cleared(old_content, { 5 });
    const std::string both = with_cleared(old_content, { 3, 5 });
    int refused = 0;
    for (int trial = 0; trial < 12; ++trial) {
        TempDir dir;
        write_file(dir / "pollresp.dat", old_content);
        BackgroundRun first(POLLMAINT_EXE, dir.path(), "n\n3\n\n");
        BackgroundRun second(POLLMAINT_EXE, dir.path(), "n\n5\n\n");
        RunResult a = first.finish();
        RunResult b = second.finish();
        const std::string after = read_file(dir / "pollresp.dat");
        ASSERT_TRUE(a.status == 0 || b.status == 0) << a.output << a.errors << b.output << b.errors;
        if (a.status == 0 && b.status == 0) {
            EXPECT_EQ(after, both) << trial;
        } else {
            const RunResult& loser = a.status == 0 ? b : a;
            EXPECT_TRUE(loser.output.ends_with("Updating response file...\nError opening temporary file.\n"))
                << loser.output;
            EXPECT_TRUE(std::regex_match(loser.errors, running_update_reason)) << loser.errors;
            EXPECT_EQ(loser.status, 1);
            EXPECT_EQ(after, a.status == 0 ? only_first : only_second) << trial;
            ++refused;
        }
        EXPECT_EQ(entries_of(dir.path()), (std::set<std::string> { "pollresp.bak", "pollresp.dat" })) << trial;
    }
    std::cout << refused << " of 12 trials overlapped; the second update was refused each time\n";
    if (refused == 0)
        GTEST_SKIP() << "no two updates overlapped in 12 trials on this machine, so the refusal was not exercised";
}

// Saves started at once, each changing another value and each willing to
// wait: every one ends well and every change is in the file. A run that
// took a lock made a moment before for a dead run's must not leave two
// runs holding it.
TEST(ManySaves, EachChangeIsKept)
{
    const std::vector<std::string> settings { "game=off", "turns=31", "planets=9", "credits=123", "score=77" };
    for (int trial = 0; trial < 20; ++trial) {
        TempDir dir;
        write_file(dir / "vorkane.rls", standard_rules);
        std::vector<std::unique_ptr<BackgroundRun>> saves;
        for (const std::string& setting : settings) {
            RunOptions options;
            options.arguments = { "--set", setting, "--wait", "30" };
            saves.push_back(std::make_unique<BackgroundRun>(RULESMOD_EXE, dir.path(), "", options));
        }
        for (auto& save : saves) {
            RunResult done = save->finish();
            EXPECT_EQ(done.status, 0) << done.errors;
        }
        ASSERT_EQ(read_file(dir / "vorkane.rls"), "31 9 123 77 1\r\n") << trial;
        EXPECT_EQ(entries_of(dir.path()), std::set<std::string> { "vorkane.rls" });
    }
}

} // namespace
