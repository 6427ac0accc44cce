// POSIX only: the one step back is always there. A kill or a failed rename
// at every step of a restore, a clearing and a rebuild loses no
// generation; a restore takes only a
// backup it can trust; what stands at a backup's name and is the
// operator's is left alone; a dry run meets what the real run meets.
#include "board_fixtures.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include "posix_board.h"

#include <algorithm>
#include <csignal>
#include <functional>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace test_support;
namespace fs = std::filesystem;

namespace {

const std::string current = answer_records(3);
const std::string good = answer_records(2);

std::vector<std::string> contents_of(const fs::path& dir, std::initializer_list<const char*> names)
{
    std::vector<std::string> found;
    for (const char* name : names) {
        if (fs::exists(dir / name))
            found.push_back(read_file(dir / name));
    }
    return found;
}

bool holds(const std::vector<std::string>& found, const std::string& content)
{
    return std::find(found.begin(), found.end(), content) != found.end();
}

// A restore killed at each call that makes, renames or removes a name, or
// whose rename fails, on a file system with hard links and on one without
// (where the replaced file is kept aside as a copy): both generations stay
// whole under the answer file's names, and the next restore puts them in
// their places.
TEST(Restore, NoGenerationIsLostAtAnyStep)
{
    SKIP_WITHOUT_STRACE();
    int interrupted = 0;
    for (const Links links : { Links::as_they_are, Links::none }) {
    for (const char* call : { "openat", "link", "unlink", "rename", "fsync", "fchmod", "ftruncate", "fcntl", "write" }) {
        if (links == Links::none && std::string_view(call) == "link")
            continue;
        for (const bool kill : { true, false }) {
            for (int when = 1; when < 30; ++when) {
                TempDir dir;
                write_file(dir / "pollresp.dat", current);
                write_file(dir / "pollresp.bak", good);
                const std::string injection = std::string(call) + (kill ? ":signal=KILL" : ":error=EIO")
                    + ":when=" + std::to_string(when);
                RunResult run = run_traced(POLLMAINT_EXE, dir.path(), "", call, injection, { "--restore" }, links);
                if (run.status == 0)
                    break;
                ++interrupted;
                const std::string at = std::string(call) + " " + std::to_string(when) + (kill ? " killed" : " failed")
                    + (links == Links::none ? " without hard links" : "");
                const auto found = contents_of(dir.path(), { "pollresp.dat", "pollresp.bak", "pollresp.bak.~old" });
                EXPECT_TRUE(holds(found, current) && holds(found, good)) << at;
                RunOptions options;
                options.arguments = { "--restore" };
                RunResult next = run_program(POLLMAINT_EXE, dir.path(), "", options);
                EXPECT_EQ(next.status, 0) << at << next.errors;
                const auto placed = contents_of(dir.path(), { "pollresp.dat", "pollresp.bak" });
                EXPECT_TRUE(holds(placed, current) && holds(placed, good)) << at;
                EXPECT_EQ(entries_of(dir.path()), (std::set<std::string> { "pollresp.bak", "pollresp.dat" })) << at;
            }
        }
    }
    }
    EXPECT_GT(interrupted, 10) << "the injections never reached the restore";
}

// A job that replaces a file and keeps the replaced one as its backup.
struct ReplacingJob {
    const char* name;
    std::vector<std::string> arguments;
    const char* file;
    const char* backup;
    std::string old_content;
    std::string new_content;
};

// The clearing and the rebuild, each on a file of its own.
std::vector<ReplacingJob> clearing_and_rebuild()
{
    return {
        { "clearing", { "--clear", "3" }, "pollresp.dat", "pollresp.bak", current, with_cleared(current, { 3 }) },
        { "rebuild", { "--source", "questions.txt" }, "pollques.dat", "pollques.bak", "old", worked_question_file() },
    };
}

// Each job with its nth rename or link failing (EIO), one n at a time: status
// 0 only where the job is complete (the new file in place, the replaced one
// its backup, nothing else left); otherwise status 1 and a reason, with
// either nothing changed or the job done and said so, and the next run of
// the job (for a restore done, of a clearing) leaves it complete.
TEST(FailedRename, StatusZeroOnlyWhenTheJobIsComplete)
{
    SKIP_WITHOUT_STRACE();
    std::vector<ReplacingJob> cases = clearing_and_rebuild();
    cases.push_back({ "restore", { "--restore" }, "pollresp.dat", "pollresp.bak", current, good });
    int failed = 0;
    for (const ReplacingJob& c : cases) {
        const bool restore = std::string_view(c.name) == "restore";
        const std::string previous = restore ? good : "previous";
        for (const char* call : { "rename", "link" }) {
            for (int when = 1; when < 12; ++when) {
                TempDir dir;
                write_file(dir / "questions.txt", worked_source);
                write_file(dir / c.file, c.old_content);
                write_file(dir / c.backup, previous);
                const std::string at = std::string(c.name) + ": " + call + " " + std::to_string(when);
                RunResult run = run_traced(POLLMAINT_EXE, dir.path(), "", call,
                    std::string(call) + ":error=EIO:when=" + std::to_string(when), c.arguments);
                const auto complete = [&] {
                    EXPECT_EQ(read_file(dir / c.file), c.new_content) << at;
                    EXPECT_EQ(read_file(dir / c.backup), c.old_content) << at;
                    EXPECT_EQ(entries_of(dir.path()), (std::set<std::string> { c.backup, c.file, "questions.txt" }))
                        << at;
                };
                if (run.status == 0) {
                    complete();
                    continue;
                }
                ++failed;
                ASSERT_EQ(run.status, 1) << at << run.errors;
                EXPECT_NE(run.errors, "") << at;
                RunOptions next;
                next.arguments = c.arguments;
                if (read_file(dir / c.file) == c.new_content) {
                    EXPECT_NE(run.errors.find("; do not run the "), std::string::npos) << at << run.errors;
                    if (restore)
                        next.arguments = { "--clear", "3" };
                } else {
                    EXPECT_EQ(read_file(dir / c.backup), previous) << at;
                }
                RunResult again = run_program(POLLMAINT_EXE, dir.path(), "", next);
                EXPECT_EQ(again.status, 0) << at << again.errors;
                if (next.arguments == c.arguments)
                    complete();
                else
                    EXPECT_EQ(read_file(dir / c.backup), c.new_content) << at;
            }
        }
    }
    EXPECT_GT(failed, 5) << "no rename or link failed";
}

// A job whose new file is in place but whose replaced file cannot become
// the backup, twice: the job is done, the run says so and what the next run
// does, and ends with status 1; the next run of the job, which has nothing
// more to do, puts the replaced file in its place as the backup (a restore
// retried undoes itself, and no generation is lost).
TEST(FailedBackupStep, IsToldAndTheNextRunCompletesIt)
{
    SKIP_WITHOUT_STRACE();
    std::vector<ReplacingJob> cases = clearing_and_rebuild();
    cases.push_back({ "restore", { "--restore" }, "pollresp.dat", "pollresp.bak", current, good });
    for (const ReplacingJob& c : cases) {
        for (const bool json : { false, true }) {
            TempDir dir;
            write_file(dir / "questions.txt", worked_source);
            write_file(dir / c.file, c.old_content);
            write_file(dir / c.backup, std::string_view(c.name) == "restore" ? good : "previous");
            std::vector<std::string> arguments = c.arguments;
            if (json)
                arguments.push_back("--json");
            RunResult run = run_traced(POLLMAINT_EXE, dir.path(), "", "rename", "rename:error=EIO:when=2+", arguments);
            const std::string told = std::string("pollmaint: ") + c.backup + ": cannot replace: Input/output error; "
                + c.file + " is the new one; the previous " + c.file + " waits as " + c.backup
                + ".~old and the next run puts it in place as " + c.backup + "; do not run the " + c.name + " again";
            EXPECT_EQ(run.status, 1) << c.name;
            EXPECT_EQ(read_file(dir / c.file), c.new_content) << c.name;
            EXPECT_EQ(read_file(dir / (std::string(c.backup) + ".~old")), c.old_content) << c.name;
            EXPECT_EQ(run.errors, told + "\n") << c.name;
            if (json) {
                EXPECT_TRUE(run.output.starts_with("{\"ok\": false,")) << run.output;
                EXPECT_NE(run.output.find("\"changed\": true"), std::string::npos) << run.output;
                EXPECT_NE(run.output.find(told), std::string::npos) << run.output;
            } else {
                EXPECT_NE(run.output, "") << c.name << ": the job was done, and its line says so";
            }
            RunOptions again;
            again.arguments = c.arguments;
            RunResult next = run_program(POLLMAINT_EXE, dir.path(), "", again);
            EXPECT_EQ(next.status, 0) << c.name << next.errors;
            if (std::string_view(c.name) == "restore") {
                // A restore run again all the same first puts the waiting
                // file in place, then undoes itself: both generations stay.
                EXPECT_EQ(read_file(dir / c.file), c.old_content);
                EXPECT_EQ(read_file(dir / c.backup), c.new_content);
                EXPECT_FALSE(fs::exists(dir / (std::string(c.backup) + ".~old")));
                continue;
            }
            EXPECT_EQ(read_file(dir / c.file), c.new_content) << c.name;
            EXPECT_EQ(read_file(dir / c.backup), c.old_content) << c.name;
            EXPECT_FALSE(fs::exists(dir / (std::string(c.backup) + ".~old"))) << c.name;
        }
    }
}

// A rebuild with a clearing keeps both files it replaces as their backups,
// and leaves nothing else.
TEST(PairOfJobs, BothReplacedFilesAreKept)
{
    TempDir dir;
    write_file(dir / "questions.txt", worked_source);
    write_file(dir / "pollques.dat", "old");
    write_file(dir / "pollresp.dat", current);
    RunOptions options;
    options.arguments = { "--source", "questions.txt", "--clear", "1" };
    RunResult run = run_program(POLLMAINT_EXE, dir.path(), "", options);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(read_file(dir / "pollques.dat"), worked_question_file());
    EXPECT_EQ(read_file(dir / "pollques.bak"), "old");
    EXPECT_EQ(read_file(dir / "pollresp.dat"), with_cleared(current, { 1 }));
    EXPECT_EQ(read_file(dir / "pollresp.bak"), current);
    EXPECT_EQ(entries_of(dir.path()),
        (std::set<std::string> { "pollques.bak", "pollques.dat", "pollresp.bak", "pollresp.dat", "questions.txt" }));
}

// The question file is put back when the answer file cannot be replaced
// after it: the pair of jobs is done whole or not at all.
TEST(PairOfJobs, QuestionFileIsPutBackWhenTheAnswersFail)
{
    SKIP_WITHOUT_STRACE();
    TempDir dir;
    write_file(dir / "questions.txt", worked_source);
    write_file(dir / "pollques.dat", "old");
    write_file(dir / "pollques.bak", "previous");
    write_file(dir / "pollresp.dat", current);
    // The first rename gives the pair's record its name, the second puts
    // the question file in place, the third would put the answer file there.
    RunResult run = run_traced(POLLMAINT_EXE, dir.path(), "", "rename", "rename:error=EIO:when=3",
        { "--source", "questions.txt", "--clear", "1-20" });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors, "pollmaint: pollresp.dat: cannot replace: Input/output error\n"
                          "pollmaint: pollques.dat: put back: the answers could not be cleared\n");
    EXPECT_EQ(read_file(dir / "pollques.dat"), "old");
    EXPECT_EQ(read_file(dir / "pollques.bak"), "previous");
    EXPECT_EQ(read_file(dir / "pollresp.dat"), current);
    EXPECT_EQ(entries_of(dir.path()),
        (std::set<std::string> { "pollques.bak", "pollques.dat", "pollresp.dat", "questions.txt" }));

