// Whole pollmaint jobs run in process with the system-call seam failing
// their calls, on every system (under Wine too): each call in turn failing
// once, and each call in turn the first of all that fail, as a crash
// leaves the files. A job says truthfully what it did, no generation is
// lost, the two files of a pair agree, and the next run completes what is
// left.
#include "board_fixtures.h"
#include "pollmaint_in_process.h"
#include "program_run.h"

#include "failing_calls.h"

#include "platform/system_calls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>

using namespace test_support;
namespace fs = std::filesystem;

namespace {

JobRun run_pollmaint(const fs::path& dir, const std::vector<std::string>& words)
{
    return run_pollmaint_in_process(dir, words);
}

struct Job {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<Replaced> files;
    // A restore run again puts the other generation back: it is complete
    // when both generations are under the file's two names.
    bool restore = false;
};

const std::string& current = records_clear_at_20;

std::vector<Job> jobs()
{
    const auto [answers, questions, restored_answers, other_questions, restored_questions] = poll_files();
    return {
        { "clearing", { "--clear", "1" }, { answers }, false },
        { "rebuild", { "--source", "q.txt" }, { questions }, false },
        { "rebuild with a clearing", { "--source", "q.txt", "--clear", "1" }, { questions, answers }, false },
        { "restore", { "--restore" }, { restored_answers }, true },
        { "both restores", { "--restore-questions", "--restore" }, { restored_questions, restored_answers }, true },
    };
}

void write_board(const fs::path& dir, const Job& job)
{
    write_file(dir / "q.txt", worked_source);
    if (std::none_of(job.files.begin(), job.files.end(), [](const Replaced& file) {
            return std::string_view(file.name) == "pollresp.dat";
        }))
        write_file(dir / "pollresp.dat", current);
    for (const Replaced& file : job.files) {
        write_file(dir / file.name, file.old_content);
        write_file(dir / file.backup, file.previous);
    }
}

// The board's files and their backups, and nothing else.
std::set<std::string> board_names(const Job& job)
{
    std::set<std::string> names { "pollresp.dat", "q.txt" };
    for (const Replaced& file : job.files)
        names.insert({ file.name, file.backup });
    return names;
}

std::string describe(const fs::path& dir, const Job& job)
{
    std::string text;
    for (const auto& entry : entries_of(dir)) {
        const std::string content = read_file(dir / entry);
        std::string what = "?";
        for (const Replaced& file : job.files) {
            if (content == file.old_content) what = std::string(file.name) + " old";
            if (content == file.new_content) what = std::string(file.name) + " new";
            if (content == file.previous) what += "/prev";
        }
        text += "\n  " + entry + ": " + what;
    }
    return text;
}

bool done(const fs::path& dir, const Job& job)
{
    return std::all_of(job.files.begin(), job.files.end(),
        [&](const Replaced& file) { return content_or_none(dir / file.name) == file.new_content; });
}

bool untouched(const fs::path& dir, const Job& job)
{
    return std::all_of(job.files.begin(), job.files.end(), [&](const Replaced& file) {
        return content_or_none(dir / file.name) == file.old_content
            && content_or_none(dir / file.backup) == file.previous;
    });
}

// Every generation the job may not lose is under one of its file's names.
void expect_generations_kept(const fs::path& dir, const Job& job, const std::string& at)
{
    for (const Replaced& file : job.files) {
        std::vector<std::string> found;
        for (const std::string& name :
            { std::string(file.name), std::string(file.backup), std::string(file.backup) + ".~old" })
            found.push_back(content_or_none(dir / name));
        const auto holds = [&found](const std::string& content) {
            return std::find(found.begin(), found.end(), content) != found.end();
        };
        EXPECT_TRUE(holds(file.old_content)) << at << ": " << file.name << " lost what it held";
        if (job.restore) {
            EXPECT_TRUE(holds(file.new_content)) << at << ": " << file.name << " lost the generation it restores";
        }
    }
}

// After the job run again with nothing failing: complete, nothing else.
void expect_completed_by_next_run(const fs::path& dir, const Job& job, const std::string& at)
{
    JobRun next = run_pollmaint(dir, job.arguments);
    EXPECT_EQ(next.status, 0) << at << ": " << next.errors;
    for (const Replaced& file : job.files) {
        const std::string now = content_or_none(dir / file.name);
        const std::string kept = content_or_none(dir / file.backup);
        if (job.restore) {
            EXPECT_TRUE((now == file.old_content && kept == file.new_content)
                || (now == file.new_content && kept == file.old_content))
                << at << ": " << file.name;
        } else {
            EXPECT_TRUE(now == file.new_content && kept == file.old_content) << at << ": " << file.name;
        }
    }
    EXPECT_EQ(entries_of(dir), board_names(job)) << at;
}

} // namespace

