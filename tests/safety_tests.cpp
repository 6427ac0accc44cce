// Two updates started at once: one of them is refused, the file holds
// exactly the winner's change, and nothing is left behind.
#include "board_fixtures.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <iostream>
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

} // namespace