    // The same for the two restores.
    write_file(dir / "pollques.bak", worked_question_file());
    write_file(dir / "pollresp.bak", good);
    run = run_traced(POLLMAINT_EXE, dir.path(), "", "rename", "rename:error=EIO:when=3",
        { "--restore-questions", "--restore" });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, "pollmaint: pollresp.dat: cannot replace: Input/output error\n"
                          "pollmaint: pollques.dat: put back: the answers could not be restored\n");
    EXPECT_EQ(read_file(dir / "pollques.dat"), "old");
    EXPECT_EQ(read_file(dir / "pollques.bak"), worked_question_file());
    EXPECT_EQ(read_file(dir / "pollresp.dat"), current);
    EXPECT_EQ(read_file(dir / "pollresp.bak"), good);
}

// A rebuild with a clearing whose nth rename or link fails: status 0 only
// with both files and both backups in place; status 1 with both files as
// they were, or with both new and that said; the next run of the pair
// leaves both complete, and nothing else.
TEST(PairOfJobs, AFailedRenameOrLinkLeavesBothOrNeither)
{
    SKIP_WITHOUT_STRACE();
    const std::set<std::string> board { "pollques.bak", "pollques.dat", "pollresp.bak", "pollresp.dat", "questions.txt" };
    const std::vector<std::string> pair { "--source", "questions.txt", "--clear", "1" };
    int failed = 0;
    for (const char* call : { "rename", "link" }) {
        for (int when = 1; when < 12; ++when) {
            TempDir dir;
            write_file(dir / "questions.txt", worked_source);
            write_file(dir / "pollques.dat", "old");
            write_file(dir / "pollques.bak", "previous");
            write_file(dir / "pollresp.dat", current);
            write_file(dir / "pollresp.bak", good);
            const std::string at = std::string(call) + " " + std::to_string(when);
            RunResult run = run_traced(POLLMAINT_EXE, dir.path(), "", call,
                std::string(call) + ":error=EIO:when=" + std::to_string(when), pair);
            const auto complete = [&] {
                EXPECT_EQ(read_file(dir / "pollques.dat"), worked_question_file()) << at;
                EXPECT_EQ(read_file(dir / "pollques.bak"), "old") << at;
                EXPECT_EQ(read_file(dir / "pollresp.dat"), with_cleared(current, { 1 })) << at;
                EXPECT_EQ(read_file(dir / "pollresp.bak"), current) << at;
                EXPECT_EQ(entries_of(dir.path()), board) << at;
            };
            if (run.status == 0) {
                complete();
                continue;
            }
            ++failed;
            ASSERT_EQ(run.status, 1) << at << run.errors;
            if (read_file(dir / "pollques.dat") == "old") {
                EXPECT_EQ(read_file(dir / "pollresp.dat"), current) << at;
                EXPECT_EQ(read_file(dir / "pollques.bak"), "previous") << at;
                EXPECT_FALSE(fs::exists(dir / "pollques.dat.~pair")) << at << ": a pair with nothing changed";
            } else {
                EXPECT_EQ(read_file(dir / "pollresp.dat"), with_cleared(current, { 1 })) << at;
                EXPECT_NE(run.errors.find("; do not run the "), std::string::npos) << at << run.errors;
            }
            RunOptions next;
            next.arguments = pair;
            RunResult again = run_program(POLLMAINT_EXE, dir.path(), "", next);
            EXPECT_EQ(again.status, 0) << at << again.errors;
            complete();
        }
    }
    EXPECT_GE(failed, 5) << "no rename or link failed";
}

