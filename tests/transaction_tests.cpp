// The three verbs of a change of board files in process, where a table of
// outcomes says more than a run of a program: a lock taken twice, a change
// of the poll's two files where one has nothing to change or the second
// cannot follow, and more locks at once than the signal handler can keep.
#include "board_fixtures.h"
#include "program_run.h"

#include "failing_calls.h"

#include "pollfiles/board_names.h"

#include "platform/replacement.h"
#include "platform/system_calls.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace test_support;
namespace fs = std::filesystem;

namespace {

using platform::FileOutcome;
using State = platform::FileOutcome::State;

std::span<const std::uint8_t> bytes_of(const std::string& text)
{
    return { reinterpret_cast<const std::uint8_t*>(text.data()), text.size() };
}

// A replacement of `names.target` that holds `content`.
platform::Replacement written(const platform::ReplacementNames& names, const std::string& content)
{
    platform::Result<platform::Replacement> made = platform::Replacement::begin(names);
    EXPECT_TRUE(made.ok()) << (made ? "" : made.failure().reason);
    EXPECT_TRUE(made.value().file().write(bytes_of(content)).ok());
    return std::move(made.value());
}

} // namespace

// A lock is one run's at a time: a second take is busy, as a dry run's
// check says, until the first is released; a replacement made on it and
// discarded leaves nothing.
TEST(Transaction, ALockIsHeldByOneAtATime)
{
    TempDir dir;
    const platform::ReplacementNames names { .target = dir / "a.dat", .lock = dir / "a.dat.~lock", .backup = dir / "a.bak" };
    write_file(names.target, "old");
    platform::Result<platform::Lock> first = platform::Lock::take(names);
    ASSERT_TRUE(first.ok()) << first.failure().reason;
    platform::Result<platform::Lock> second = platform::Lock::take(names);
    ASSERT_FALSE(second.ok());
    EXPECT_TRUE(second.failure().busy) << second.failure().reason;
    const platform::Plan plan = platform::Lock::check(names);
    EXPECT_TRUE(plan.replaceable.ok());
    ASSERT_FALSE(plan.status().ok());
    EXPECT_TRUE(plan.status().failure().busy);
    first.value().release();
    EXPECT_EQ(entries_of(dir.path()), std::set<std::string> { "a.dat" });
    EXPECT_TRUE(platform::Lock::check(names).status().ok());

    platform::Result<platform::Lock> again = platform::Lock::take(names);
    ASSERT_TRUE(again.ok()) << again.failure().reason;
    {
        platform::Result<platform::Replacement> made = platform::Replacement::on(std::move(again.value()));
        ASSERT_TRUE(made.ok()) << made.failure().reason;
        ASSERT_TRUE(made.value().file().write(bytes_of("new")).ok());
    }
    EXPECT_EQ(entries_of(dir.path()), std::set<std::string> { "a.dat" });
    EXPECT_EQ(read_file(names.target), "old");
}

// A change of the question file and the answer file commits once, with an
// outcome per file: both in place, each old one its backup; one alone where
// the other had nothing to change; neither where the second's rename fails
// (the first put back); nothing where it holds nothing. No lock, private
// name or record is left in any case.
TEST(Transaction, AChangeCommitsItsFilesOnceWithAnOutcomeEach)
{
    struct Case {
        const char* name;
        bool questions;
        bool answers;
        bool answers_rename_fails;
        std::vector<State> states;
    };
    const std::vector<Case> cases {
        { "both files", true, true, false, { State::done, State::done } },
        { "the answers have nothing to change", true, false, false, { State::done } },
        { "the answers cannot follow", true, true, true, { State::not_done, State::not_done } },
        { "nothing to change", false, false, false, {} },
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_file(dir / "pollques.dat", "old questions");
        write_file(dir / "pollresp.dat", "old answers");
        platform::Change change;
        if (c.questions)
            change.add(written(pollfiles::question_file_names(dir.path()), "new questions"));
        if (c.answers)
            change.add(written(pollfiles::answer_file_names(dir.path()), "new answers"));
        bool failed = false;
        if (c.answers_rename_fails) {
            // The rename over pollresp.dat; on Windows the new file, which
            // is its lock's only name, is renamed through its handle: the
            // second such rename, after the question file's.
            int handle_renames = 0;
            platform::system_calls::set_hooks({ .before =
                                                    [&failed, handle_renames](
                                                        const platform::system_calls::Facts& facts) mutable {
                                                        if (facts.call != platform::system_calls::Call::rename)
                                                            return 0;
                                                        const bool over_answers = facts.second_name != nullptr
                                                            ? fs::path(facts.second_name).filename() == "pollresp.dat"
                                                            : ++handle_renames == 2;
                                                        failed = failed || over_answers;
                                                        return over_answers ? injected_error : 0;
                                                    },
                .after = {} });
        }
        const platform::ChangeOutcome outcome = change.commit();
        platform::system_calls::set_hooks({});
        EXPECT_EQ(failed, c.answers_rename_fails) << c.name;
        std::vector<State> states;
        for (const FileOutcome& file : outcome.files)
            states.push_back(file.state);
        EXPECT_EQ(states, c.states) << c.name;
        EXPECT_FALSE(outcome.record_left.has_value()) << c.name;
        EXPECT_TRUE(change.empty()) << c.name;

        const bool questions_in = c.questions && !c.answers_rename_fails;
        const bool answers_in = c.answers && !c.answers_rename_fails;
        EXPECT_EQ(read_file(dir / "pollques.dat"), questions_in ? "new questions" : "old questions") << c.name;
        EXPECT_EQ(read_file(dir / "pollresp.dat"), answers_in ? "new answers" : "old answers") << c.name;
        std::set<std::string> expected { "pollques.dat", "pollresp.dat" };
        if (questions_in)
            expected.insert("pollques.bak");
        if (answers_in)
            expected.insert("pollresp.bak");
        EXPECT_EQ(entries_of(dir.path()), expected) << c.name;
        if (questions_in) {
            EXPECT_EQ(read_file(dir / "pollques.bak"), "old questions") << c.name;
        }
        if (c.answers_rename_fails) {
            ASSERT_EQ(outcome.files.size(), 2U) << c.name;
            EXPECT_TRUE(outcome.files.front().put_back) << c.name;
            EXPECT_EQ(outcome.files.front().target, dir / "pollques.dat") << c.name;
            ASSERT_TRUE(outcome.files.back().failure.has_value()) << c.name;
            EXPECT_EQ(outcome.files.back().failure->file, dir / "pollresp.dat") << c.name;
        }
    }
}

// A run that holds more locks at once than the signal handler can keep
// (which must take them away on a kill) is told so, not that a name is too
// long, and takes nothing more.
TEST(Transaction, MoreLocksThanTheHandlerKeepsAreRefusedAsSuch)
{
    TempDir dir;
    std::vector<platform::Lock> held;
    std::optional<platform::Failure> refused;
    for (int file = 0; file < 64 && !refused; ++file) {
        const fs::path target = dir / ("f" + std::to_string(file));
        platform::Result<platform::Lock> lock = platform::Lock::take(platform::own_file_names(target));
        if (lock)
            held.push_back(std::move(lock.value()));
        else
            refused = lock.failure();
    }
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->reason, "too many files are being replaced at once");
    EXPECT_GE(held.size(), 4U);
    EXPECT_EQ(entries_of(dir.path()).size(), held.size());
    held.clear();
    EXPECT_TRUE(entries_of(dir.path()).empty());
}
