// What the POSIX-only tests of a shared board directory share: the board's
// user, waiting for a moment in another process's run, and file status.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <sys/types.h>
#include <thread>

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

} // namespace test_support
