// pollmaint --archive: the poll kept whole in a new dated folder, the board
// left as it is; refusals that change nothing; the week's change after it
// in one run; and a crash at each call, which leaves a whole folder or
// none, and a private folder that the next run removes.
#include "poll_archive.h"

#include "board_fixtures.h"
#include "pollmaint_in_process.h"
#include "program_run.h"

#include "failing_calls.h"

#include "pollfiles/board_names.h"

#include "platform/console.h"
#include "platform/replacement.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace test_support;
namespace fs = std::filesystem;

namespace {

const std::string today = pollmaint::dated_names().front();

// A path as the lines name it on this system.
std::string shown(const std::string& name)
{
    return fs::path(name).make_preferred().string();
}

// A JSON string of `name` as the lines name it.
std::string json_shown(const std::string& name)
{
    std::string quoted;
    for (char c : shown(name))
        quoted += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return quoted;
}

const std::string records = answer_records(4);

// The worked board: its question file and four answer records.
void write_board(const fs::path& dir)
{
    write_file(dir / "pollques.dat", worked_question_file());
    write_file(dir / "pollresp.dat", records);
}

// Every file under `dir`, by its path relative to it, with its bytes.
std::map<std::string, std::string> tree_of(const fs::path& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = fs::relative(entry.path(), dir).generic_string();
        files[name] = entry.is_directory() ? std::string("(folder)") : read_file(entry.path());
    }
    return files;
}

// The worked board's archive under `folder`, as the tree lists it.
std::map<std::string, std::string> archived(const std::string& folder, bool answers = true)
{
    std::map<std::string, std::string> files { { folder, "(folder)" },
        { folder + "/pollques.dat", worked_question_file() },
        { folder + "/pollques.txt", "" } };
    if (answers)
        files[folder + "/pollresp.dat"] = records;
    return files;
}

// The tree with each archive's source left out (compared on its own).
std::map<std::string, std::string> without_sources(std::map<std::string, std::string> files)
{
    for (auto& [name, bytes] : files) {
        if (name.ends_with("/pollques.txt"))
            bytes.clear();
    }
    return files;
}

RunResult run_pollmaint(const fs::path& dir, std::vector<std::string> words)
{
    return run_with_arguments(POLLMAINT_EXE, dir, std::move(words));
}

} // namespace

// The folder holds the two board files byte for byte with their bits and
// a source that compiles back to the question file; a second archive of
// the day takes the next number; a dry run names the one it would make and
// makes nothing; --json tells the same; the board is never changed.
TEST(Archive, KeepsThePollWholeInADatedFolder)
{
    TempDir dir;
    write_board(dir.path());
#ifndef _WIN32
    fs::permissions(dir / "pollresp.dat", fs::perms::owner_read | fs::perms::owner_write);
#endif
    RunResult run = run_pollmaint(dir.path(), { "--archive" });
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.output, shown("polls/" + today) + ": pollques.dat (2 questions) and pollresp.dat (4 records) kept\n");
    std::map<std::string, std::string> expected { { "pollques.dat", worked_question_file() },
        { "pollresp.dat", records }, { "polls", "(folder)" } };
    expected.merge(archived("polls/" + today));
    EXPECT_EQ(without_sources(tree_of(dir.path())), expected);
#ifndef _WIN32
    EXPECT_EQ(fs::status(dir / "polls" / today / "pollresp.dat").permissions() & fs::perms::all,
        fs::perms::owner_read | fs::perms::owner_write);
#endif
    RunResult compiled = run_pollmaint(dir / "polls" / today, { "--source", "pollques.txt", "--dry-run" });
    EXPECT_EQ(compiled.status, 0) << compiled.errors;
    EXPECT_EQ(compiled.output, "pollques.dat: unchanged: 2 questions, 55 of 41000 bytes of text\n");

    RunResult second = run_pollmaint(dir.path(), { "--archive", "--json" });
    EXPECT_EQ(second.status, 0) << second.errors;
    EXPECT_EQ(second.output,
        "{\"ok\": true, \"dry_run\": false, \"files\": [{\"file\": \"" + json_shown("polls/" + today + ".2")
            + "\", \"job\": \"archive\", \"changed\": true, \"questions\": 2, \"records\": 4, \"answers\": true}], "
              "\"messages\": []}\n");
    const std::map<std::string, std::string> before = tree_of(dir.path());
    RunResult dry = run_pollmaint(dir.path(), { "--archive", "--dry-run" });
    EXPECT_EQ(dry.status, 0) << dry.errors;
    EXPECT_EQ(dry.output, shown("polls/" + today + ".3") + ": pollques.dat (2 questions) and pollresp.dat (4 records) would be kept\n");
    EXPECT_EQ(tree_of(dir.path()), before);
    EXPECT_EQ(read_file(dir / "polls" / (today + ".2") / "pollques.txt"), read_file(dir / "polls" / today / "pollques.txt"));
}

