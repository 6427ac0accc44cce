// POSIX only: the steps of a change that fail after others have been
// done, each told and put right: a pair's record that outlives the pair,
// a put-back that fails, a directory sync that fails, a backup that is a
// second name of the replaced file, a backup made through a followed link.
#include "board_fixtures.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include "posix_board.h"

#include <cstdio>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace test_support;
namespace fs = std::filesystem;

namespace {

const std::string current = answer_records(3);
const std::set<std::string> board { "pollques.bak", "pollques.dat", "pollresp.bak", "pollresp.dat", "questions.txt" };
const std::vector<std::string> pair_job { "--source", "questions.txt", "--clear", "1" };

void write_pair_board(const fs::path& dir)
{
    write_file(dir / "questions.txt", worked_source);
    write_file(dir / "pollques.dat", "old");
    write_file(dir / "pollques.bak", "previous");
    write_file(dir / "pollresp.dat", current);
}

RunResult run_plain(const std::string& program, const fs::path& dir, std::vector<std::string> arguments)
{
    RunOptions options;
    options.arguments = std::move(arguments);
    return run_program(program, dir, "", options);
}

// The poll module adds a user to the answer file: in place, or by writing
// a new file over it.
void add_a_user(const fs::path& dir, bool as_new_file)
{
    const std::string grown = read_file(dir / "pollresp.dat") + answer_records(1);
    if (!as_new_file) {
        write_file(dir / "pollresp.dat", grown);
        return;
    }
    write_file(dir / "pollresp.new", grown);
    ASSERT_EQ(std::rename((dir / "pollresp.new").c_str(), (dir / "pollresp.dat").c_str()), 0);
}

// A board (a source and an old question file) and another beside it.
void write_board_and_another(const fs::path& base)
{
    fs::create_directory(base / "board");
    fs::create_directory(base / "other");
    write_file(base / "board" / "q.txt", worked_source);
    write_file(base / "board" / "pollques.dat", "old");
    write_file(base / "other" / "pollques.dat", "another board's");
}

// The board's directory moved aside and its path made a link to the other.
void replace_the_board(const fs::path& base)
{
    fs::rename(base / "board", base / "board.old");
    fs::create_directory_symlink("other", base / "board");
}

// A rebuild of the board under strace with `tracing` (a call delayed),
// during which the board's directory is replaced by a link to the other.
RunResult rebuild_while_the_board_is_replaced(const fs::path& base, std::vector<std::string> tracing)
{
    write_board_and_another(base);
    RunOptions options;
    options.arguments = { "-o", "/dev/null", "-E", std::string(untraceable_leak_check) };
    options.arguments.insert(options.arguments.end(), tracing.begin(), tracing.end());
    options.arguments.insert(options.arguments.end(), { POLLMAINT_EXE, "-C", "board", "--source", "q.txt" });
    BackgroundRun run("/usr/bin/strace", base, "", options);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    replace_the_board(base);
    return run.finish();
}

} // namespace

// A rebuild with a clearing whose record is left once both files are in
// place (its removal fails, or the run is killed there), after which the
// poll module adds a user: the next clearing keeps both new files and the
// old question file as the backup, and removes the record.
TEST(RecordedPair, AFinishedPairIsNeverUndone)
{
    SKIP_WITHOUT_STRACE();
    for (const bool killed : { false, true }) {
        for (const bool as_new_file : { false, true }) {
            const std::string at = std::string(killed ? "killed" : "failed") + (as_new_file ? ", new file" : "");
            TempDir dir;
            write_pair_board(dir.path());
            // Which unlink removes the record, counted in a run of its own.
            int when = 0;
            {
                TempDir probe;
                write_pair_board(probe.path());
                RunOptions traced;
                traced.arguments = { "-o", (probe / "calls").string(), "-E", std::string(untraceable_leak_check), "-e",
                    "trace=unlink", POLLMAINT_EXE };
                traced.arguments.insert(traced.arguments.end(), pair_job.begin(), pair_job.end());
                ASSERT_EQ(run_program("/usr/bin/strace", probe.path(), "", traced).status, 0);
                std::istringstream calls(read_file(probe / "calls"));
                int unlinks = 0;
                for (std::string call; when == 0 && std::getline(calls, call);) {
                    if (call.find("unlink(") != std::string::npos && ++unlinks
                        && call.find("pollques.dat.~pair") != std::string::npos)
                        when = unlinks;
                }
            }
            ASSERT_GT(when, 0) << at;
            RunResult run;
            run = run_traced(POLLMAINT_EXE, dir.path(), "", "unlink",
                std::string("unlink:") + (killed ? "signal=KILL" : "error=EIO") + ":when=" + std::to_string(when),
                pair_job);
            ASSERT_TRUE(fs::exists(dir / "pollques.dat.~pair")) << at;
            if (!killed) {
                EXPECT_EQ(run.status, 1) << at;
                EXPECT_EQ(run.errors, "pollmaint: pollques.dat.~pair: both files are in place; the record stays and "
                                      "the next run removes it: Input/output error; do not run the clearing again\n")
                    << at;
            }
            EXPECT_EQ(read_file(dir / "pollques.dat"), worked_question_file()) << at;
            EXPECT_EQ(read_file(dir / "pollresp.dat"), with_cleared(current, { 1 })) << at;
            add_a_user(dir.path(), as_new_file);

            RunResult next = run_plain(POLLMAINT_EXE, dir.path(), { "--clear", "2" });
            EXPECT_EQ(next.status, 0) << at << next.errors;
            EXPECT_EQ(next.errors, "") << at;
            EXPECT_EQ(read_file(dir / "pollques.dat"), worked_question_file()) << at;
            EXPECT_EQ(read_file(dir / "pollques.bak"), "old") << at;
            EXPECT_EQ(read_file(dir / "pollresp.dat"),
                with_cleared(with_cleared(current, { 1 }) + answer_records(1), { 2 }))
                << at;
            EXPECT_EQ(entries_of(dir.path()), board) << at;
        }
    }
}

