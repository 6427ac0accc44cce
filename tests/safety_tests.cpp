// The programs in a shared board directory: two updates at once, a writer
// during an update, whatever stands in pollresp.tmp's place, owners and
// bits of replaced files, signals, FIFOs, long lines, and a console that
// cannot be written.
#include "board_fixtures.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <regex>
#include <fstream>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include "posix_board.h"

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace test_support;
namespace fs = std::filesystem;

namespace {

const std::string update_input = "n\n3\n\n";

// Where the system tells, the reason names the process that holds the lock.
#ifdef _WIN32
const std::regex running_update_reason(
    "pollmaint: pollresp.tmp: cannot create: another update is running \\(it holds this file locked\\)\n");
#else
const std::regex running_update_reason(
    "pollmaint: pollresp.tmp: cannot create: another update is running \\(process [0-9]+ holds this file locked\\)\n");
#endif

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
        EXPECT_EQ(entries_of(dir.path()), std::set<std::string> { "pollresp.dat" }) << trial;
    }
    std::cout << refused << " of 12 trials overlapped; the second update was refused each time\n";
}

#ifdef _WIN32

// A running update holds pollresp.tmp open sharing nothing.
TEST(TwoUpdates, FileHeldOpenByAnotherIsLeftAlone)
{
    TempDir dir;
    write_file(dir / "pollresp.dat", answer_records(3));
    write_file(dir / "pollresp.tmp", "in use");
    HANDLE held = CreateFileW((dir / "pollresp.tmp").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    RunResult run = run_program(POLLMAINT_EXE, dir.path(), update_input);
    CloseHandle(held);
    EXPECT_TRUE(run.output.ends_with("Updating response file...\nError opening temporary file.\n")) << run.output;
    EXPECT_EQ(run.errors, "pollmaint: pollresp.tmp: cannot create: another update is running (it holds this file "
                          "locked)\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(read_file(dir / "pollresp.dat"), answer_records(3));
    EXPECT_EQ(read_file(dir / "pollresp.tmp"), "in use");
}

#else

const std::string standard_rules = "20 300 100000 200000 0\r\n";


// Stopped while its copy runs, the update meets records appended by the
// poll module: it copies again, or refuses; it never drops them.
TEST(WriterDuringUpdate, AppendedRecordsAreNotLost)
{
    const std::string old_content = answer_records(400000);
    const std::string appended = answer_records(1382).substr(0, 1382 * 52);
    TempDir dir;
    write_file(dir / "pollresp.dat", old_content);
    BackgroundRun update(POLLMAINT_EXE, dir.path(), update_input);
    wait_until([&] { return fs::exists(dir / "pollresp.tmp"); });
    update.send(SIGSTOP);
    if (fs::exists(dir / "pollresp.tmp")) {
        EXPECT_EQ(stat_of(dir / "pollresp.tmp").st_mode & 07777, 0600u) << "readable by others while incomplete";
    }
    {
        std::ofstream poll_module(dir / "pollresp.dat", std::ios::binary | std::ios::app);
        poll_module.write(appended.data(), static_cast<std::streamsize>(appended.size()));
    }
    update.send(SIGCONT);
    RunResult run = update.finish();
    const std::string after = read_file(dir / "pollresp.dat");
    if (run.status == 0) {
        EXPECT_EQ(after, with_cleared(old_content + appended, { 3 }));
        EXPECT_TRUE(run.output.ends_with("401382 records processed\n")) << run.output;
    } else {
        EXPECT_EQ(after, old_content + appended);
        EXPECT_TRUE(run.output.ends_with("Error reading data file.\n")) << run.output;
    }
    EXPECT_EQ(entries_of(dir.path()), std::set<std::string> { "pollresp.dat" });
}

TEST(WriterDuringUpdate, FileThatNeverStopsChangingIsLeftAlone)
{
    const std::string old_content = answer_records(100000);
    TempDir dir;
    write_file(dir / "pollresp.dat", old_content);
    std::atomic<bool> running = true;
    std::thread poll_module([&] {
        const std::string record = answer_records(1);
        while (running) {
            std::ofstream out(dir / "pollresp.dat", std::ios::binary | std::ios::app);
            out.write(record.data(), 52);
            out.close();
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    RunResult run = run_program(POLLMAINT_EXE, dir.path(), update_input);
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
        EXPECT_EQ(after.compare(0, old_content.size(), old_content), 0);
    } else {
        EXPECT_EQ(after.substr(0, old_content.size()), with_cleared(old_content, { 3 }));
    }
    EXPECT_FALSE(fs::exists(dir / "pollresp.tmp"));
}

// A board directory owned by the board's user (nobody), where the operator
// runs the update as root.
class ExistingTemporary : public testing::Test {
protected:
    void SetUp() override
    {
        if (!running_as_root())
            GTEST_SKIP() << "needs root, to run the update as root in a directory of user nobody";
        ::chown(board_.path().c_str(), nobody, nogroup);
        write_file(board_ / "pollresp.dat", answer_records(3));
        ::chown((board_ / "pollresp.dat").c_str(), nobody, nogroup);
        write_file(elsewhere_ / "secret", "root only\n");
        fs::permissions(elsewhere_ / "secret", fs::perms::owner_read | fs::perms::owner_write);
    }

    void expect_refused(const std::string& reason)
    {
        RunResult run = run_program(POLLMAINT_EXE, board_.path(), update_input);
        EXPECT_TRUE(run.output.ends_with("Updating response file...\nError opening temporary file.\n")) << run.output;
        EXPECT_EQ(run.errors, "pollmaint: pollresp.tmp: cannot create: " + reason + "\n");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(read_file(board_ / "pollresp.dat"), answer_records(3));
        EXPECT_EQ(read_file(elsewhere_ / "secret"), "root only\n");
        EXPECT_EQ(stat_of(elsewhere_ / "secret").st_mode & 07777, 0600u);
    }

    TempDir board_;
    TempDir elsewhere_;
};

TEST_F(ExistingTemporary, SymbolicLinkIsNotFollowed)
{
    fs::create_symlink(elsewhere_ / "secret", board_ / "pollresp.tmp");
    expect_refused("a symbolic link is in its place");
    EXPECT_TRUE(fs::is_symlink(board_ / "pollresp.tmp"));
}

TEST_F(ExistingTemporary, DanglingLinkCreatesNothing)
{
    fs::create_symlink(elsewhere_ / "planted", board_ / "pollresp.tmp");
    expect_refused("a symbolic link is in its place");
    EXPECT_FALSE(fs::exists(elsewhere_ / "planted"));
}

TEST_F(ExistingTemporary, HardLinkIsLeftAlone)
{
    fs::create_hard_link(elsewhere_ / "secret", board_ / "pollresp.tmp");
    expect_refused("it exists and has another link");
    EXPECT_EQ(stat_of(elsewhere_ / "secret").st_nlink, 2u);
}

TEST_F(ExistingTemporary, DirectoryFifoAndOtherUsersFile)
{
    fs::create_directory(board_ / "pollresp.tmp");
    expect_refused("a directory is in its place");
    fs::remove(board_ / "pollresp.tmp");

    ASSERT_EQ(::mkfifo((board_ / "pollresp.tmp").c_str(), 0666), 0);
    expect_refused("a special file is in its place");
    fs::remove(board_ / "pollresp.tmp");

    write_file(board_ / "pollresp.tmp", "nobody's");
    ::chown((board_ / "pollresp.tmp").c_str(), nobody, nogroup);
    expect_refused("it exists and belongs to another user");
    EXPECT_EQ(read_file(board_ / "pollresp.tmp"), "nobody's");
    fs::remove(board_ / "pollresp.tmp");

    write_file(board_ / "pollresp.tmp", "kept");
    fs::permissions(board_ / "pollresp.tmp", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    expect_refused("it exists and is read-only");
    EXPECT_EQ(read_file(board_ / "pollresp.tmp"), "kept");
}

TEST_F(ExistingTemporary, LockedByARunningUpdate)
{
    write_file(board_ / "pollresp.tmp", "in use");
    int held = ::open((board_ / "pollresp.tmp").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    expect_refused("another update is running (it holds this file locked)");
    ::close(held);
    EXPECT_EQ(read_file(board_ / "pollresp.tmp"), "in use");
}

TEST_F(ExistingTemporary, LeftoverOfARunThatDiedIsReplaced)
{
    write_file(board_ / "pollresp.tmp", std::string(5000, 'L'));
    RunResult run = run_program(POLLMAINT_EXE, board_.path(), update_input);
    EXPECT_TRUE(run.output.ends_with("3 records processed\n")) << run.output;
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(board_ / "pollresp.dat"), with_cleared(answer_records(3), { 3 }));
    EXPECT_EQ(entries_of(board_.path()), std::set<std::string> { "pollresp.dat" });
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
        ASSERT_EQ(::chown((dir / name).c_str(), nobody, nogroup), 0);
        ASSERT_EQ(::chmod((dir / name).c_str(), 06764), 0);
    }
    EXPECT_EQ(run_program(RULESMOD_EXE, dir.path(), "y n").status, 0);
    EXPECT_EQ(run_program(POLLMAINT_EXE, dir.path(), "y\nquestions.txt\n3\n\n").status, 0);
    EXPECT_EQ(read_file(dir / "vorkane.rls"), "20 300 100000 200000 1\r\n");
    EXPECT_EQ(read_file(dir / "pollques.dat"), worked_question_file());
    EXPECT_EQ(read_file(dir / "pollresp.dat"), with_cleared(answer_records(2), { 3 }));
    for (const char* name : { "vorkane.rls", "pollques.dat", "pollresp.dat" }) {
        struct stat info = stat_of(dir / name);
        EXPECT_EQ(info.st_uid, nobody) << name;
        EXPECT_EQ(info.st_gid, nogroup) << name;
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
    EXPECT_TRUE(poll.output.ends_with("2 records processed\nError replacing data file.\n")) << poll.output;
    EXPECT_EQ(poll.errors, "pollmaint: pollques.dat: cannot replace: read-only file\n"
                           "pollmaint: pollresp.dat: cannot replace: read-only file\n");
    EXPECT_EQ(read_file(dir / "vorkane.rls"), standard_rules);
    EXPECT_EQ(read_file(dir / "pollques.dat"), "old");
    EXPECT_EQ(read_file(dir / "pollresp.dat"), answer_records(2));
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
        wait_until([&] { return fs::exists(dir / "pollresp.tmp"); });
        update.send(signal_number);
        int status = update.wait();
        const std::string after = read_file(dir / "pollresp.dat");
        if (status == 0) {
            EXPECT_EQ(after, with_cleared(old_content, { 3 })) << signal_number;  // the signal came too late
        } else {
            EXPECT_EQ(status, 128 + signal_number);
            EXPECT_EQ(after, old_content) << signal_number;
        }
        EXPECT_EQ(entries_of(dir.path()), std::set<std::string> { "pollresp.dat" }) << signal_number;
    }
}

TEST(Signals, DuringASaveNoTemporaryFileStays)
{
    const std::string session = "y\ny\n25\n300\n100000\n150000\nn\n";
    for (int i = 0; i < 40; ++i) {
        TempDir dir;
        write_file(dir / "vorkane.rls", standard_rules);
        BackgroundRun run(RULESMOD_EXE, dir.path(), session);
        std::this_thread::sleep_for(std::chrono::microseconds(50 * i));
        run.send(SIGTERM);
        run.wait();
        const std::string after = read_file(dir / "vorkane.rls");
        EXPECT_TRUE(after == standard_rules || after == "25 300 100000 150000 1\r\n") << i;
        EXPECT_EQ(entries_of(dir.path()), std::set<std::string> { "vorkane.rls" }) << i;
    }
}

TEST(Fifos, InABoardFilesPlaceNeverHang)
{
    RunOptions bounded;
    bounded.timeout_seconds = 20;
    {
        TempDir dir;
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
        source << "#1 Big ";
        const std::string chunk(1 << 20, 't');
        for (int i = 0; i < 200; ++i)
            source << chunk;
        source << "\r\nx\r\n";
    }
    RunResult run = run_program(POLLMAINT_EXE, dir.path(), "y\nquestions.txt\n\n");
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    std::string entry = std::string("\xC0\x03\0\0\x03\0", 6) + padded(std::string(28, 't'), 30) + padded("Big", 12);
    EXPECT_EQ(read_file(dir / "pollques.dat"), entry + std::string(19 * 48, '\0') + std::string("x\r\0", 3));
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
        EXPECT_EQ(poll.status, 1);
        EXPECT_EQ(poll.errors, std::string("pollmaint: standard output: cannot write: ") + c.reason + "\n");
        EXPECT_EQ(read_file(dir / "pollresp.dat"), with_cleared(answer_records(40000), { 3 }));
        RunResult rules = run_program(RULESMOD_EXE, dir.path(), "y n", options);
        EXPECT_EQ(rules.status, 1);
        EXPECT_EQ(rules.errors, std::string("rulesmod: standard output: cannot write: ") + c.reason + "\n");
        EXPECT_EQ(read_file(dir / "vorkane.rls"), "20 300 100000 200000 1\r\n");
        EXPECT_EQ(entries_of(dir.path()), (std::set<std::string> { "pollresp.dat", "vorkane.rls" }));
    }
}

#endif

} // namespace