// What stops an archive changes nothing and says why: a folder at the
// name asked for (not written into), an archive directory that cannot be
// made, no question file, another run's lock (busy, 75). A board without
// an answer file keeps the question file alone and says so.
TEST(Archive, WhatStopsItChangesNothing)
{
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::function<void(const fs::path&)> prepare;
        int status;
        std::string errors;
    };
    const std::vector<Case> cases {
        { "a folder at the name", { "--archive", "--archive-name", "spring" },
            [](const fs::path& dir) {
                fs::create_directories(dir / "polls" / "spring");
                write_file(dir / "polls" / "spring" / "mine.txt", "the operator's");
            },
            1, "pollmaint: " + shown("polls/spring") + ": cannot create: it exists already; nothing was written into it\n" },
        { "no archive directory can be made", { "--archive", "--archive-dir", "old" },
            [](const fs::path& dir) { write_file(dir / "old", "a file"); }, 1, "" },
        { "no question file", { "--archive" }, [](const fs::path& dir) { fs::remove(dir / "pollques.dat"); }, 1, "" },
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_board(dir.path());
        c.prepare(dir.path());
        const std::map<std::string, std::string> before = tree_of(dir.path());
        RunResult run = run_pollmaint(dir.path(), c.words);
        EXPECT_EQ(run.status, c.status) << c.name << run.errors;
        if (!c.errors.empty()) {
            EXPECT_EQ(run.errors, c.errors) << c.name;
        } else {
            EXPECT_NE(run.errors, "") << c.name;
        }
        EXPECT_EQ(run.output, "") << c.name;
        std::map<std::string, std::string> after = tree_of(dir.path());
        // The archive directory may have been made, and stays empty.
        if (!before.contains("polls") && after.contains("polls") && after.size() == before.size() + 1)
            after.erase("polls");
        EXPECT_EQ(after, before) << c.name;
    }

    TempDir dir;
    write_board(dir.path());
    {
        platform::Result<platform::Lock> held = platform::Lock::take(pollfiles::answer_file_names(dir.path()));
        ASSERT_TRUE(held.ok()) << held.failure().reason;
        RunResult busy = run_pollmaint(dir.path(), { "--archive" });
        EXPECT_EQ(busy.status, platform::busy_status) << busy.errors;
        EXPECT_FALSE(fs::exists(dir / "polls" / today));
    }
    fs::remove(dir / "pollresp.dat");
    RunResult alone = run_pollmaint(dir.path(), { "--archive" });
    EXPECT_EQ(alone.status, 0) << alone.errors;
    EXPECT_EQ(alone.output, shown("polls/" + today) + ": pollques.dat (2 questions) kept; there is no pollresp.dat yet\n");
    EXPECT_EQ(without_sources(tree_of(dir / "polls")), archived(today, false));
}

// The week's change in one run: the archive first, then the rebuild and
// the clearing; where the archive cannot be made, nothing else is done.
TEST(Archive, TheWeeksChangeFollowsOnlyAWholeArchive)
{
    const std::string next = "#2 Colour Favourite colour\r\nWhich colour do you like best?\r\nTan\r\n\r\n#1 Age\r\nHow old are you?\r\n";
    for (const bool planted : { false, true }) {
        TempDir dir;
        write_board(dir.path());
        write_file(dir / "next.txt", next);
        if (planted)
            fs::create_directories(dir / "polls" / "week1");
        RunResult run = run_pollmaint(dir.path(), { "--archive", "--archive-name", "week1", "--source", "next.txt", "--clear-changed" });
        if (planted) {
            EXPECT_EQ(run.status, 1) << run.errors;
            EXPECT_EQ(run.output, "");
            EXPECT_EQ(read_file(dir / "pollques.dat"), worked_question_file());
            EXPECT_EQ(read_file(dir / "pollresp.dat"), records);
            EXPECT_FALSE(fs::exists(dir / "pollques.bak"));
            EXPECT_TRUE(fs::is_empty(dir / "polls" / "week1"));
            continue;
        }
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(run.output,
            shown("polls/week1") + ": pollques.dat (2 questions) and pollresp.dat (4 records) kept\n"
            "pollques.dat: 2 questions, 55 of 41000 bytes of text\n"
            "pollresp.dat: question 2 cleared in 4 records\n");
        EXPECT_EQ(read_file(dir / "polls" / "week1" / "pollques.dat"), worked_question_file());
        EXPECT_EQ(read_file(dir / "polls" / "week1" / "pollresp.dat"), records);
        EXPECT_EQ(read_file(dir / "pollresp.dat"), with_cleared(records, { 2 }));
        EXPECT_EQ(read_file(dir / "pollques.bak"), worked_question_file());
    }
}

// A crash at each call of an archive (every call from it on failing, as
// a dead run leaves the files): the board as it was, the archive
// directory with no folder at all or a whole one, and the next archive
// succeeds and leaves no private folder.
TEST(Archive, ACrashAtEachCallLeavesAWholeFolderOrNone)
{
    for (int nth = 1;; ++nth) {
        TempDir dir;
        write_board(dir.path());
        const std::string at = "crash at call " + std::to_string(nth);
        bool failed = false;
        {
            FailingCalls failing(nth, true);
            (void)run_pollmaint_in_process(dir.path(), { "--archive" });
            failed = failing.failed();
        }
        if (!failed)
            break;
        EXPECT_EQ(read_file(dir / "pollques.dat"), worked_question_file()) << at;
        EXPECT_EQ(read_file(dir / "pollresp.dat"), records) << at;
        const bool whole = fs::exists(dir / "polls" / today);
        if (whole) {
            EXPECT_EQ(without_sources(tree_of(dir / "polls" / today)).size(), 3U) << at;
        }
        JobRun next = run_pollmaint_in_process(dir.path(), { "--archive" });
        EXPECT_EQ(next.status, 0) << at << ": " << next.errors;
        std::map<std::string, std::string> expected = archived(today);
        if (whole)
            expected.merge(archived(today + ".2"));
        EXPECT_EQ(without_sources(tree_of(dir / "polls")), expected) << at;
        EXPECT_EQ(entries_of(dir.path()), (std::set<std::string> { "pollques.dat", "pollresp.dat", "polls" })) << at;
    }
}