// A rebuild with a clearing, and an edit with a clearing, killed at each
// call that makes, renames, removes, locks or syncs a name, with hard links
// and without: after the next run of the other job the questions and the
// answers agree (both old, or both new, with the old question file as the
// backup), and once the question job has run again nothing of the dead
// run is left but an edit it kept for the operator.
TEST(PairOfJobs, AKillAtAnyStepLeavesQuestionsAndAnswersThatAgree)
{
    SKIP_WITHOUT_STRACE();
    struct Job {
        const char* name;
        std::string old_questions;
        std::vector<std::string> arguments;
    };
    // The edit's editor renames the question with the answers to clear.
    const std::vector<Job> jobs {
        { "--source", "old", { "--source", "questions.txt", "--clear", "1" } },
        { "--edit", worked_question_file(), { "--edit", "--clear", "1", "--quiet" } },
    };
    TempDir tmp;
    ::setenv("EDITOR", "sed -i s/Colour/Color/", 1);
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    for (const Job& job : jobs) {
        int interrupted = 0;
        for (const Links links : { Links::as_they_are, Links::none }) {
            for (const char* call : { "openat", "link", "unlink", "rename", "fsync", "fcntl" }) {
                if (links == Links::none && std::string_view(call) == "link")
                    continue;
                for (int when = 1; when < 120; ++when) {
                    TempDir dir;
                    write_file(dir / "questions.txt", worked_source);
                    write_file(dir / "pollques.dat", job.old_questions);
                    write_file(dir / "pollques.bak", "previous");
                    write_file(dir / "pollresp.dat", current);
                    write_file(dir / "pollresp.bak", good);
                    const std::string injection = std::string(call) + ":signal=KILL:when=" + std::to_string(when);
                    RunResult run = run_traced(POLLMAINT_EXE, dir.path(), "", call, injection, job.arguments, links);
                    if (run.status != 137)
                        break;
                    ++interrupted;
                    const std::string at = std::string(job.name) + ": " + call + " " + std::to_string(when)
                        + (links == Links::none ? " without hard links" : "");
                    RunOptions other;
                    other.arguments = { "--clear", "2" };
                    RunResult next = run_program(POLLMAINT_EXE, dir.path(), "", other);
                    EXPECT_EQ(next.status, 0) << at << next.errors;
                    const std::string questions = read_file(dir / "pollques.dat");
                    if (questions != job.old_questions) {
                        EXPECT_EQ(read_file(dir / "pollresp.dat"), with_cleared(current, { 1, 2 })) << at;
                        EXPECT_EQ(read_file(dir / "pollques.bak"), job.old_questions) << at;
                    } else {
                        EXPECT_EQ(read_file(dir / "pollresp.dat"), with_cleared(current, { 2 })) << at;
                        EXPECT_EQ(read_file(dir / "pollques.bak"), "previous") << at;
                    }
                    RunOptions question_job;
                    question_job.arguments = { "--source", "questions.txt" };
                    EXPECT_EQ(run_program(POLLMAINT_EXE, dir.path(), "", question_job).status, 0) << at;
                    std::set<std::string> left = entries_of(dir.path());
                    left.erase("pollques.edt");
                    EXPECT_EQ(left, (std::set<std::string> { "pollques.bak", "pollques.dat", "pollresp.bak",
                                        "pollresp.dat", "questions.txt" }))
                        << at;
                }
            }
        }
        EXPECT_GT(interrupted, 40) << job.name << ": the kills never reached the pair";
    }
    ::unsetenv("EDITOR");
    ::unsetenv("TMPDIR");
}