// A record of an older build (the new files alone) is still acted on.
TEST(RecordedPair, AnOlderBuildsRecordIsUndone)
{
    TempDir dir;
    write_file(dir / "pollques.dat", worked_question_file());
    write_file(dir / "pollques.bak.~old", "old");
    write_file(dir / "pollresp.dat", current);
    const auto identity = stat_of(dir / "pollques.dat");
    write_file(dir / "pollques.dat.~pair", "pair of replacements 1\n" + std::to_string(identity.st_dev) + " "
            + std::to_string(identity.st_ino) + " " + std::to_string(identity.st_size) + " 1\n1 2 3 4\n");
    RunResult run = run_plain(POLLMAINT_EXE, dir.path(), { "--clear", "2" });
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(read_file(dir / "pollques.dat"), "old");
    EXPECT_EQ(read_file(dir / "pollresp.dat"), with_cleared(current, { 2 }));
    EXPECT_EQ(entries_of(dir.path()), (std::set<std::string> { "pollresp.bak", "pollques.dat", "pollresp.dat" }));
}

// The answer file's rename fails, and so does the question file's
// put-back: not done, and said so; the record stays, and the next run
// that takes either lock puts the old question file back.
TEST(PairOfJobs, AFailedPutBackIsToldAndTheNextRunPutsItBack)
{
    SKIP_WITHOUT_STRACE();
    TempDir dir;
    write_pair_board(dir.path());
    // The first rename gives the record its name, the second puts the
    // question file in place; every later one fails.
    RunResult run = run_traced(POLLMAINT_EXE, dir.path(), "", "rename", "rename:error=EIO:when=3+", pair_job);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors, "pollmaint: pollresp.dat: cannot replace: Input/output error\n"
                          "pollmaint: pollques.dat: the answers could not be cleared and the old question file could "
                          "not be put back: Input/output error; the next run puts it back\n");
    EXPECT_EQ(read_file(dir / "pollresp.dat"), current);
    EXPECT_TRUE(fs::exists(dir / "pollques.dat.~pair"));

    RunResult next = run_plain(POLLMAINT_EXE, dir.path(), { "--clear", "2" });
    EXPECT_EQ(next.status, 0) << next.errors;
    EXPECT_EQ(read_file(dir / "pollques.dat"), "old");
    EXPECT_EQ(read_file(dir / "pollques.bak"), "previous");
    EXPECT_EQ(read_file(dir / "pollresp.dat"), with_cleared(current, { 2 }));
    EXPECT_EQ(read_file(dir / "pollresp.bak"), current);
    EXPECT_EQ(entries_of(dir.path()), board);
}

