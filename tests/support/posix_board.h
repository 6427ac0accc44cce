// What the POSIX-only tests of a shared board directory share: the board's
// user, waiting for a moment in another process's run, and file status.
#pragma once

#include "program_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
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

// The status of `path` itself, not of what a link leads to.
inline struct stat stat_of(const std::filesystem::path& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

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