// Each call of each job failing once: status 0 only with the job complete;
// status 1 with nothing changed, or with the job done and that said.
TEST(Seam, EachFailedCallIsToldAndTheNextRunCompletesIt)
{
    for (const Job& job : jobs()) {
        int failures = 0;
        for (int nth = 1;; ++nth) {
            TempDir dir;
            write_board(dir.path(), job);
            const std::string at = std::string(job.name) + ": call " + std::to_string(nth) + " failed";
            JobRun run;
            bool failed = false;
            {
                FailingCalls failing(nth, false);
                run = run_pollmaint(dir.path(), job.arguments);
                failed = failing.failed();
            }
            if (!failed) {
                EXPECT_EQ(run.status, 0) << at << run.errors;
                break;
            }
            ++failures;
            if (run.status == 0) {
                EXPECT_TRUE(done(dir.path(), job)) << at;
                EXPECT_EQ(entries_of(dir.path()), board_names(job)) << at;
                continue;
            }
            ASSERT_EQ(run.status, 1) << at << run.errors;
            EXPECT_NE(run.errors, "") << at;
            if (!untouched(dir.path(), job)) {
                EXPECT_TRUE(done(dir.path(), job)) << at << ": neither old nor new\n" << run.errors;
                EXPECT_NE(run.errors.find("; do not run the "), std::string::npos) << at << run.errors;
                if (job.restore)
                    continue;
            }
            expect_generations_kept(dir.path(), job, at);
            expect_completed_by_next_run(dir.path(), job, at);
        }
        EXPECT_GT(failures, 10) << job.name;
    }
}

// Each call of each job the first of all that fail, as when the program
// died there: nothing half-done, no generation lost, and the next run of
// the job completes it, leaving nothing of the dead run.
TEST(Seam, ACrashAtEachCallLeavesWhatTheNextRunCompletes)
{
    for (const Job& job : jobs()) {
        for (int nth = 1;; ++nth) {
            TempDir dir;
            write_board(dir.path(), job);
            const std::string at = std::string(job.name) + ": crash at call " + std::to_string(nth);
            bool failed = false;
            {
                FailingCalls failing(nth, true);
                (void)run_pollmaint(dir.path(), job.arguments);
                failed = failing.failed();
            }
            if (!failed)
                break;
            expect_generations_kept(dir.path(), job, at);
            const std::string after_crash = describe(dir.path(), job);
            if (job.files.size() == 2) {
                // The pair agrees once either lock's recovery has run.
                JobRun recovery = run_pollmaint(dir.path(), { "--clear", "20" });
                EXPECT_EQ(recovery.status, 0) << at << ": " << recovery.errors;
                EXPECT_TRUE(untouched(dir.path(), job) || done(dir.path(), job)) << at << "\nafter the crash:" << after_crash << "\nafter recovery:" << describe(dir.path(), job) << recovery.errors;
            }
            if (job.restore && done(dir.path(), job))
                continue;
            expect_completed_by_next_run(dir.path(), job, at);
        }
    }
}

// Where a dead run left a pair's record, a job on the second file takes
// the first file's lock before its own, as every run does: two runs that
// both find the record never hold one lock each.
TEST(Seam, APairsLocksAreTakenInOneOrder)
{
    const Job pair = jobs()[2];
    TempDir dir;
    write_board(dir.path(), pair);
    for (int nth = 1; !fs::exists(dir / "pollques.dat.~pair"); ++nth) {
        ASSERT_LT(nth, 1000) << "no crash left the record";
        fs::remove_all(dir.path());
        fs::create_directory(dir.path());
        write_board(dir.path(), pair);
        FailingCalls failing(nth, true);
        (void)run_pollmaint(dir.path(), pair.arguments);
    }
    std::vector<std::string> locks;
    platform::system_calls::set_hooks({ .before = {},
        .after =
            [&locks](const Facts& facts, std::int64_t result) {
                if (facts.call == Call::open && result >= 0 && creates_exclusively(facts))
                    locks.push_back(fs::path(facts.name).filename().string());
            } });
    JobRun run = run_pollmaint(dir.path(), { "--clear", "20" });
    platform::system_calls::set_hooks({});
    EXPECT_EQ(run.status, 0) << run.errors;
    ASSERT_GE(locks.size(), 2u);
    EXPECT_EQ(locks[0], "pollques.dat.~lock");
    EXPECT_EQ(locks[1], "pollresp.tmp");
}