// Each sync of a job failing in turn (EIO or EROFS, as a file system that
// has gone read-only gives): status 0 only where the job is complete;
// status 1 with nothing changed, or with the new file in place and that
// said; the last sync, after the new file took its name, is "in place,
// but not made durable". The next run of the job completes it.
TEST(DirectorySync, AFailureAfterTheRenameIsToldAsDoneBut)
{
    SKIP_WITHOUT_STRACE();
    struct Job {
        const char* name;
        const char* program;
        std::vector<std::string> arguments;
        const char* file;
        std::string old_content;
        std::string new_content;
    };
    const std::vector<Job> jobs {
        { "clearing", POLLMAINT_EXE, { "--clear", "1" }, "pollresp.dat", current, with_cleared(current, { 1 }) },
        { "rebuild", POLLMAINT_EXE, { "--source", "questions.txt" }, "pollques.dat", "old", worked_question_file() },
        { "rules", RULESMOD_EXE, { "--set", "turns=5" }, "vorkane.rls", standard_rules, "5 300 100000 200000 0\r\n" },
    };
    for (const Job& job : jobs) {
        for (const char* error : { "EIO", "EROFS" }) {
            std::string last_errors;
            int when = 1;
            for (; when < 20; ++when) {
                const std::string at = std::string(job.name) + ": fsync " + std::to_string(when) + " " + error;
                TempDir dir;
                write_file(dir / "questions.txt", worked_source);
                write_file(dir / job.file, job.old_content);
                RunResult run = run_traced(job.program, dir.path(), "", "fsync",
                    std::string("fsync:error=") + error + ":when=" + std::to_string(when), job.arguments);
                if (run.status == 0) {
                    EXPECT_EQ(read_file(dir / job.file), job.new_content) << at;
                    break;
                }
                ASSERT_EQ(run.status, 1) << at << run.errors;
                last_errors = run.errors;
                if (read_file(dir / job.file) == job.old_content) {
                    EXPECT_EQ(run.output, "") << at;
                    continue;
                }
                EXPECT_EQ(read_file(dir / job.file), job.new_content) << at;
                EXPECT_NE(run.output, "") << at << ": the job was done, and its line says so";
                RunResult again = run_plain(job.program, dir.path(), job.arguments);
                EXPECT_EQ(again.status, 0) << at << again.errors;
                EXPECT_EQ(read_file(dir / job.file), job.new_content) << at;
                EXPECT_FALSE(fs::exists(dir / (std::string(job.file) + ".~lock"))) << at;
            }
            ASSERT_LT(when, 20) << job.name;
            ASSERT_GT(when, 2) << job.name << ": no sync failed";
            const bool rules = std::string_view(job.program) == RULESMOD_EXE;
            const std::string durable = std::string(rules ? "rulesmod: " : "pollmaint: ") + job.file
                + ": in place, but not made durable: "
                + (std::string_view(error) == "EIO" ? "Input/output error" : "Read-only file system");
            EXPECT_TRUE(last_errors.starts_with(durable)) << job.name << ": " << last_errors;
        }
    }
}

// The rules dialogue whose save is done but not made durable: the closing
// line, the reason, status 1.
TEST(DirectorySync, TheRulesDialogueSaysItsSaveIsDone)
{
    SKIP_WITHOUT_STRACE();
    TempDir dir;
    write_file(dir / "vorkane.rls", standard_rules);
    // The rules file's sync, the new file's name and the lock's removal
    // (the rules file keeps no backup): the last is the third.
    RunResult run = run_traced(RULESMOD_EXE, dir.path(), "y\nn\n", "fsync", "fsync:error=EROFS:when=3");
    EXPECT_EQ(run.status, 1) << run.errors;
    EXPECT_TRUE(run.output.ends_with("Vorkanes Rules Modification is now complete\n")) << run.output;
    EXPECT_EQ(run.errors, "rulesmod: vorkane.rls: in place, but not made durable: Read-only file system\n");
    EXPECT_EQ(read_file(dir / "vorkane.rls"), "20 300 100000 200000 1\r\n");
}

// A backup that is a second name of the answer file (an operator's hard
// link, a backup tool's): each clearing keeps the replaced file as the
// backup and leaves nothing else.
TEST(Backups, ASecondNameOfTheFileIsKeptAsTheBackup)
{
    TempDir dir;
    write_file(dir / "pollresp.dat", current);
    ASSERT_EQ(::link((dir / "pollresp.dat").c_str(), (dir / "pollresp.bak").c_str()), 0);
    for (int question : { 1, 2 }) {
        RunResult run = run_plain(POLLMAINT_EXE, dir.path(), { "--clear", std::to_string(question) });
        EXPECT_EQ(run.status, 0) << question << run.errors;
        EXPECT_EQ(entries_of(dir.path()), (std::set<std::string> { "pollresp.bak", "pollresp.dat" })) << question;
    }
    EXPECT_EQ(read_file(dir / "pollresp.dat"), with_cleared(current, { 1, 2 }));
    EXPECT_EQ(read_file(dir / "pollresp.bak"), with_cleared(current, { 1 }));
    EXPECT_EQ(stat_of(dir / "pollresp.bak").st_nlink, 1u);

    // A second name found at the intermediate's name, as a dead run's
    // recovery or a crash leaves it, goes as a name.
    ASSERT_EQ(::link((dir / "pollresp.bak").c_str(), (dir / "pollresp.bak.~old").c_str()), 0);
    RunResult run = run_plain(POLLMAINT_EXE, dir.path(), { "--clear", "3" });
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(read_file(dir / "pollresp.bak"), with_cleared(current, { 1, 2 }));
    EXPECT_EQ(entries_of(dir.path()), (std::set<std::string> { "pollresp.bak", "pollresp.dat" }));
}