// What --restore accepts as pollresp.bak, and what it refuses with the
// answer file and the backup as they were.
TEST(Restore, TakesOnlyATrustedBackup)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string reason;  // empty: restored
    };
    const Case cases[] = {
        { "the running user's", [](const fs::path&) {}, "" },
        { "read-only, the operator's",
            [](const fs::path& dir) { fs::permissions(dir / "pollresp.bak", fs::perms::owner_read); },
            "it is read-only, so the current file would have nowhere to go; make it writable to restore it" },
        { "a second link of another file",
            [](const fs::path& dir) { fs::create_hard_link(dir / "pollresp.bak", dir / "snapshot"); },
            "it has another name (a second hard link, as a snapshot tool makes), so it may be another file's" },
        { "a symbolic link",
            [](const fs::path& dir) {
                fs::rename(dir / "pollresp.bak", dir / "elsewhere");
                fs::create_symlink("elsewhere", dir / "pollresp.bak");
            },
            "it is a symbolic link, which a restore does not follow" },
        { "another user's", [](const fs::path& dir) { ::chown((dir / "pollresp.bak").c_str(), 4242, nogroup); },
            "it belongs to uid 4242; run the restore as uid 4242 or root" },
    };
    for (const Case& c : cases) {
        if (std::string(c.name) == "another user's" && !running_as_root())
            continue;
        TempDir dir;
        write_file(dir / "pollresp.dat", current);
        write_file(dir / "pollresp.bak", good);
        c.make(dir.path());
        const std::set<std::string> before = entries_of(dir.path());
        RunOptions options;
        options.arguments = { "--restore" };
        RunResult run = run_program(POLLMAINT_EXE, dir.path(), "", options);
        if (c.reason.empty()) {
            EXPECT_EQ(run.status, 0) << c.name << run.errors;
            EXPECT_EQ(read_file(dir / "pollresp.dat"), good) << c.name;
            EXPECT_EQ(read_file(dir / "pollresp.bak"), current) << c.name;
            continue;
        }
        EXPECT_EQ(run.errors, "pollmaint: pollresp.bak: cannot restore: " + c.reason + "\n") << c.name;
        EXPECT_EQ(run.status, 1) << c.name;
        EXPECT_EQ(read_file(dir / "pollresp.dat"), current) << c.name;
        EXPECT_EQ(entries_of(dir.path()), before) << c.name;
    }
}

