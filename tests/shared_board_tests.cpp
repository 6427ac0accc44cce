// POSIX only: the programs in a shared board directory: a writer during an
// update, whatever stands in pollresp.tmp's place, owners and bits of
// replaced files, signals, FIFOs, long lines, and a console that cannot be
// written.
#include "board_fixtures.h"
#include "posix_board.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace test_support;
namespace fs = std::filesystem;

namespace {

// Answers fed to the dialogue on standard input: n declines the rebuild of the question file, 3
// names the question whose answers are cleared, and the empty line ends the list. The expected
// file is therefore with_cleared(..., { 3 }) wherever this input is used and the update succeeds.
const std::string update_input = "n\n3\n\n";



// Stopped while its copy runs, the update meets records appended by the
// poll module: it copies again, or refuses; it never drops them.
TEST(WriterDuringUpdate, AppendedRecordsAreNotLost)
{
    // Records are 52 bytes, so this is 400000 * 52 = 20,800,000 bytes: enough for the copy to last
    // while the test stops the program in the middle of it.
    const std::string old_content = answer_records(400000);
    const std::string appended = answer_records(1382).substr(0, 1382 * 52);
    // Whether the stop lands inside the copy is a matter of timing. A trial that misses is held to
    // the looser check and tried again in a fresh directory; the first one that hits is checked
    // exactly and ends the test.
    for (int trial = 0; trial < 10; ++trial) {
        TempDir dir;
        write_file(dir / "pollresp.dat", old_content);
        BackgroundRun update(POLLMAINT_EXE, dir.path(), update_input);
        wait_until([&] { return fs::exists(dir / "pollresp.tmp"); });
        // Frozen from here on, the update cannot race with the test's own look at the directory or
        // with the records appended below.
        update.send(SIGSTOP);
        // Stopped in the middle of its copy (it has written some records and
        // not yet counted them), the update must copy again. It is let on in
        // small steps until it has begun to write.
        auto written = [&] {
            // The file may be renamed or removed between two looks. file_size then sets the error
            // code and returns the largest possible value, which is also above 0, so the size
            // counts only when the code is clear. The order matters: the call must run before the
            // code is read.
            std::error_code ignored;
            return fs::file_size(dir / "pollresp.tmp", ignored) > 0 && !ignored;
        };
        // Three ways out: the file has bytes in it, it has gone because the update got further
        // than wanted, or 2000 steps of 50 microseconds have passed. The body ends with SIGSTOP,
        // so the program is stopped again whichever way the loop ends.
        for (int step = 0; step < 2000 && fs::exists(dir / "pollresp.tmp") && !written(); ++step) {
            update.send(SIGCONT);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            update.send(SIGSTOP);
        }
        // Bytes in the temporary file alone do not prove that the copy is still running, since it
        // also has bytes after the last record. The count line missing from the output is the
        // second half of the proof.
        const bool copying = written() && update.output_so_far().find("records processed") == std::string::npos;
        if (fs::exists(dir / "pollresp.tmp")) {
            // The mask 07777 takes in the set-user-ID, set-group-ID and sticky bits, so the
            // comparison with 0600 rules those out as well as access for group and others.
            EXPECT_EQ(stat_of(dir / "pollresp.tmp").st_mode & 07777, 0600u) << "readable by others while incomplete";
        }
        {
            // The block closes the stream before SIGCONT is sent. Without it the records could
            // still sit in the stream's buffer when the update goes on, and it would have no
            // change to notice.
            std::ofstream poll_module(dir / "pollresp.dat", std::ios::binary | std::ios::app);
            poll_module.write(appended.data(), static_cast<std::streamsize>(appended.size()));
        }
        update.send(SIGCONT);
        RunResult run = update.finish();
        const std::string after = read_file(dir / "pollresp.dat");
        // The backup is expected after a successful run and not after a refusal. pollresp.tmp is
        // in neither set, so a leftover fails the test both ways.
        std::set<std::string> expected { "pollresp.dat" };
        if (run.status == 0)
            expected.insert("pollresp.bak");
        EXPECT_EQ(entries_of(dir.path()), expected);
        if (!copying) {
            // Both accepted results contain the appended records; they differ in whether question
            // 3 was cleared or the update refused and left the file as it stood.
            EXPECT_TRUE(after == with_cleared(old_content + appended, { 3 }) || after == old_content + appended);
            continue;
        }
        // Stopped for certain inside the copy, the update has one acceptable outcome: it notices
        // the growth, copies again and succeeds. The count covers both parts, 400000 + 1382 =
        // 401382, and the notice appears once because the file changed once.
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(after, with_cleared(old_content + appended, { 3 }));
        EXPECT_TRUE(run.output.ends_with("401382 records processed\n")) << run.output;
        EXPECT_EQ(run.errors, "pollmaint: pollresp.dat: changed during the copy: copying it again\n");
        return;
    }
    FAIL() << "the update was never caught in the middle of its copy";
}

TEST(WriterDuringUpdate, FileThatNeverStopsChangingIsLeftAlone)
{
    const std::string old_content = answer_records(100000);
    TempDir dir;
    write_file(dir / "pollresp.dat", old_content);
    // Shared with the writer thread, which also holds dir by reference. Both must outlive the
    // thread, hence the join before the end of the test.
    std::atomic<bool> running = true;
    std::thread poll_module([&] {
        const std::string record = answer_records(1);
        // The file is opened, extended by one 52-byte record and closed again in each pass, so the
        // record has reached the file before the pause and is not held in a buffer.
        while (running) {
            std::ofstream out(dir / "pollresp.dat", std::ios::binary | std::ios::app);
            out.write(record.data(), 52);
            out.close();
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    RunResult run = run_program(POLLMAINT_EXE, dir.path(), update_input);
    // The flag is cleared first, as join would otherwise wait forever. The file is read after the
    // join, when nothing changes it any more.
    running = false;
    poll_module.join();
    const std::string after = read_file(dir / "pollresp.dat");
    // Each copy is slower than the writer's pace, so all three copies see a
    // change; a run that got a clean copy by chance has cleared every record.
    if (run.status == 1) {
        EXPECT_TRUE(run.output.ends_with("Error reading data file.\n")) << run.output;
        EXPECT_TRUE(run.errors.ends_with("pollmaint: pollresp.dat: cannot read: it changed during each of 3 copies\n")
            || run.errors.ends_with("pollmaint: pollresp.dat: cannot read: it changed during the update\n"))
            << run.errors;
        // The number of records appended is unknown, so the comparison covers the first
        // old_content.size() bytes: on a refusal these must be exactly what was there before.
        EXPECT_EQ(after.compare(0, old_content.size(), old_content), 0);
    } else {
        EXPECT_EQ(after.substr(0, old_content.size()), with_cleared(old_content, { 3 }));
    }
    EXPECT_FALSE(fs::exists(dir / "pollresp.tmp"));
}

// Whatever stands in pollresp.tmp's place in a board directory of nobody,
// where root runs the update.
class ExistingTemporary : public NobodysBoard {
protected:
    // A skip in the base class's SetUp returns from that function alone. The check keeps this one
    // from going on to prepare a board after the test has been skipped.
    void SetUp() override
    {
        NobodysBoard::SetUp();
        if (IsSkipped())
            return;
        // Written by root and then handed to nobody, so that the answer file has the same owner as
        // the rest of the board.
        write_file(board_ / "pollresp.dat", answer_records(3));
        ::chown((board_ / "pollresp.dat").c_str(), nobody, nogroup);
    }

    // Runs the update against whatever the caller has put at pollresp.tmp and checks the whole
    // refusal: the general message on standard output, the given reason on standard error, status
    // 1, the answers untouched and the secret intact. It does not remove the obstacle, so callers
    // can examine it afterwards.
    void expect_refused(const std::string& reason)
    {
        RunResult run = run_program(POLLMAINT_EXE, board_.path(), update_input);
        EXPECT_TRUE(run.output.ends_with("Updating response file...\nError opening temporary file.\n")) << run.output;
        EXPECT_EQ(run.errors, "pollmaint: pollresp.tmp: cannot create: " + reason + "\n");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(read_file(board_ / "pollresp.dat"), answer_records(3));
        expect_secret_kept(reason);
    }
};

TEST_F(ExistingTemporary, SymbolicLinkIsNotFollowed)
{
    // Opening the temporary file through this link would write answer records over the secret. The
    // link must also still be there afterwards: the update may not clear it away to make room.
    fs::create_symlink(secrets_ / "secret", board_ / "pollresp.tmp");
    expect_refused("a symbolic link is in its place");
    EXPECT_TRUE(fs::is_symlink(board_ / "pollresp.tmp"));
}

TEST_F(ExistingTemporary, DanglingLinkCreatesNothing)
{
    // The link's target does not exist. An open that creates files and follows links would make it
    // in the secrets directory, with nothing there beforehand to show damage, so the test looks
    // for the new name itself.
    fs::create_symlink(secrets_ / "planted", board_ / "pollresp.tmp");
    expect_refused("a symbolic link is in its place");
    EXPECT_FALSE(fs::exists(secrets_ / "planted"));
}

TEST_F(ExistingTemporary, HardLinkIsLeftAlone)
{
    // A hard link is an ordinary file to every check of type, and writing to it would write to the
    // secret. The link count is what gives it away.
    fs::create_hard_link(secrets_ / "secret", board_ / "pollresp.tmp");
    expect_refused("it exists and has another link");
    // Two links are the secret's own name and pollresp.tmp, so the count also shows that the
    // update did not remove the planted name.
    EXPECT_EQ(stat_of(secrets_ / "secret").st_nlink, 2u);
}

// The cases share one board, one after the other. Each obstacle is removed before the next is
// made, and expect_refused leaves the answers as they were, so the cases do not depend on each
// other.
TEST_F(ExistingTemporary, DirectoryFifoAndOtherUsersFile)
{
    fs::create_directory(board_ / "pollresp.tmp");
    expect_refused("a directory is in its place");
    fs::remove(board_ / "pollresp.tmp");

    // A plain open of a FIFO for writing waits until somebody reads from it, so the update has to
    // recognise the type and refuse instead of waiting.
    ASSERT_EQ(::mkfifo((board_ / "pollresp.tmp").c_str(), 0666), 0);
    expect_refused("a special file is in its place");
    fs::remove(board_ / "pollresp.tmp");

    // Neither root's nor the board's: root's own runs give their files the
    // board directory's owner, so those are root's to remove.
    constexpr uid_t stranger = 4242;
    write_file(board_ / "pollresp.tmp", "a stranger's");
    ::chown((board_ / "pollresp.tmp").c_str(), stranger, nogroup);
    expect_refused("it exists and belongs to another user");
    EXPECT_EQ(read_file(board_ / "pollresp.tmp"), "a stranger's");
    fs::remove(board_ / "pollresp.tmp");

    // This file is root's own, so the check of the owner lets it pass and the missing write bits
    // are the reason left. Root could write to it regardless of its mode, which means that the
    // refusal has to come from the program.
    write_file(board_ / "pollresp.tmp", "kept");
    fs::permissions(board_ / "pollresp.tmp", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    expect_refused("it exists and is read-only");
    EXPECT_EQ(read_file(board_ / "pollresp.tmp"), "kept");
}

TEST_F(ExistingTemporary, LockedByARunningUpdate)
{
    write_file(board_ / "pollresp.tmp", "in use");
    // The lock from flock belongs to this open file, so held stays open until the update has been
    // refused. Reading access is enough for an exclusive lock of this kind.
    int held = ::open((board_ / "pollresp.tmp").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    expect_refused("another update is running (it holds this file locked)");
    ::close(held);
    // The content shows that the update did not empty the file before it found the lock.
    EXPECT_EQ(read_file(board_ / "pollresp.tmp"), "in use");
}

// A record lock names its holder, which the reason then names too.
TEST_F(ExistingTemporary, LockedWithARecordLockNamesItsHolder)
{
    write_file(board_ / "pollresp.tmp", "in use");
    // A write lock set with fcntl needs a descriptor open for writing, unlike the flock in the
    // test above.
    int held = ::open((board_ / "pollresp.tmp").c_str(), O_RDWR);
    // Start and length stay zero, and with SEEK_SET this locks from the first byte to the end of
    // the file, however far it grows.
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    // The process loses its record locks on a file as soon as it closes any descriptor of that
    // file. Nothing here may therefore open and close pollresp.tmp between this line and the end
    // of the run; its content is read after held is closed.
    ASSERT_EQ(::fcntl(held, F_SETLK, &whole), 0);
    expect_refused("another update is running (process " + std::to_string(::getpid()) + " holds this file locked)");
    ::close(held);
    EXPECT_EQ(read_file(board_ / "pollresp.tmp"), "in use");
}

TEST_F(ExistingTemporary, LeftoverOfARunThatDiedIsReplaced)
{
    // 5000 bytes are far more than the 3 * 52 = 156 bytes of the new copy, so a file that was
    // written over without being emptied would show a tail of L in the result.
    write_file(board_ / "pollresp.tmp", std::string(5000, 'L'));
    RunResult run = run_program(POLLMAINT_EXE, board_.path(), update_input);
    EXPECT_TRUE(run.output.ends_with("3 records processed\n")) << run.output;
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(board_ / "pollresp.dat"), with_cleared(answer_records(3), { 3 }));
    EXPECT_EQ(entries_of(board_.path()), (std::set<std::string> { "pollresp.bak", "pollresp.dat" }));
}

TEST(OwnerAndBits, KeptAndSpecialBitsDropped)
{
    if (!running_as_root())
        GTEST_SKIP() << "needs root, to run the programs as root on files of user nobody";
    TempDir dir;
    write_file(dir / "questions.txt", worked_source);
    write_file(dir / "vorkane.rls", standard_rules);
    write_file(dir / "pollques.dat", "old");
    write_file(dir / "pollresp.dat", answer_records(2));
    for (const char* name : { "vorkane.rls", "pollques.dat", "pollresp.dat" }) {
        // The owner is changed before the mode because chown may clear the set-user-ID and
        // set-group-ID bits. In the other order the files could start without the very bits that
        // the test wants to see dropped.
        ASSERT_EQ(::chown((dir / name).c_str(), nobody, nogroup), 0);
        ASSERT_EQ(::chmod((dir / name).c_str(), 06764), 0);
    }
    EXPECT_EQ(run_program(RULESMOD_EXE, dir.path(), "y n").status, 0);
    // One run does both jobs, the rebuild from questions.txt and the clearing of question 3, so
    // both replaced files are covered.
    EXPECT_EQ(run_program(POLLMAINT_EXE, dir.path(), "y\nquestions.txt\n3\n\n").status, 0);
    EXPECT_EQ(read_file(dir / "vorkane.rls"), "20 300 100000 200000 1\r\n");
    EXPECT_EQ(read_file(dir / "pollques.dat"), worked_question_file());
    EXPECT_EQ(read_file(dir / "pollresp.dat"), with_cleared(answer_records(2), { 3 }));
    for (const char* name : { "vorkane.rls", "pollques.dat", "pollresp.dat" }) {
        struct stat info = stat_of(dir / name);
        EXPECT_EQ(info.st_uid, nobody) << name;
        EXPECT_EQ(info.st_gid, nogroup) << name;
        // Of the original 06764 the permission part 0764 is kept and the set-user-ID and
        // set-group-ID part 06000 is gone.
        EXPECT_EQ(info.st_mode & 07777, 0764u) << name;
    }
}

TEST(OwnerAndBits, NoWriteBitIsReadOnlyForRootToo)
{
    if (!running_as_root())
        GTEST_SKIP() << "needs root: the point is that root, who may write anything, leaves the file alone";
    TempDir dir;
    write_file(dir / "questions.txt", worked_source);
    write_file(dir / "vorkane.rls", standard_rules);
    write_file(dir / "pollques.dat", "old");
    write_file(dir / "pollresp.dat", answer_records(2));
    for (const char* name : { "vorkane.rls", "pollques.dat", "pollresp.dat" })
        fs::permissions(dir / name, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    RunResult rules = run_program(RULESMOD_EXE, dir.path(), "y n");
    EXPECT_EQ(rules.status, 1);
    EXPECT_NE(rules.output.find("ERROR!\n"), std::string::npos);
    EXPECT_EQ(rules.errors, "rulesmod: vorkane.rls: cannot replace: read-only file\n");
    RunResult poll = run_program(POLLMAINT_EXE, dir.path(), "y\nquestions.txt\n3\n\n");
    EXPECT_EQ(poll.status, 1);
    EXPECT_NE(poll.output.find("Unable to open output question file.\n"), std::string::npos);
    // The count comes before the error: the records are copied first, and the read-only file stops
    // the update when the copy is to take its place.
    EXPECT_TRUE(poll.output.ends_with("2 records processed\nError replacing data file.\n")) << poll.output;
    // Two lines, in this order: the refused question file does not keep the dialogue from going on
    // to the answers, which are then refused for the same reason.
    EXPECT_EQ(poll.errors, "pollmaint: pollques.dat: cannot replace: read-only file\n"
                           "pollmaint: pollresp.dat: cannot replace: read-only file\n");
    EXPECT_EQ(read_file(dir / "vorkane.rls"), standard_rules);
    EXPECT_EQ(read_file(dir / "pollques.dat"), "old");
    EXPECT_EQ(read_file(dir / "pollresp.dat"), answer_records(2));
    // No backup and no temporary file may remain from the refused replacements.
    EXPECT_EQ(entries_of(dir.path()),
        (std::set<std::string> { "pollques.dat", "pollresp.dat", "questions.txt", "vorkane.rls" }));
}

// SIGINT, SIGTERM, SIGHUP and SIGQUIT in the middle of the copy: the
// signal ends the program as usual, and takes pollresp.tmp with it.
TEST(Signals, DuringAnUpdateTheTemporaryFileGoes)
{
    const std::string old_content = answer_records(400000);
    for (int signal_number : { SIGINT, SIGTERM, SIGHUP, SIGQUIT }) {
        TempDir dir;
        write_file(dir / "pollresp.dat", old_content);
        BackgroundRun update(POLLMAINT_EXE, dir.path(), update_input);
        // Waiting for pollresp.tmp ensures that the signal arrives once there is something to take
        // away, not while the program is still starting.
        wait_until([&] { return fs::exists(dir / "pollresp.tmp"); });
        update.send(signal_number);
        int status = update.wait();
        const std::string after = read_file(dir / "pollresp.dat");
        if (status == 0) {
            EXPECT_EQ(after, with_cleared(old_content, { 3 })) << signal_number;  // the signal came too late
        } else {
            // Death by a signal is reported the way a shell does it, as 128 plus the number: 130
            // for SIGINT, 143 for SIGTERM. An ordinary exit with an error status would not match.
            EXPECT_EQ(status, 128 + signal_number);
            EXPECT_EQ(after, old_content) << signal_number;
        }
        EXPECT_EQ(entries_of(dir.path()), std::set<std::string> { "pollresp.dat" }) << signal_number;
    }
}

// SIGINT, SIGTERM or SIGHUP at the dialogue's clearing prompt, after the
// rebuild put its new question file in place: one line on standard error
// says so and what to run, and the program ends by the signal; nothing
// else changed.
TEST(Signals, AtTheClearingPromptAfterARebuildTheLineSaysSo)
{
    for (const int signal_number : { SIGINT, SIGTERM, SIGHUP }) {
        TempDir dir;
        write_file(dir / "questions.txt", worked_source);
        write_file(dir / "pollques.dat", "old");
        write_file(dir / "pollresp.dat", answer_records(3));
        // Standard input comes from a FIFO so that it can stay open without further data. The
        // program then really waits at the prompt, where a prepared text would end and count as an
        // answer.
        ASSERT_EQ(::mkfifo((dir / "input").c_str(), 0600), 0);
        RunOptions options;
        // With exec the shell becomes the program and keeps its process number, so the signal sent
        // below reaches pollmaint and not a shell waiting for it.
        options.arguments = { "-c", std::string("exec ") + POLLMAINT_EXE + " < input" };
        BackgroundRun run("/bin/sh", dir.path(), "", options);
        // This open waits until the other side has opened the FIFO for reading, so the run has to
        // be started first.
        const int input = ::open((dir / "input").c_str(), O_WRONLY);
        ASSERT_GE(input, 0);
        // The answers stop after the file name. Nothing is sent for the clearing prompt, and the
        // writing end stays open until the run is over.
        const std::string answers = "y\nquestions.txt\n";
        ASSERT_EQ(::write(input, answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
        wait_until([&] { return run.output_so_far().find("You may now clear user responses") != std::string::npos; });
        // The prompt is visible slightly before the program begins to wait for input; the pause
        // lets it get there.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        run.send(signal_number);
        RunResult done = run.finish();
        ::close(input);
        EXPECT_EQ(done.status, 128 + signal_number) << done.errors;
        EXPECT_EQ(done.errors, "pollmaint: pollques.dat: the new question file is in place; no answers were cleared "
                               "(interrupted): run pollmaint --clear ... or pollmaint --restore-questions\n");
        EXPECT_EQ(read_file(dir / "pollresp.dat"), answer_records(3));
        // The rebuild had been completed, so the question file it replaced is found in the backup.
        EXPECT_EQ(read_file(dir / "pollques.bak"), "old");
    }
}

TEST(Signals, DuringASaveNoTemporaryFileStays)
{
    // The answers lead to a saved file of 25 300 100000 150000 1, different from the standard
    // rules in content, so that the test can tell whether the save took place.
    const std::string session = "y\ny\n25\n300\n100000\n150000\nn\n";
    // The delay grows from 0 to 39 * 50 = 1950 microseconds, which moves the signal across the
    // start, the dialogue and the save without having to know how long each of them takes.
    for (int i = 0; i < 40; ++i) {
        TempDir dir;
        write_file(dir / "vorkane.rls", standard_rules);
        BackgroundRun run(RULESMOD_EXE, dir.path(), session);
        std::this_thread::sleep_for(std::chrono::microseconds(50 * i));
        run.send(SIGTERM);
        // The status is not checked: the signal may end the program or come after it has finished.
        // What counts is that the rules are entirely old or entirely new and that no other file is
        // left.
        run.wait();
        const std::string after = read_file(dir / "vorkane.rls");
        EXPECT_TRUE(after == standard_rules || after == "25 300 100000 150000 1\r\n") << i;
        EXPECT_EQ(entries_of(dir.path()), std::set<std::string> { "vorkane.rls" }) << i;
    }
}

TEST(Fifos, InABoardFilesPlaceNeverHang)
{
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here. The limit
    // turns such a wait into a failed test instead of a test run that stands still.
    RunOptions bounded;
    bounded.timeout_seconds = 20;
    {
        TempDir dir;
        // This is the one case of the four that succeeds: the path file is optional, so the
        // program passes over the FIFO and works on the rules beside it.
        ASSERT_EQ(::mkfifo((dir / "vorkane.pth").c_str(), 0666), 0);
        write_file(dir / "vorkane.rls", standard_rules);
        RunResult run = run_program(RULESMOD_EXE, dir.path(), "y n", bounded);
        EXPECT_EQ(run.status, 0) << "a path file that is no regular file counts as missing";
        EXPECT_EQ(read_file(dir / "vorkane.rls"), "20 300 100000 200000 1\r\n");
    }
    {
        TempDir dir;
        ASSERT_EQ(::mkfifo((dir / "vorkane.rls").c_str(), 0666), 0);
        RunResult run = run_program(RULESMOD_EXE, dir.path(), "y n", bounded);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.output.ends_with("Unable to load Rules file\n"));
        EXPECT_EQ(run.errors, "rulesmod: vorkane.rls: cannot open: not a regular file\n");
    }
    {
        TempDir dir;
        ASSERT_EQ(::mkfifo((dir / "pollresp.dat").c_str(), 0666), 0);
        RunResult run = run_program(POLLMAINT_EXE, dir.path(), update_input, bounded);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.output.ends_with("Error opening data file.\n"));
        EXPECT_EQ(run.errors, "pollmaint: pollresp.dat: cannot open: not a regular file\n");
    }
    {
        TempDir dir;
        write_file(dir / "questions.txt", worked_source);
        // Here the FIFO stands where output is to go. The source itself is readable, so the
        // refusal concerns the replacement and says so.
        ASSERT_EQ(::mkfifo((dir / "pollques.dat").c_str(), 0666), 0);
        RunResult run = run_program(POLLMAINT_EXE, dir.path(), "y\nquestions.txt\n\n", bounded);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.output.find("Unable to open output question file.\n"), std::string::npos);
        EXPECT_EQ(run.errors, "pollmaint: pollques.dat: cannot replace: not a regular file\n");
    }
}

TEST(Memory, LongSourceLineNeedsNoMoreThanTheQuestionFile)
{
    TempDir dir;
    {
        std::ofstream source(dir / "questions.txt", std::ios::binary);
        // One line of 200 * 1,048,576 = 209,715,200 letters follows the heading word. It is
        // written in chunks so that the test does not hold it in memory either.
        source << "#1 Big ";
        const std::string chunk(1 << 20, 't');
        for (int i = 0; i < 200; ++i)
            source << chunk;
        source << "\r\nx\r\n";
    }
    RunResult run = run_program(POLLMAINT_EXE, dir.path(), "y\nquestions.txt\n\n");
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // The long line is cut to 28 letters and padded to 30. With 6 bytes before it and 12 for the
    // heading word, the entry has 48 bytes. The lengths 6 here and 3 below are given because the
    // literals contain zero bytes, at which a string made without a length would end.
    std::string entry = std::string("\xC0\x03\0\0\x03\0", 6) + padded(std::string(28, 't'), 30) + padded("Big", 12);
    // The 19 unused entries of 48 bytes fill the table up to 20 * 48 = 960 bytes, and the text of
    // the one answer follows directly.
    EXPECT_EQ(read_file(dir / "pollques.dat"), entry + std::string(19 * 48, '\0') + std::string("x\r\0", 3));
    // The limit is 64 MiB, less than a third of the line's length, so a program that collected the
    // whole line could not stay below it.
    EXPECT_LT(run.peak_kib, 64 * 1024) << "a 200 MB line must not be held in memory";
}

TEST(Console, OutputThatCannotBeWrittenDoesNotCutTheWork)
{
    struct Case {
        RunOptions::Output output;
        const char* reason;
    };
    for (const Case& c : { Case { RunOptions::Output::closed_pipe, "Broken pipe" },
             Case { RunOptions::Output::full_device, "No space left on device" } }) {
        TempDir dir;
        write_file(dir / "pollresp.dat", answer_records(40000));
        write_file(dir / "vorkane.rls", standard_rules);
        RunOptions options;
        options.output = c.output;
        RunResult poll = run_program(POLLMAINT_EXE, dir.path(), update_input, options);
        // Status 1 reports the lost output alone. The files checked below are changed just as in a
        // run with a working console.
        EXPECT_EQ(poll.status, 1);
        EXPECT_EQ(poll.errors, std::string("pollmaint: standard output: cannot write: ") + c.reason + "\n");
        EXPECT_EQ(read_file(dir / "pollresp.dat"), with_cleared(answer_records(40000), { 3 }));
        RunResult rules = run_program(RULESMOD_EXE, dir.path(), "y n", options);
        EXPECT_EQ(rules.status, 1);
        EXPECT_EQ(rules.errors, std::string("rulesmod: standard output: cannot write: ") + c.reason + "\n");
        EXPECT_EQ(read_file(dir / "vorkane.rls"), "20 300 100000 200000 1\r\n");
        EXPECT_EQ(entries_of(dir.path()), (std::set<std::string> { "pollresp.bak", "pollresp.dat", "vorkane.rls" }));
    }
}

// What a board user plants in a sticky board directory, where the operator
// (root here) runs the jobs: another user's read-only file or directory
// at a backup's name switches no backup off but refuses the job, and every
// planted name meets the dry run as it meets the real run: the same status
// and lines, and nothing changed where the real run refuses.
TEST(PlantedByABoardUser, TheDryRunMeetsWhatTheRealRunMeets)
{
    if (!running_as_root())
        GTEST_SKIP() << "needs root, to plant files as another user";
    enum class Kind { read_only_file, directory, writable_file, symbolic_link };
    // One planted name and the run that meets it. The fields status and errors describe the real
    // run; the dry run is compared with what the real run did.
    struct Case {
        const char* name;
        const char* program;
        std::vector<std::string> arguments;
        const char* planted;
        Kind kind;
        int status;
        std::string errors;
    };
    const std::string nobody_backup = ": cannot keep the backup: it belongs to user nobody (uid 65534), not to you or "
                                      "the board; remove it\n";
    const Case cases[] = {
        { "read-only answer backup", POLLMAINT_EXE, { "--clear", "1" }, "pollresp.bak", Kind::read_only_file, 1,
            "pollmaint: pollresp.bak" + nobody_backup },
        { "answer backup directory", POLLMAINT_EXE, { "--clear", "1" }, "pollresp.bak", Kind::directory, 1,
            "pollmaint: pollresp.bak" + nobody_backup },
        { "read-only question backup", POLLMAINT_EXE, { "--source", "questions.txt" }, "pollques.bak",
            Kind::read_only_file, 1, "pollmaint: pollques.bak" + nobody_backup },
        { "writable answer backup", POLLMAINT_EXE, { "--clear", "1" }, "pollresp.bak", Kind::writable_file, 0, "" },
        { "link at the answer backup", POLLMAINT_EXE, { "--clear", "1" }, "pollresp.bak", Kind::symbolic_link, 0, "" },
        { "answer lock", POLLMAINT_EXE, { "--clear", "2" }, "pollresp.tmp", Kind::writable_file, 1,
            "pollmaint: pollresp.tmp: cannot create: it exists and belongs to another user\n" },
        { "answer lock, restore", POLLMAINT_EXE, { "--restore" }, "pollresp.tmp", Kind::writable_file, 1,
            "pollmaint: pollresp.tmp: cannot create: it exists and belongs to another user\n" },
        { "question lock", POLLMAINT_EXE, { "--source", "questions.txt" }, "pollques.dat.~lock", Kind::writable_file,
            1, "pollmaint: pollques.dat.~lock: cannot create: it exists and belongs to another user\n" },
        { "rules lock", RULESMOD_EXE, { "--set", "turns=5" }, "vorkane.rls.~lock", Kind::writable_file, 1,
            "rulesmod: vorkane.rls.~lock: cannot create: it exists and belongs to another user\n" },
        { "intermediate", POLLMAINT_EXE, { "--clear", "2" }, "pollresp.bak.~old", Kind::writable_file, 1,
            "pollmaint: pollresp.bak.~old: cannot create: it is not a file of this program's; remove it\n" },
    };
    for (const Case& c : cases) {
        TempDir dir;
        // Mode 01777, as for a shared temporary directory: anybody may create files, but removing
        // or renaming one takes its owner, the directory's owner or a privileged process.
        fs::permissions(dir.path(), fs::perms::all | fs::perms::sticky_bit);
        write_file(dir / "questions.txt", worked_source);
        write_file(dir / "pollques.dat", "old");
        write_file(dir / "pollresp.dat", answer_records(3));
        // An earlier backup exists unless the case plants something at this very name, in which
        // case it is removed again below. The intermediate case thus runs with a genuine backup in
        // place.
        write_file(dir / "pollresp.bak", "previous");
        write_file(dir / "vorkane.rls", standard_rules);
        const fs::path planted = dir / c.planted;
        // Makes room where the name is already taken; for the other names nothing is there, and
        // remove then merely returns false.
        fs::remove(planted);
        switch (c.kind) {
        case Kind::read_only_file:
        case Kind::writable_file:
            write_file(planted, "planted");
            if (c.kind == Kind::read_only_file)
                fs::permissions(planted, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
            break;
        case Kind::directory:
            fs::create_directory(planted);
            break;
        case Kind::symbolic_link:
            // The target is relative and so leads to pollques.dat in the same directory. Where the
            // job succeeds, this is the file that a followed link would have hit.
            fs::create_symlink("pollques.dat", planted);
            break;
        }
        // lchown changes the link itself. chown would follow it and give pollques.dat to nobody,
        // leaving the link as root's.
        ASSERT_EQ(::lchown(planted.c_str(), nobody, nogroup), 0) << c.name;
        const std::set<std::string> before = entries_of(dir.path());
        RunOptions options;
        options.arguments = c.arguments;
        // The dry run goes first, while the directory is untouched. The option is then taken off
        // the end again, so both runs have otherwise identical arguments.
        options.arguments.push_back("--dry-run");
        RunResult dry = run_program(c.program, dir.path(), "", options);
        EXPECT_EQ(entries_of(dir.path()), before) << c.name << ": the dry run changed nothing";
        options.arguments.pop_back();
        RunResult real = run_program(c.program, dir.path(), "", options);
        EXPECT_EQ(real.errors, c.errors) << c.name;
        EXPECT_EQ(real.status, c.status) << c.name;
        EXPECT_EQ(dry.errors, real.errors) << c.name;
        EXPECT_EQ(dry.status, real.status) << c.name;
        // A refused job must leave the contents and the set of names as they were, the planted one
        // included: it is reported and not removed.
        if (c.status != 0) {
            EXPECT_EQ(read_file(dir / "pollresp.dat"), answer_records(3)) << c.name;
            EXPECT_EQ(read_file(dir / "pollques.dat"), "old") << c.name;
            EXPECT_EQ(entries_of(dir.path()), before) << c.name;
        }
    }
}

// root's read-only file at a backup's name is trusted by an ordinary
// operator: left as it is, and the job goes on without a backup.
TEST(PlantedByABoardUser, RootsReadOnlyBackupIsLeftAlone)
{
    if (!running_as_root())
        GTEST_SKIP() << "needs root, to run the job as another user beside a file of root's";
    ScratchDir dir(true);
    fs::permissions(dir.path(), fs::perms::all | fs::perms::sticky_bit);
    write_file(dir.path() / "pollresp.dat", answer_records(3));
    // In a sticky directory an ordinary user cannot replace a file of somebody else's. The answers
    // therefore go to nobody, while the backup written next remains root's.
    ASSERT_EQ(::chown((dir.path() / "pollresp.dat").c_str(), nobody, nogroup), 0);
    write_file(dir.path() / "pollresp.bak", "root's");
    fs::permissions(dir.path() / "pollresp.bak", fs::perms::owner_read);
    RunOptions options = as_other_user();
    options.arguments = { "--clear", "1" };
    RunResult run = run_program(POLLMAINT_EXE, dir.path(), "", options);
    // The missing backup is a notice and not a failure: the line appears on standard error, the
    // status is 0 and question 1 is cleared.
    EXPECT_EQ(run.errors, "pollmaint: pollresp.bak: left as it is (it is read-only); no backup was kept\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(dir.path() / "pollresp.dat"), with_cleared(answer_records(3), { 1 }));
    EXPECT_EQ(read_file(dir.path() / "pollresp.bak"), "root's");
}

// A pair's record that is not this program's, or that another user
// planted, is not acted on: the run changes nothing and says why.
TEST(PairRecord, NotThisProgramsIsNotActedOn)
{
    struct Case {
        const char* name;
        std::string content;
        bool of_another_user;
        std::string reason;
    };
    const std::string rest = "; nothing was changed: remove it if no change is under way\n";
    const Case cases[] = {
        { "not a record", "pair of files\n", false, "it is not a record that this program writes" },
        { "another user's", "pair of replacements 1\n1 2 3\n4 5 6\n", true,
            "it belongs to user nobody (uid 65534), not to you, root or the board" },
    };
    for (const Case& c : cases) {
        // Giving a file to another user needs root. Only this case is passed over without it, so
        // the malformed record is still tested for an ordinary user.
        if (c.of_another_user && !running_as_root())
            continue;
        TempDir dir;
        write_file(dir / "pollques.dat", "old");
        write_file(dir / "pollresp.dat", answer_records(3));
        write_file(dir / "pollques.dat.~pair", c.content);
        if (c.of_another_user) {
            ASSERT_EQ(::chown((dir / "pollques.dat.~pair").c_str(), nobody, nogroup), 0);
        }
        RunOptions options;
        // Question 2 has answers that this command would clear, so the unchanged answer file below
        // shows that the run stopped before its own work.
        options.arguments = { "--clear", "2" };
        RunResult run = run_program(POLLMAINT_EXE, dir.path(), "", options);
        EXPECT_EQ(run.errors, "pollmaint: pollques.dat.~pair: cannot finish: " + c.reason + rest) << c.name;
        EXPECT_EQ(run.status, 1) << c.name;
        EXPECT_EQ(read_file(dir / "pollresp.dat"), answer_records(3)) << c.name;
        // The record stays where it is, since the message leaves its removal to the operator, and
        // the refused run has made no backup or temporary file.
        EXPECT_EQ(entries_of(dir.path()), (std::set<std::string> { "pollques.dat", "pollques.dat.~pair", "pollresp.dat" }))
            << c.name;
        // What reads the files meanwhile is told that they may not agree.
        options.arguments = { "report" };
        // The record still stands, so the reading program meets the same state. Just the beginning
        // of its warning is compared, which leaves the advice after the semicolon free to change.
        RunResult report = run_program(POLLTOOL_EXE, dir.path(), "", options);
        EXPECT_TRUE(report.errors.starts_with("polltool: pollques.dat.~pair: warning: pollmaint was stopped while it "
                                              "changed pollques.dat and pollresp.dat together;"))
            << report.errors;
    }
}

// A reader that stops early (`| head -1`) is no failure of a form that
// changes nothing; the forms that write are above.
TEST(Console, ReadOnlyFormsEndQuietlyIntoAClosedPipe)
{
    struct Case {
        const char* program;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        { RULESMOD_EXE, { "--show" } },
        { RULESMOD_EXE, { "--show", "--json" } },
        { RULESMOD_EXE, { "--get", "turns" } },
        { RULESMOD_EXE, { "--help" } },
        { RULESMOD_EXE, { "--version" } },
        { POLLMAINT_EXE, { "--help" } },
        { POLLMAINT_EXE, { "--version" } },
        { POLLTOOL_EXE, { "--help" } },
        { POLLTOOL_EXE, { "--version" } },
    };
    for (const Case& c : cases) {
        TempDir dir;
        // The forms that show or get rules need this file; the others run beside it, and it must
        // be unchanged after each.
        write_file(dir / "vorkane.rls", standard_rules);
        RunOptions options;
        options.arguments = c.arguments;
        // The same closed pipe that costs the writing forms an error line and status 1 must here
        // give no message and status 0.
        options.output = RunOptions::Output::closed_pipe;
        RunResult run = run_program(c.program, dir.path(), "", options);
        EXPECT_EQ(run.errors, "") << c.program << ' ' << c.arguments.front();
        EXPECT_EQ(run.status, 0) << c.program << ' ' << c.arguments.front();
        EXPECT_EQ(read_file(dir / "vorkane.rls"), standard_rules);
    }
}

} // namespace