// An answer file reached through a symbolic link (of this user) is
// replaced; its backup is a file of its own, which the restore takes.
TEST(Backups, OneMadeThroughAFollowedLinkIsRestored)
{
    TempDir dir;
    fs::create_directory(dir / "elsewhere");
    write_file(dir / "elsewhere" / "answers", current);
    fs::create_symlink("elsewhere/answers", dir / "pollresp.dat");
    RunResult cleared = run_plain(POLLMAINT_EXE, dir.path(), { "--clear", "1" });
    EXPECT_EQ(cleared.status, 0) << cleared.errors;
    EXPECT_EQ(stat_of(dir / "pollresp.bak").st_nlink, 1u);
    RunResult restored = run_plain(POLLMAINT_EXE, dir.path(), { "--restore" });
    EXPECT_EQ(restored.status, 0) << restored.errors;
    EXPECT_EQ(read_file(dir / "pollresp.dat"), current);
    EXPECT_EQ(read_file(dir / "pollresp.bak"), with_cleared(current, { 1 }));
}

// What a dead run left under its fixed private names, with no lock beside
// it (a power loss lost the lock's creation, or an operator removed the
// lock): the next run of a job that takes the lock removes it by name.
TEST(Leftovers, PrivateNamesADeadRunLeftGoWithTheNextRun)
{
    struct Case {
        const char* program;
        std::vector<std::string> arguments;
        std::vector<const char*> left;
        std::set<std::string> after;
    };
    const std::vector<Case> cases {
        { POLLMAINT_EXE, { "--clear", "1" }, { "pollresp.tmp.~new", "pollresp.bak.~new" },
            { "pollresp.bak", "pollresp.dat", "questions.txt", "vorkane.rls" } },
        { POLLMAINT_EXE, pair_job, { "pollques.dat.~lock.~new", "pollques.dat.~pair.~new", "pollques.bak.~new" },
            { "pollques.dat", "pollresp.bak", "pollresp.dat", "questions.txt", "vorkane.rls" } },
        { RULESMOD_EXE, { "--set", "turns=5" }, { "vorkane.rls.~lock.~new" },
            { "pollresp.dat", "questions.txt", "vorkane.rls" } },
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_file(dir / "questions.txt", worked_source);
        write_file(dir / "pollresp.dat", current);
        write_file(dir / "vorkane.rls", standard_rules);
        for (const char* name : c.left)
            write_file(dir / name, "left by a run that died");
        RunResult run = run_plain(c.program, dir.path(), c.arguments);
        EXPECT_EQ(run.status, 0) << c.arguments.front() << run.errors;
        EXPECT_EQ(entries_of(dir.path()), c.after) << c.arguments.front();
    }
}

// A board file missing while a dead run's names hold its generations, as
// a power loss leaves it where a rename over a name is not atomic (FAT
// writes the two names apart): the next run brings the replaced file
// back under the board file's name before it does its job.
TEST(Recovery, AMissingBoardFileIsBroughtBack)
{
    SKIP_WITHOUT_STRACE();
    {
        // A clearing cut between its new file's rename and the backup's.
        TempDir dir;
        write_file(dir / "pollresp.bak.~old", current);
        write_file(dir / "pollresp.bak", "previous");
        write_file(dir / "pollresp.tmp", with_cleared(current, { 1 }));
        ASSERT_EQ(::link((dir / "pollresp.tmp").c_str(), (dir / "pollresp.tmp.~new").c_str()), 0);
        RunResult run = run_plain(POLLMAINT_EXE, dir.path(), { "--clear", "2" });
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(read_file(dir / "pollresp.dat"), with_cleared(current, { 2 }));
        EXPECT_EQ(read_file(dir / "pollresp.bak"), current);
        EXPECT_EQ(entries_of(dir.path()), (std::set<std::string> { "pollresp.bak", "pollresp.dat" }));
    }
    {
        // A rebuild with a clearing cut at the question file's rename,
        // which took the old name and did not give the new one.
        TempDir dir;
        write_pair_board(dir.path());
        ASSERT_EQ(run_killed_at(POLLMAINT_EXE, dir.path(), "", "rename", 2, pair_job), 137);
        ASSERT_TRUE(fs::exists(dir / "pollques.dat.~pair"));
        fs::remove(dir / "pollques.dat");
        RunResult run = run_plain(POLLMAINT_EXE, dir.path(), { "--clear", "2" });
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(read_file(dir / "pollques.dat"), "old");
        EXPECT_EQ(read_file(dir / "pollques.bak"), "previous");
        EXPECT_EQ(read_file(dir / "pollresp.dat"), with_cleared(current, { 2 }));
        EXPECT_EQ(entries_of(dir.path()), board);
    }
}

