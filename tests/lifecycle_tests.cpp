// POSIX only: a run touches only what is its own: an operator who moves or removes the
// update's temporary file while it runs, links that another user planted,
// runs killed at every step, the leftovers of dead runs, a sparse answer
// file and a device without room.
#include "board_fixtures.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include "posix_board.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

using namespace test_support;
namespace fs = std::filesystem;

namespace {


// Stops an update in the middle of its copy: true when it was caught with
// its temporary file in place.
bool caught_copying(BackgroundRun& update, const fs::path& dir)
{
    wait_until([&] { return fs::exists(dir / "pollresp.tmp"); });
    update.send(SIGSTOP);
    return fs::exists(dir / "pollresp.tmp");
}

// An operator "restores" pollresp.tmp over pollresp.dat while the update
// copies: the update must not empty what is now under pollresp.dat.
TEST(OperatorDuringUpdate, TemporaryMovedOverTheAnswerFile)
{
    const std::string old_content = answer_records(400000);
    for (int trial = 0; trial < 10; ++trial) {
        TempDir dir;
        write_file(dir / "pollresp.dat", old_content);
        fs::permissions(dir / "pollresp.dat", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        BackgroundRun update(POLLMAINT_EXE, dir.path(), "n\n3\n\n");
        bool caught = caught_copying(update, dir.path());
        if (caught)
            fs::rename(dir / "pollresp.tmp", dir / "pollresp.dat");
        update.send(SIGCONT);
        RunResult run = update.finish();
        if (!caught || run.status == 0) {
            EXPECT_EQ(read_file(dir / "pollresp.dat"), with_cleared(old_content, { 3 }));
            EXPECT_EQ(entries_of(dir.path()), std::set<std::string> { "pollresp.dat" });
            continue;
        }
        expect_copy_kept_in_place(run, dir.path(), old_content);
        return;
    }
    FAIL() << "the update always finished before pollresp.tmp could be moved";
}

// An operator deletes the live lock as a stale one and starts a second
// update: the first must not rename anything when it goes on.
TEST(OperatorDuringUpdate, LockRemovedAndASecondUpdateRun)
{
    const std::string old_content = answer_records(400000);
    for (int trial = 0; trial < 10; ++trial) {
        TempDir dir;
        write_file(dir / "pollresp.dat", old_content);
        BackgroundRun first(POLLMAINT_EXE, dir.path(), "n\n3\n\n");
        bool caught = caught_copying(first, dir.path());
        if (caught)
            fs::remove(dir / "pollresp.tmp");
        RunResult second = run_program(POLLMAINT_EXE, dir.path(), "n\n5\n\n");
        first.send(SIGCONT);
        RunResult run = first.finish();
        EXPECT_EQ(second.status, 0) << second.errors;
        EXPECT_EQ(entries_of(dir.path()), (std::set<std::string> { "pollresp.bak", "pollresp.dat" }));
        if (!caught || run.status == 0)
            continue;
        EXPECT_EQ(read_file(dir / "pollresp.dat"), with_cleared(old_content, { 5 }));
        EXPECT_TRUE(run.output.ends_with("records processed\nError replacing data file.\n")) << run.output;
        EXPECT_TRUE(run.errors.ends_with("pollmaint: pollresp.dat: cannot replace: the lock pollresp.tmp is no "
                                         "longer this update's file (it was removed or replaced while the update "
                                         "ran), so nothing was replaced\n"))
            << run.errors;
        EXPECT_EQ(run.status, 1);
        return;
    }
    FAIL() << "the first update always finished before its lock could be removed";
}

// Root runs the programs in a board directory of user nobody, where nobody
// has put a link to a file that only root may read.
class PlantedLink : public NobodysBoard {
protected:
    void plant(const std::string& name, uid_t owner)
    {
        fs::create_symlink(secrets_ / "secret", board_ / name);
        ASSERT_EQ(::lchown((board_ / name).c_str(), owner, owner), 0);
    }

    void expect_link_kept(const std::string& name)
    {
        expect_secret_kept(name);
        EXPECT_TRUE(fs::is_symlink(board_ / name)) << name;
    }
};

TEST_F(PlantedLink, IsNotFollowedForAnyBoardFile)
{
    struct Case {
        std::string name;
        const char* program;
        std::string input;
        std::string message;
        std::string reason;
    };
    const std::string not_followed = ": it is a symbolic link of another user, which is not followed\n";
    const Case cases[] = {
        { "pollresp.dat", POLLMAINT_EXE, "n\n3\n\n", "Updating response file...\nError opening data file.\n",
            "pollmaint: pollresp.dat: cannot open" + not_followed },
        { "pollques.dat", POLLMAINT_EXE, "y\nquestions.txt\n\n", "Unable to open output question file.\n",
            "pollmaint: pollques.dat: cannot replace" + not_followed },
        { "vorkane.rls", RULESMOD_EXE, "y n", "Unable to load Rules file\n",
            "rulesmod: vorkane.rls: cannot open" + not_followed },
        { "vorkane.pth", RULESMOD_EXE, "y n", "Unable to load Rules file\n",
            "rulesmod: vorkane.pth: cannot open" + not_followed },
    };
    write_file(board_ / "questions.txt", worked_source);
    write_file(board_ / "vorkane.rls", standard_rules);
    for (const Case& c : cases) {
        if (c.name == "vorkane.rls")
            fs::remove(board_ / "vorkane.rls");
        plant(c.name, nobody);
        RunResult run = run_program(c.program, board_.path(), c.input);
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.name << run.output;
        EXPECT_EQ(run.errors, c.reason) << c.name;
        EXPECT_EQ(run.status, 1) << c.name;
        expect_link_kept(c.name);
        fs::remove(board_ / c.name);
        if (c.name == "vorkane.rls")
            write_file(board_ / "vorkane.rls", standard_rules);
    }
    EXPECT_EQ(read_file(board_ / "vorkane.rls"), standard_rules);
    EXPECT_EQ(entries_of(board_.path()), (std::set<std::string> { "questions.txt", "vorkane.rls" }));
}

// A directory on the way to the rules file that another user made a link
// is not followed: root would rewrite a rules file that user cannot reach.
TEST_F(PlantedLink, DirectoryOnTheWayToTheRulesFileIsNotFollowed)
{
    fs::create_directory(secrets_ / "game");
    write_file(secrets_ / "game" / "vorkane.rls", standard_rules);
    fs::create_directory_symlink(secrets_ / "game", board_ / "game");
    ASSERT_EQ(::lchown((board_ / "game").c_str(), nobody, nogroup), 0);
    write_file(board_ / "vorkane.pth", "GAME\\\r\n");
    RunOptions options;
    options.arguments = { "--set", "turns=42" };
    RunResult run = run_program(RULESMOD_EXE, board_.path(), "", options);
    EXPECT_EQ(run.errors, "rulesmod: game: cannot open: it is a symbolic link of another user, which is not followed\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(read_file(secrets_ / "game" / "vorkane.rls"), standard_rules);
    RunResult dialogue = run_program(RULESMOD_EXE, board_.path(), "y n");
    EXPECT_TRUE(dialogue.output.ends_with("Unable to load Rules file\n")) << dialogue.output;
    EXPECT_EQ(dialogue.status, 1);
}

// What root makes in the board directory of nobody belongs to nobody, so
// that the board's own runs can replace it; root's new file is root's own
// and owner-only while it is written, so that the directory's owner cannot
// read records it may not read in the answer file; a lock that a killed
// run of root's left is removed by the board's next run.
TEST_F(PlantedLink, WhatRootMakesBelongsToTheBoard)
{
    write_file(board_ / "questions.txt", worked_source);
    RunOptions options;
    options.arguments = { "--source", "questions.txt" };
    EXPECT_EQ(run_program(POLLMAINT_EXE, board_.path(), "", options).status, 0);
    EXPECT_EQ(stat_of(board_ / "pollques.dat").st_uid, nobody);
    EXPECT_EQ(stat_of(board_ / "pollques.dat").st_gid, nogroup);

    write_file(board_ / "pollresp.dat", answer_records(400000));
    ::chown((board_ / "pollresp.dat").c_str(), nobody, nogroup);
    BackgroundRun update(POLLMAINT_EXE, board_.path(), "n\n3\n\n");
    struct stat seen {};
    wait_until([&] { return ::lstat((board_ / "pollresp.tmp").c_str(), &seen) == 0 && seen.st_size > 0; });
    update.kill();
    (void)update.wait();
    EXPECT_EQ(seen.st_uid, 0u);
    EXPECT_EQ(seen.st_mode & 07777, 0600u);
    ASSERT_TRUE(fs::exists(board_ / "pollresp.tmp")) << "the update ended before it was killed";
    RunOptions as_board = as_other_user();
    as_board.arguments = { "--clear", "5" };
    RunResult next = run_program(POLLMAINT_EXE, board_.path(), "", as_board);
    EXPECT_EQ(next.status, 0) << next.errors;
    EXPECT_EQ(entries_of(board_.path()),
        (std::set<std::string> { "pollques.dat", "pollresp.bak", "pollresp.dat", "questions.txt" }));

    // A live run of root's, held at its first write of the copy, is busy
    // for the board's run, which cannot open root's file to try its lock.
    if (!strace_works())
        return;
    const fs::path copy = fs::canonical(board_.path()) / "pollresp.tmp";
    RunOptions held;
    held.arguments = { "-o", "/dev/null", "-E", std::string(untraceable_leak_check), "-P", copy.string(), "-e",
        "trace=write", "-e", "inject=write:delay_enter=1500000:when=1", POLLMAINT_EXE, "--clear", "4" };
    BackgroundRun live("/usr/bin/strace", board_.path(), "", held);
    wait_until([&] { return lock_is_held(copy); });
    RunResult busy = run_program(POLLMAINT_EXE, board_.path(), "", as_board);
    EXPECT_EQ(busy.status, 75) << busy.errors;
    EXPECT_EQ(busy.errors, "pollmaint: pollresp.tmp: cannot create: another update is running (it holds this file "
                           "locked)\n");
    EXPECT_EQ(live.wait(), 0);
}

// A path file that is there but cannot be read fails the load, rather than
// the rules file of the working directory being edited.
TEST(PathFile, ThatCannotBeReadFailsTheLoad)
{
    SKIP_WITHOUT_POSIX_FILE_CONTROLS();
    ScratchDir dir(true);
    write_file(dir.path() / "vorkane.rls", standard_rules);
    write_file(dir.path() / "vorkane.pth", "GAME\\\r\n");
    fs::permissions(dir.path() / "vorkane.pth", fs::perms::none);
    fs::permissions(dir.path() / "vorkane.rls", fs::perms::all);
    RunOptions options = as_other_user();
    options.arguments = { "--set", "turns=42" };
    RunResult run = run_program(RULESMOD_EXE, dir.path(), "", options);
    EXPECT_EQ(run.errors, "rulesmod: vorkane.pth: cannot open: Permission denied\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(read_file(dir.path() / "vorkane.rls"), standard_rules);
}

// A path file of another user than the operator and root leads only where
// that user could write the rules file themselves: root is not steered
// into a directory of its own or of a third user by a board user's path
// file, and an ordinary operator, who cannot tell, follows none.
TEST(PathFile, OfAnotherUserLeadsOnlyWhereThatUserCouldWrite)
{
    if (!running_as_root())
        GTEST_SKIP() << "needs root, to own files as other users";
    struct Case {
        const char* name;
        uid_t path_file_owner;
        uid_t game_owner;
        bool as_nobody;
        std::string reason;
    };
    const std::string may_not = "rulesmod: vorkane.pth: not followed: it belongs to user nobody (uid 65534), who may "
                                "not write game/vorkane.rls; make it yours or root's to follow it\n";
    const Case cases[] = {
        { "into the board user's own directory", nobody, nobody, false, "" },
        { "into root's directory", nobody, 0, false, may_not },
        { "into a third user's directory", nobody, 4242, false, may_not },
        { "root's own path file", 0, 0, false, "" },
        { "an operator with another user's path file", 4242, nobody, true,
            "rulesmod: vorkane.pth: not followed: it belongs to uid 4242; only root can tell whether they may write "
            "game/vorkane.rls; make it yours or root's to follow it\n" },
    };
    for (const Case& c : cases) {
        ScratchDir board(true);
        const fs::path game = board.path() / "game";
        fs::create_directory(game);
        write_file(board.path() / "vorkane.pth", "GAME\\\r\n");
        write_file(game / "vorkane.rls", standard_rules);
        ASSERT_EQ(::chown((board.path() / "vorkane.pth").c_str(), c.path_file_owner, nogroup), 0);
        ASSERT_EQ(::chown(game.c_str(), c.game_owner, nogroup), 0);
        ASSERT_EQ(::chown((game / "vorkane.rls").c_str(), c.game_owner, nogroup), 0);
        fs::permissions(game, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                | fs::perms::others_read | fs::perms::others_exec);
        RunOptions options = c.as_nobody ? as_other_user() : RunOptions {};
        options.arguments = { "--set", "turns=9" };
        RunResult run = run_program(RULESMOD_EXE, board.path(), "", options);
        EXPECT_EQ(run.errors, c.reason) << c.name;
        EXPECT_EQ(run.status, c.reason.empty() ? 0 : 1) << c.name;
        EXPECT_EQ(read_file(game / "vorkane.rls"), c.reason.empty() ? "9 300 100000 200000 0\r\n" : standard_rules)
            << c.name;
    }
}

// Root follows the board user's path file into the game directory that
// user may write; the user then swaps that directory for a link to
// another board's (root's) game directory: while root's --set waits for
// the lock, and while the dialogue is about to save. Nothing is written
// there, and the save is refused with the reason.
TEST_F(PlantedLink, ADirectorySwappedAfterTheCheckIsNotWritten)
{
    SKIP_WITHOUT_STRACE();
    const fs::path other = secrets_ / "othergame";
    for (const bool dialogue : { false, true }) {
        const std::string at = dialogue ? "the dialogue" : "--set";
        fs::remove_all(board_ / "game");
        fs::remove_all(board_ / "game.old");
        fs::remove_all(other);
        fs::create_directory(board_ / "game");
        write_file(board_ / "game" / "vorkane.rls", standard_rules);
        write_file(board_ / "vorkane.pth", "GAME\\\r\n");
        for (const fs::path& owned : { board_ / "game", board_ / "game" / "vorkane.rls", board_ / "vorkane.pth" })
            ASSERT_EQ(::chown(owned.c_str(), nobody, nogroup), 0);
        fs::create_directory(other);
        write_file(other / "vorkane.rls", standard_rules);
        const auto swap = [&] {
            fs::rename(board_ / "game", board_ / "game.old");
            fs::create_directory_symlink(other, board_ / "game");
            ASSERT_EQ(::lchown((board_ / "game").c_str(), nobody, nogroup), 0);
        };
        RunResult run;
        if (!dialogue) {
            // The board user's own save holds the lock meanwhile.
            const fs::path lock = board_ / "game" / "vorkane.rls.~lock";
            const int held = ::open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
            ASSERT_GE(held, 0);
            ASSERT_EQ(::flock(held, LOCK_EX), 0);
            RunOptions options;
            options.arguments = { "--set", "turns=3", "--wait", "10" };
            BackgroundRun save(RULESMOD_EXE, board_.path(), "", options);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            swap();
            ::close(held);
            run = save.finish();
        } else {
            // Held just after it took the lock for its save.
            RunOptions options;
            options.arguments = { "-o", "/dev/null", "-E", std::string(untraceable_leak_check), "-e", "trace=link,linkat",
                "-e", "inject=link,linkat:delay_enter=700000:when=1", RULESMOD_EXE };
            BackgroundRun save("/usr/bin/strace", board_.path(), "y\nn\n", options);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            swap();
            run = save.finish();
        }
        EXPECT_EQ(run.status, 1) << at << run.errors;
        EXPECT_TRUE(run.errors.ends_with("rulesmod: game: moved or replaced since it was checked; nothing was written\n"))
            << at << run.errors;
        EXPECT_EQ(read_file(other / "vorkane.rls"), standard_rules) << at;
        EXPECT_EQ(entries_of(other), std::set<std::string> { "vorkane.rls" }) << at;
        if (dialogue) {
            EXPECT_NE(run.output.find("ERROR!\n"), std::string::npos) << run.output;
        }
        fs::remove(board_ / "game");
    }
}

// A link of the operator's own is read through, and its name takes the new
// file, with the bits of the file it led to.
TEST_F(PlantedLink, OwnLinkIsReadThroughAndReplaced)
{
    write_file(secrets_ / "answers", answer_records(3));
    fs::permissions(secrets_ / "answers", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink(secrets_ / "answers", board_ / "pollresp.dat");
    RunResult run = run_program(POLLMAINT_EXE, board_.path(), "n\n3\n\n");
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_FALSE(fs::is_symlink(board_ / "pollresp.dat"));
    EXPECT_EQ(read_file(board_ / "pollresp.dat"), with_cleared(answer_records(3), { 3 }));
    EXPECT_EQ(stat_of(board_ / "pollresp.dat").st_mode & 07777, 0640u);
    EXPECT_EQ(read_file(secrets_ / "answers"), answer_records(3));
    EXPECT_EQ(read_file(board_ / "pollresp.bak"), answer_records(3));
    EXPECT_EQ(entries_of(board_.path()), (std::set<std::string> { "pollresp.bak", "pollresp.dat" }));
}

// The question file that pollmaint compiles from `source`.
std::string compiled(const std::string& source)
{
    TempDir dir;
    write_file(dir / "q.txt", source);
    RunOptions options;
    options.arguments = { "--source", "q.txt" };
    EXPECT_EQ(run_program(POLLMAINT_EXE, dir.path(), "", options).status, 0);
    return read_file(dir / "pollques.dat");
}

// What runs that died leave behind never blocks the next run, which
// removes it: the dead run's lock, found by its name, and then the private
// names of dead runs (also those that earlier versions left without a
// lock); a replaced file on its way to the backup becomes the backup. A
// temporary that a live run holds stays.
TEST(DeadRunsLeftovers, AreRemovedByTheNextRun)
{
    struct Case {
        const char* name;
        std::vector<std::string> leftovers;  // each a name, or "a=b" for a hard link b to a
        const char* program;
        std::string input;
        std::set<std::string> after;
    };
    const Case cases[] = {
        { "lock with its private name", { "pollresp.tmp", "pollresp.tmp=pollresp.tmp.~new-Ab12Cd" }, POLLMAINT_EXE,
            "n\n3\n\n", { "pollresp.bak", "pollresp.dat" } },
        { "an earlier version's private names, with a dead lock",
            { "pollresp.tmp", "pollresp.tmp.~new-zzzzzz", "pollresp.bak.~new-Q1w2E3" }, POLLMAINT_EXE, "n\n3\n\n",
            { "pollresp.bak", "pollresp.dat" } },
        { "a lock that is a second name of the answer file", { "pollresp.dat=pollresp.tmp" }, POLLMAINT_EXE,
            "n\n3\n\n", { "pollresp.bak", "pollresp.dat" } },
        { "the replaced answer file on its way to the backup", { "pollresp.bak.~old" }, POLLMAINT_EXE, "n\n3\n\n",
            { "pollresp.bak", "pollresp.dat" } },
        { "rules save", { "vorkane.rls.~lock", "vorkane.rls.~lock.~new-X1y2Z3", "vorkane.rls.~new-X1y2Z3" },
            RULESMOD_EXE, "y n", { "vorkane.rls" } },
        { "rules save, then a dialogue that changes nothing",
            { "vorkane.rls.~lock", "vorkane.rls.~lock=vorkane.rls.~lock.~new-X1y2Z3" }, RULESMOD_EXE, "n n",
            { "vorkane.rls" } },
        { "question file save, then a rebuild that changes nothing",
            { "pollques.dat.~lock", "pollques.dat.~lock=pollques.dat.~lock.~new-X1y2Z3", "pollques.bak.~old" },
            POLLMAINT_EXE, "y\nquestions.txt\n\n", { "pollques.bak", "pollques.dat", "questions.txt" } },
        { "question file save", { "pollques.dat.~lock", "pollques.dat.~new-000000" }, POLLMAINT_EXE,
            "y\nquestions.txt\n\n", { "pollques.dat", "questions.txt" } },
        { "an operator's file of another pattern", { "vorkane.rls.~lock", "vorkane.rls.~new-1", "vorkane.rls.bak" },
            RULESMOD_EXE, "y n", { "vorkane.rls", "vorkane.rls.~new-1", "vorkane.rls.bak" } },
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_file(dir / "vorkane.rls", standard_rules);
        write_file(dir / "pollresp.dat", answer_records(3));
        write_file(dir / "questions.txt", worked_source);
        for (const std::string& leftover : c.leftovers) {
            std::size_t link = leftover.find('=');
            if (link == std::string::npos)
                write_file(dir / leftover, "left");
            else
                fs::create_hard_link(dir / leftover.substr(0, link), dir / leftover.substr(link + 1));
        }
        if (c.after.contains("pollques.bak"))
            write_file(dir / "pollques.dat", compiled(worked_source));
        for (const char* name : { "vorkane.rls", "pollresp.dat", "questions.txt", "pollresp.bak" }) {
            if (!c.after.contains(name))
                fs::remove(dir / name);
        }
        RunResult run = run_program(c.program, dir.path(), c.input);
        EXPECT_EQ(run.status, 0) << c.name << run.errors;
        EXPECT_EQ(entries_of(dir.path()), c.after) << c.name;
    }

    TempDir dir;
    write_file(dir / "vorkane.rls", standard_rules);
    write_file(dir / "vorkane.rls.~new-livelv", "live");
    int held = ::open((dir / "vorkane.rls.~new-livelv").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    write_file(dir / "vorkane.rls.~lock", "dead");
    EXPECT_EQ(run_program(RULESMOD_EXE, dir.path(), "y n").status, 0);
    ::close(held);
    EXPECT_EQ(entries_of(dir.path()), (std::set<std::string> { "vorkane.rls", "vorkane.rls.~new-livelv" }));
}

// Each program killed at each call that creates, locks, links, renames,
// removes, syncs or cuts a file: the board file holds its whole old or its
// whole new content, and the next run does its work and leaves nothing of
// the dead one behind.
TEST(Killed, AtEveryStepTheNextRunCarriesOn)
{
    if (!strace_works())
        GTEST_SKIP() << "needs strace (apt-get install strace) and the right to trace a process";
    struct Case {
        const char* name;
        const char* program;
        std::string file;
        std::string old_content;
        std::string new_content;
        std::string input;
        std::string next_input;
        std::string next_content;  // after the next run from the new content
        std::string backup;        // what the next run keeps, or nothing
    };
    const std::string records = answer_records(3);
    // The next run always changes the file, so that it has to take the
    // lock and meet what the dead run left.
    const std::string next_source = "#1 Age\r\nHow old?\r\n";
    const std::string next_file = compiled(next_source);
    const Case cases[] = {
        { "update", POLLMAINT_EXE, "pollresp.dat", records, with_cleared(records, { 3 }), "n\n3\n\n", "n\n5\n\n",
            with_cleared(records, { 3, 5 }), "pollresp.bak" },
        { "rebuild", POLLMAINT_EXE, "pollques.dat", "old", worked_question_file(), "y\nquestions.txt\n\n",
            "y\nnext.txt\n\n", next_file, "pollques.bak" },
        { "rules save", RULESMOD_EXE, "vorkane.rls", standard_rules, "20 300 100000 200000 1\r\n", "y n",
            "n y 20 301 100000 200000 n", "20 301 100000 200000 0\r\n", "" },
    };
    const char* calls[] = { "openat", "flock", "fcntl", "link", "unlink", "rename", "fchown", "fchmod", "fsync",
        "ftruncate" };
    int kills = 0;
    for (const Case& c : cases) {
        for (const char* call : calls) {
            for (int when = 1; when < 40; ++when) {
                TempDir dir;
                write_file(dir / "questions.txt", worked_source);
                write_file(dir / "next.txt", next_source);
                write_file(dir / c.file, c.old_content);
                if (run_killed_at(c.program, dir.path(), c.input, call, when) != 128 + SIGKILL)
                    break;
                ++kills;
                const std::string after = read_file(dir / c.file);
                ASSERT_TRUE(after == c.old_content || after == c.new_content) << c.name << " " << call << when;
                RunResult next = run_program(c.program, dir.path(), c.next_input);
                EXPECT_EQ(next.status, 0) << c.name << " " << call << when << next.errors;
                EXPECT_EQ(read_file(dir / c.file), after == c.old_content && c.file == "pollresp.dat"
                        ? with_cleared(c.old_content, { 5 })
                        : c.next_content)
                    << c.name << " " << call << when;
                std::set<std::string> expected { c.file, "questions.txt", "next.txt" };
                if (!c.backup.empty()) {
                    expected.insert(c.backup);
                    EXPECT_EQ(read_file(dir / c.backup), after) << c.name << " " << call << when;
                }
                EXPECT_EQ(entries_of(dir.path()), expected) << c.name << " " << call << when;
            }
        }
    }
    std::cout << kills << " runs killed, each followed by a run that carried on\n";
    EXPECT_GT(kills, 0) << "no injected kill took effect: the runs above were never cut short";
}

// A board directory on a small file system of its own.
// An answer file of `size` bytes that holds `records` at each offset of
// `at` and holes everywhere else.
void write_sparse_answers(const fs::path& path, const std::string& records, std::initializer_list<off_t> at, off_t size)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    for (off_t offset : at)
        ASSERT_EQ(::pwrite(fd, records.data(), records.size(), offset), static_cast<ssize_t>(records.size()));
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

class SmallDevice : public testing::Test {
protected:
    void SetUp() override
    {
        if (!running_as_root())
            GTEST_SKIP() << "needs root, to mount a small file system";
        fs::create_directory(mount_point_);
        if (::mount("board", mount_point_.c_str(), "tmpfs", 0, "size=1m") != 0)
            GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
        mounted_ = true;
    }
    void TearDown() override
    {
        if (mounted_)
            ::umount2(mount_point_.c_str(), MNT_DETACH);
    }

    TempDir dir_;
    fs::path mount_point_ = dir_ / "board";
    bool mounted_ = false;
};

// A 100 GiB answer file that is almost all hole: its copy takes no room,
// keeps the holes, and the records that hold data are cleared.
TEST_F(SmallDevice, SparseAnswerFileStaysSparse)
{
    const fs::path answers = mount_point_ / "pollresp.dat";
    const std::uint64_t size = 100ull << 30;
    const std::uint64_t middle = 52ull * 1'000'000'000;
    write_sparse_answers(answers, answer_records(1), { 0, static_cast<off_t>(middle) }, static_cast<off_t>(size));
    RunOptions bounded;
    bounded.timeout_seconds = 60;
    RunResult run = run_program(POLLMAINT_EXE, mount_point_, "n\n3\n\n", bounded);
    EXPECT_TRUE(run.output.ends_with("\n2064888123 records processed\n")) << run.output;
    EXPECT_EQ(run.errors, "pollmaint: pollresp.dat: warning: a trailing partial record of 4 bytes was dropped\n");
    EXPECT_EQ(run.status, 0);
    struct stat info = stat_of(answers);
    EXPECT_EQ(static_cast<std::uint64_t>(info.st_size), size - 4);
    EXPECT_LT(info.st_blocks * 512, 1 << 20);
    const std::string cleared = with_cleared(answer_records(1), { 3 });
    int fd = ::open(answers.c_str(), O_RDONLY);
    for (std::uint64_t at : { std::uint64_t { 0 }, middle, middle + 52 }) {
        std::string record(52, '?');
        ASSERT_EQ(::pread(fd, record.data(), 52, static_cast<off_t>(at)), 52);
        EXPECT_EQ(record, at == middle + 52 ? std::string(52, '\0') : cleared) << at;
    }
    ::close(fd);
    EXPECT_EQ(entries_of(mount_point_), (std::set<std::string> { "pollresp.bak", "pollresp.dat" }));
}

// Many clearings of a sparse file leave its allocation as the first left
// it: only the bytes that held data are written.
TEST_F(SmallDevice, SparseFileDoesNotGrowFromRunToRun)
{
    const fs::path answers = mount_point_ / "pollresp.dat";
    write_sparse_answers(answers, answer_records(100), { 0, 52 * 100'000, 52 * 200'003 }, 52 * 300'000);
    const auto allocated = [&] { return stat_of(answers).st_blocks; };
    const blkcnt_t before = allocated();
    for (int question = 1; question <= 20; ++question) {
        RunOptions options;
        options.arguments = { "--clear", std::to_string(question) };
        RunResult run = run_program(POLLMAINT_EXE, mount_point_, "", options);
        ASSERT_EQ(run.status, 0) << run.errors;
        EXPECT_LE(allocated(), before) << "after clearing question " << question;
    }
}

// A small answer file fits where little room is left: the room asked for
// is what the copy takes.
TEST_F(SmallDevice, CopyThatFitsIsMade)
{
    write_file(mount_point_ / "filler", std::string((1 << 20) - (20 << 10), 'x'));
    write_file(mount_point_ / "pollresp.dat", answer_records(3));
    RunOptions options;
    options.arguments = { "--clear", "3" };
    RunResult run = run_program(POLLMAINT_EXE, mount_point_, "", options);
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(mount_point_ / "pollresp.dat"), with_cleared(answer_records(3), { 3 }));
}

// A copy that cannot fit is refused before it starts, and leaves nothing.
TEST_F(SmallDevice, CopyWithoutRoomIsRefusedAtOnce)
{
    const std::string content = answer_records(13000);
    write_file(mount_point_ / "pollresp.dat", content);
    RunResult run = run_program(POLLMAINT_EXE, mount_point_, "n\n3\n\n");
    EXPECT_TRUE(run.output.ends_with("Updating response file...\nError writing temporary file.\n")) << run.output;
    EXPECT_TRUE(run.errors.starts_with("pollmaint: pollresp.tmp: cannot write: not enough room on the device: the "
                                       "copy needs "))
        << run.errors;
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(read_file(mount_point_ / "pollresp.dat"), content);
    EXPECT_EQ(entries_of(mount_point_), std::set<std::string> { "pollresp.dat" });
}

// A sparse answer file in any directory: records, a hole between them and
// a hole at the end. The search for the next data finds none after the
// last records; the copy ends there with the file's whole size, and only
// the records are cleared.
TEST(SparseAnswerFile, ClearedWithItsHoles)
{
    TempDir dir;
    const fs::path answers = dir / "pollresp.dat";
    write_sparse_answers(answers, answer_records(100), { 0, 52 * 100'000 }, 52 * 300'000);
    const std::string before = read_file(answers);
    RunOptions options;
    options.arguments = { "--clear", "3" };
    RunResult run = run_program(POLLMAINT_EXE, dir.path(), "", options);
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(answers), with_cleared(before, { 3 }));
    EXPECT_EQ(read_file(dir / "pollresp.bak"), before);
    // The holes stay holes: the new file has no room for 300,000 records.
    EXPECT_LT(stat_of(answers).st_blocks * 512, 52 * 100'000) << "the holes were written as zeros";
}

// Where the file system cannot lengthen a file over a hole (FUSE drivers
// for FAT: ENOSYS, EPERM), the zeros of a trailing hole are written.
TEST(SparseAnswerFile, TrailingHoleWrittenWhereTheFileCannotBeLengthened)
{
    SKIP_WITHOUT_STRACE();
    for (const char* error : { "ENOSYS", "EPERM" }) {
        TempDir dir;
        const fs::path answers = dir / "pollresp.dat";
        write_sparse_answers(answers, answer_records(2), { 0 }, 52 * 5'000);
        const std::string before = read_file(answers);
        RunResult run = run_traced(POLLMAINT_EXE, dir.path(), "", "ftruncate",
            std::string("ftruncate:error=") + error, { "--clear", "1" });
        EXPECT_EQ(run.status, 0) << error << run.errors;
        EXPECT_EQ(read_file(answers), with_cleared(before, { 1 })) << error;
    }
}

} // namespace