#ifndef _WIN32
// The board directory given with -C swapped for a link to another board's
// at the very rename over the question file, after every check: a rebuild
// is made in the directory it was given; a rebuild with a clearing, whose
// second file's check sees the swap, puts the first back there. The other
// board is never written.
TEST(Seam, ABoardSwappedAtTheLastStepIsNotTheOneWritten)
{
    for (const bool with_clearing : { false, true }) {
        TempDir base;
        const fs::path board = base / "board";
        fs::create_directory(board);
        fs::create_directory(base / "other");
        write_file(base / "q.txt", worked_source);
        write_file(board / "pollques.dat", "old");
        write_file(board / "pollresp.dat", current);
        write_file(base / "other" / "pollques.dat", "another board's");
        (void)platform::hold_directory(board);
        bool swapped = false;
        platform::system_calls::set_hooks({ .before =
                                                [&](const Facts& facts) {
                                                    if (facts.call == Call::rename && !swapped
                                                        && fs::path(facts.second_name).filename() == "pollques.dat") {
                                                        fs::rename(board, base / "board.old");
                                                        fs::create_directory_symlink(base / "other", board);
                                                        swapped = true;
                                                    }
                                                    return 0;
                                                },
            .after = {} });
        std::vector<std::string> words { "--source", (base / "q.txt").string() };
        if (with_clearing)
            words.insert(words.end(), { "--clear", "1" });
        JobRun run = run_pollmaint(board, words);
        platform::system_calls::set_hooks({});
        ASSERT_TRUE(swapped);
        const fs::path judged = base / "board.old";
        if (with_clearing) {
            EXPECT_EQ(run.status, 1) << run.errors;
            EXPECT_TRUE(run.errors.starts_with("pollmaint: " + board.string()
                + ": moved or replaced since it was checked; nothing was written\n"))
                << run.errors;
            EXPECT_EQ(read_file(judged / "pollques.dat"), "old");
            EXPECT_EQ(entries_of(judged), (std::set<std::string> { "pollques.dat", "pollresp.dat" }));
        } else {
            EXPECT_EQ(run.status, 0) << run.errors;
            EXPECT_EQ(read_file(judged / "pollques.dat"), worked_question_file());
            EXPECT_EQ(read_file(judged / "pollques.bak"), "old");
            EXPECT_EQ(entries_of(judged), (std::set<std::string> { "pollques.dat", "pollques.bak", "pollresp.dat" }));
        }
        EXPECT_EQ(read_file(judged / "pollresp.dat"), current);
        EXPECT_EQ(read_file(base / "other" / "pollques.dat"), "another board's");
        EXPECT_EQ(entries_of(base / "other"), std::set<std::string> { "pollques.dat" });
    }
}
#endif

// A clearing does not look for the question file unless a dead run's
// record of a pair stands; where one does, it finds the question file in
// any case (POLLQUES.DAT, as a DOS program wrote it) and puts it back.
TEST(Seam, AClearingFindsAnUpperCaseQuestionFileOfARecordedPair)
{
    TempDir dir;
    const auto write = [&dir] {
        fs::remove_all(dir.path());
        fs::create_directory(dir.path());
        write_file(dir / "q.txt", worked_source);
        write_file(dir / "POLLQUES.DAT", "old");
        write_file(dir / "pollresp.dat", current);
    };
    bool cut_between_the_renames = false;
    for (int nth = 1; nth < 1000 && !cut_between_the_renames; ++nth) {
        write();
        {
            FailingCalls failing(nth, true);
            (void)run_pollmaint(dir.path(), { "--source", "q.txt", "--clear", "1" });
        }
        cut_between_the_renames = fs::exists(dir / "pollques.dat.~pair")
            && read_file(dir / "POLLQUES.DAT") == worked_question_file() && read_file(dir / "pollresp.dat") == current;
    }
    ASSERT_TRUE(cut_between_the_renames) << "no crash left the first file in place and the record";
    JobRun run = run_pollmaint(dir.path(), { "--clear", "20" });
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(read_file(dir / "POLLQUES.DAT"), "old");
    EXPECT_EQ(read_file(dir / "pollresp.dat"), current);
    const std::set<std::string> names = entries_of(dir.path());
    EXPECT_FALSE(names.contains("pollques.dat.~pair"));
    EXPECT_FALSE(names.contains("pollques.dat") && names.contains("POLLQUES.DAT")) << "a second question file";
}