// An operator's read-only file or a directory at a backup's name stays as
// it is; the job is done without a backup, and says so.
TEST(Backups, TheOperatorsFileAtTheNameIsLeftAlone)
{
    for (const bool directory : { false, true }) {
        TempDir dir;
        write_file(dir / "pollresp.dat", current);
        if (directory) {
            fs::create_directory(dir / "pollresp.bak");
        } else {
            write_file(dir / "pollresp.bak", "kept");
            fs::permissions(dir / "pollresp.bak", fs::perms::owner_read | fs::perms::group_read);
        }
        const std::string note = std::string("pollmaint: pollresp.bak: left as it is (it is ")
            + (directory ? "a directory" : "read-only") + "); no backup was kept\n";
        RunOptions options;
        options.arguments = { "--clear", "3", "--dry-run" };
        RunResult dry = run_program(POLLMAINT_EXE, dir.path(), "", options);
        EXPECT_EQ(dry.errors, note);
        EXPECT_EQ(dry.status, 0);
        options.arguments = { "--clear", "3" };
        RunResult run = run_program(POLLMAINT_EXE, dir.path(), "", options);
        EXPECT_EQ(run.output, "pollresp.dat: question 3 cleared in 3 records\n");
        EXPECT_EQ(run.errors, note);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(read_file(dir / "pollresp.dat"), with_cleared(current, { 3 }));
        if (!directory) {
            EXPECT_EQ(read_file(dir / "pollresp.bak"), "kept");
        }
        EXPECT_EQ(fs::is_directory(dir / "pollresp.bak"), directory);
        EXPECT_EQ(entries_of(dir.path()), (std::set<std::string> { "pollresp.bak", "pollresp.dat" }));
    }
}