// A dead run's lock whose removal fails is a failure with the system's
// reason, not a busy lock: status 1, not 75.
TEST(Leftovers, ADeadLockThatCannotBeRemovedIsAFailure)
{
    SKIP_WITHOUT_STRACE();
    TempDir dir;
    write_file(dir / "pollresp.dat", current);
    write_file(dir / "pollresp.tmp", "left by a run that died");
    RunResult run = run_traced(POLLMAINT_EXE, dir.path(), "", "unlink", "unlink:error=EIO:when=1", { "--clear", "1" });
    EXPECT_EQ(run.status, 1) << run.errors;
    EXPECT_EQ(run.errors, "pollmaint: pollresp.tmp: cannot create: Input/output error\n");
    EXPECT_EQ(read_file(dir / "pollresp.dat"), current);
}

// Without hard links, and with standard input closed (so that the first
// file a run opens is descriptor 0), a clearing keeps its replaced file
// aside as a complete copy and ends complete.
TEST(Backups, TheCopyAsideWithStandardInputClosed)
{
    SKIP_WITHOUT_STRACE();
    TempDir dir;
    write_file(dir / "pollresp.dat", current);
    write_file(dir / "pollresp.bak", "previous");
    RunOptions options;
    options.input = RunOptions::Input::closed;
    options.arguments = { "-o", "/dev/null", "-E", std::string(untraceable_leak_check), "-e", "trace=link", "-e",
        "inject=link:error=EPERM", POLLMAINT_EXE, "--clear", "1" };
    RunResult run = run_program("/usr/bin/strace", dir.path(), "", options);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(read_file(dir / "pollresp.dat"), with_cleared(current, { 1 }));
    EXPECT_EQ(read_file(dir / "pollresp.bak"), current);
    EXPECT_EQ(entries_of(dir.path()), (std::set<std::string> { "pollresp.bak", "pollresp.dat" }));
}

// A board directory given with -C and replaced by a link to another
// directory while a rebuild runs: nothing is written into either, and the
// run says why.
TEST(Recovery, ABoardDirectoryReplacedDuringARunIsNotWritten)
{
    SKIP_WITHOUT_STRACE();
    TempDir base;
    RunResult done = rebuild_while_the_board_is_replaced(base.path(), { "-e", "trace=link,linkat", "-e",
        "inject=link,linkat:delay_enter=600000:when=1" });
    EXPECT_EQ(done.status, 1) << done.errors;
    EXPECT_EQ(done.errors, "pollmaint: board: moved or replaced since it was checked; nothing was written\n");
    EXPECT_EQ(read_file(base / "other" / "pollques.dat"), "another board's");
    EXPECT_EQ(entries_of(base / "other"), std::set<std::string> { "pollques.dat" });
    EXPECT_EQ(read_file(base / "board.old" / "pollques.dat"), "old");
}

// The same where the directory is replaced before the run takes its lock,
// while it reads the source: the lock is not made in the other directory.
TEST(Recovery, ABoardDirectoryReplacedBeforeTheLockIsNotWritten)
{
    SKIP_WITHOUT_STRACE();
    TempDir base;
    RunResult done = rebuild_while_the_board_is_replaced(base.path(), { "-P",
        (fs::canonical(base.path()) / "board" / "q.txt").string(), "-e", "trace=read", "-e",
        "inject=read:delay_enter=600000:when=1" });
    EXPECT_EQ(done.status, 1) << done.errors;
    EXPECT_EQ(done.errors, "pollmaint: board: moved or replaced since it was checked; nothing was written\n");
    EXPECT_EQ(entries_of(base / "other"), std::set<std::string> { "pollques.dat" });
    EXPECT_EQ(read_file(base / "board.old" / "pollques.dat"), "old");
}
