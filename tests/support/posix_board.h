// What the POSIX-only tests of a shared board directory share: the board's
// user, waiting for a moment in another process's run, holding a run at a
// system call, locks, file status and what a moved copy ends with.
#pragma once

#include "board_fixtures.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <thread>
#include <unistd.h>

namespace test_support {

// The board's own user and group, where tests run as root.
inline constexpr uid_t nobody = 65534;
inline constexpr gid_t nogroup = 65534;

// Waits until `condition` holds, for 20 seconds at most.
inline void wait_until(const std::function<bool()>& condition)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// Whether another process holds a lock on the file at `path`: a run that
// has taken its lock, not one that has only made the lock's name.
inline bool lock_is_held(const std::filesystem::path& path)
{
    int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    struct flock query {};
    query.l_type = F_WRLCK;
    query.l_whence = SEEK_SET;
    const bool held = ::fcntl(descriptor, F_GETLK, &query) == 0 && query.l_type != F_UNLCK;
    ::close(descriptor);
    return held;
}

// The status of `path` itself, not of what a link leads to.
inline struct stat stat_of(const std::filesystem::path& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

// LeakSanitizer cannot work under ptrace: a program that strace traces in
// the sanitizer build would end with its fatal error.
inline constexpr std::string_view untraceable_leak_check = "ASAN_OPTIONS=detect_leaks=0";

// How a traced run's file system behaves: as it is, or as one without
// hard links (FAT, many network shares), where link() fails with EPERM.
enum class Links { as_they_are, none };

// A program run under strace with `injection` (such as
// "rename:error=EIO:when=2") acting on the calls of `system_call`; its
// result, status 137 when the injection killed it.
inline RunResult run_traced(const std::string& program, const std::filesystem::path& dir, const std::string& input,
    const std::string& system_call, const std::string& injection, std::vector<std::string> arguments = {},
    Links links = Links::as_they_are)
{
    RunOptions options;
    options.arguments = { "-o", "/dev/null", "-E", std::string(untraceable_leak_check), "-e",
        "trace=" + system_call + (links == Links::none ? ",link" : ""), "-e", "inject=" + injection };
    if (links == Links::none)
        options.arguments.insert(options.arguments.end(), { "-e", "inject=link:error=EPERM" });
    options.arguments.push_back(program);
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    return run_program("/usr/bin/strace", dir, input, options);
}

// What runs `program` under strace, held for `microseconds` when it locks
// the file at `lock` the first time (its record lock, right after it made
// the name): the moment when the name is there and nobody holds it.
inline RunOptions held_before_locking(const std::string& program, const std::filesystem::path& lock,
    unsigned microseconds, std::vector<std::string> arguments)
{
    RunOptions options;
    options.arguments = { "-o", "/dev/null", "-E", std::string(untraceable_leak_check), "-P",
        (std::filesystem::canonical(lock.parent_path()) / lock.filename()).string(), "-e", "trace=fcntl", "-e",
        "inject=fcntl:delay_enter=" + std::to_string(microseconds) + ":when=1", program };
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    return options;
}

// The status of a program that strace kills when it enters the `when`th
// call of `system_call`: 137 when it was killed.
inline int run_killed_at(const std::string& program, const std::filesystem::path& dir, const std::string& input,
    const std::string& system_call, int when, std::vector<std::string> arguments = {})
{
    return run_traced(program, dir, input, system_call,
        system_call + ":signal=KILL:when=" + std::to_string(when), std::move(arguments))
        .status;
}

// What a dialogue's clearing of question 3 ends with when an operator moved
// its copy (pollresp.tmp) over the answer file while it ran: every record
// of `old_content`, cleared, in that file with the answer file's bits
// (0640 here), and the update saying so.
inline void expect_copy_kept_in_place(const RunResult& run, const std::filesystem::path& dir,
    const std::string& old_content)
{
    EXPECT_EQ(read_file(dir / "pollresp.dat"), with_cleared(old_content, { 3 }));
    EXPECT_EQ(entries_of(dir), std::set<std::string> { "pollresp.dat" });
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.output.ends_with("Updating response file...\nError reading data file.\n")) << run.output;
    EXPECT_EQ(run.errors, "pollmaint: pollresp.dat: cannot read: it is now this update's own temporary file "
                          "(pollresp.tmp was moved in its place), which holds every record with the answers "
                          "cleared; nothing more was changed\n");
    EXPECT_EQ(stat_of(dir / "pollresp.dat").st_mode & 07777, 0640u);
}

// Whether strace is there and may trace a process here.
inline bool strace_works()
{
    if (!std::filesystem::exists("/usr/bin/strace"))
        return false;
    TempDir dir;
    RunOptions options;
    options.arguments = { "-o", "/dev/null", "/bin/true" };
    return run_program("/usr/bin/strace", dir.path(), "", options).status == 0;
}

#define SKIP_WITHOUT_STRACE()                                                                                       \
    if (!test_support::strace_works())                                                                              \
    GTEST_SKIP() << "needs strace (apt-get install strace) and the right to trace a process"

// A board directory owned by the board's user (nobody), where the operator
// runs the programs as root, and beside it a directory that only root may
// enter, holding a file that only root may read: what a planted link or a
// careless program could expose.
class NobodysBoard : public testing::Test {
protected:
    void SetUp() override
    {
        if (!running_as_root())
            GTEST_SKIP() << "needs root, to run the programs as root in a directory of user nobody";
        ASSERT_EQ(::chown(board_.path().c_str(), nobody, nogroup), 0);
        std::filesystem::permissions(secrets_.path(), std::filesystem::perms::owner_all);
        write_file(secrets_ / "secret", "root only\n");
        std::filesystem::permissions(secrets_ / "secret",
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }

    // The secret is as it was: its bytes and its bits.
    void expect_secret_kept(const std::string& what)
    {
        EXPECT_EQ(read_file(secrets_ / "secret"), "root only\n") << what;
        EXPECT_EQ(stat_of(secrets_ / "secret").st_mode & 07777, 0600u) << what;
    }

    TempDir board_;
    TempDir secrets_;
};

} // namespace test_support