// A dry run ends as the real run would, with its reason, where a live run
// holds a lock (the status of its own for a busy lock) or the file may not
// be replaced.
TEST(DryRun, TellsWhatTheRealRunMeets)
{
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        const char* program;
        const char* held;  // a lock a live run holds, or none
        const char* read_only;  // a board file without write bits, or none
    };
    const Case cases[] = {
        { "clearing, busy", { "--clear", "3" }, POLLMAINT_EXE, "pollresp.tmp", nullptr },
        { "rebuild, busy", { "--source", "questions.txt" }, POLLMAINT_EXE, "pollques.dat.~lock", nullptr },
        { "restore, busy", { "--restore" }, POLLMAINT_EXE, "pollresp.tmp", nullptr },
        { "rules, busy", { "--set", "turns=5" }, RULESMOD_EXE, "vorkane.rls.~lock", nullptr },
        { "rules, read-only", { "--set", "turns=5" }, RULESMOD_EXE, nullptr, "vorkane.rls" },
        { "question file, read-only", { "--source", "questions.txt" }, POLLMAINT_EXE, nullptr, "pollques.dat" },
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_file(dir / "questions.txt", worked_source);
        write_file(dir / "pollques.dat", "old");
        write_file(dir / "pollresp.dat", current);
        write_file(dir / "pollresp.bak", good);
        write_file(dir / "vorkane.rls", standard_rules);
        int held = -1;
        if (c.held != nullptr) {
            write_file(dir / c.held, "");
            held = ::open((dir / c.held).c_str(), O_RDONLY);
            ASSERT_EQ(::flock(held, LOCK_EX), 0);
        }
        if (c.read_only != nullptr)
            fs::permissions(dir / c.read_only, fs::perms::owner_read | fs::perms::group_read);
        RunOptions options;
        options.arguments = c.arguments;
        RunResult real = run_program(c.program, dir.path(), "", options);
        options.arguments.push_back("--dry-run");
        RunResult dry = run_program(c.program, dir.path(), "", options);
        if (held >= 0)
            ::close(held);
        EXPECT_EQ(real.status, c.held != nullptr ? 75 : 1) << c.name << real.errors;
        EXPECT_EQ(dry.status, real.status) << c.name << dry.output;
        EXPECT_EQ(dry.errors, real.errors) << c.name;
        EXPECT_EQ(dry.output, "") << c.name;
    }
}

// A dry run in a directory the user may not write fails as the real run
// does, when it would create its lock.
TEST(DryRun, InADirectoryThatCannotBeWritten)
{
    if (!running_as_root())
        GTEST_SKIP() << "needs root, to run the programs as another user in root's directory";
    ScratchDir dir(true);
    write_file(dir.path() / "pollresp.dat", current);
    fs::permissions(dir.path() / "pollresp.dat", fs::perms::all);
    RunOptions options = as_other_user();
    options.arguments = { "--clear", "3" };
    RunResult real = run_program(POLLMAINT_EXE, dir.path(), "", options);
    options.arguments.push_back("--dry-run");
    RunResult dry = run_program(POLLMAINT_EXE, dir.path(), "", options);
    EXPECT_EQ(real.errors, "pollmaint: pollresp.tmp: cannot create: Permission denied; this user may not create "
                           "files in the working directory\n");
    EXPECT_EQ(real.status, 1);
    EXPECT_EQ(dry.errors, real.errors);
    EXPECT_EQ(dry.status, 1);
    EXPECT_EQ(dry.output, "");
}

} // namespace
