// A rules save from a script run in process with the system-call seam
// failing its calls, on every system: each call in turn failing once, and
// each call in turn the first of all that fail, as a crash leaves the
// files. The save is whole or not made, says so, and leaves nothing that
// the next save does not remove.
#include "options.h"
#include "rules_script.h"

#include "board_fixtures.h"
#include "failing_calls.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace test_support;

namespace {

const std::string saved = "5 300 100000 200000 0\r\n";

int run_rulesmod(const std::filesystem::path& dir, std::string& errors)
{
    const std::vector<std::string_view> given { "--set", "turns=5" };
    auto arguments = platform::parse_arguments(given, rulesmod::options);
    EXPECT_TRUE(arguments.ok());
    std::ostringstream out;
    std::ostringstream err;
    const int status = rulesmod::run_rules_script(arguments.value(), out, err, dir);
    errors = err.str();
    return status;
}

} // namespace

TEST(SeamRules, EachFailedOrLastCallLeavesAWholeRulesFile)
{
    for (const bool crash : { false, true }) {
        for (int nth = 1;; ++nth) {
            TempDir dir;
            write_file(dir / "vorkane.rls", standard_rules);
            const std::string at = std::string(crash ? "crash at" : "failed") + " call " + std::to_string(nth);
            std::string errors;
            int status = 0;
            bool failed = false;
            {
                FailingCalls failing(nth, crash);
                status = run_rulesmod(dir.path(), errors);
                failed = failing.failed();
            }
            if (!failed) {
                EXPECT_EQ(status, 0) << at << errors;
                break;
            }
            const std::string now = read_file(dir / "vorkane.rls");
            EXPECT_TRUE(now == standard_rules || now == saved) << at;
            if (!crash && status == 0) {
                EXPECT_EQ(now, saved) << at;
                EXPECT_EQ(entries_of(dir.path()), std::set<std::string> { "vorkane.rls" }) << at;
                continue;
            }
            if (!crash) {
                EXPECT_EQ(status, 1) << at << errors;
                EXPECT_NE(errors, "") << at;
            }
            EXPECT_EQ(run_rulesmod(dir.path(), errors), 0) << at << errors;
            EXPECT_EQ(read_file(dir / "vorkane.rls"), saved) << at;
            EXPECT_EQ(entries_of(dir.path()), std::set<std::string> { "vorkane.rls" }) << at;
        }
    }
}

#ifndef _WIN32
// The game's directory swapped for a link to another game's at the very
// rename over the rules file, after every check: the save is made in the
// directory that was judged, never in the other one.
TEST(SeamRules, ADirectorySwappedAtTheLastStepIsNotTheOneWritten)
{
    namespace fs = std::filesystem;
    TempDir dir;
    fs::create_directory(dir / "game");
    fs::create_directory(dir / "other");
    write_file(dir / "vorkane.pth", "GAME\\\r\n");
    write_file(dir / "game" / "vorkane.rls", standard_rules);
    write_file(dir / "other" / "vorkane.rls", standard_rules);
    bool swapped = false;
    platform::system_calls::set_hooks({ .before =
                                            [&](const Facts& facts) {
                                                const bool over_rules = facts.call == Call::rename && !swapped
                                                    && std::string_view(facts.second_name).ends_with("/vorkane.rls");
                                                if (over_rules) {
                                                    fs::rename(dir / "game", dir / "game.old");
                                                    fs::create_directory_symlink(dir / "other", dir / "game");
                                                    swapped = true;
                                                }
                                                return 0;
                                            },
        .after = {} });
    std::string errors;
    const int status = run_rulesmod(dir.path(), errors);
    platform::system_calls::set_hooks({});
    ASSERT_TRUE(swapped);
    EXPECT_EQ(status, 0) << errors;
    EXPECT_EQ(read_file(dir / "game.old" / "vorkane.rls"), saved);
    EXPECT_EQ(read_file(dir / "other" / "vorkane.rls"), standard_rules);
    EXPECT_EQ(entries_of(dir / "other"), std::set<std::string> { "vorkane.rls" });
    EXPECT_EQ(entries_of(dir / "game.old"), std::set<std::string> { "vorkane.rls" });
}
#endif
