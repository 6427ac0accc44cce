#include "platform/file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace fs = std::filesystem;

namespace {

std::int64_t nanoseconds(const struct timespec& time)
{
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

FileIdentity identity_from(const struct stat& info)
{
    return FileIdentity {
        static_cast<std::uint64_t>(info.st_dev),
        static_cast<std::uint64_t>(info.st_ino),
        static_cast<std::uint64_t>(info.st_size),
        nanoseconds(info.st_mtim),
        nanoseconds(info.st_ctim),
    };
}

// Opens for reading and keeps the descriptor only for the kinds of file
// that are wanted here.
Result<File> open_checked(const fs::path& path, int extra_flags, bool regular_only)
{
    int descriptor = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | extra_flags);
    if (descriptor < 0)
        return system_failure(Step::open, path, errno);
    File file = File::adopt(descriptor, path);
    struct stat info {};
    if (::fstat(descriptor, &info) != 0)
        return system_failure(Step::open, path, errno);
    if (S_ISDIR(info.st_mode))
        return system_failure(Step::open, path, EISDIR);
    if (regular_only && !S_ISREG(info.st_mode))
        return Failure { Step::open, path, "not a regular file" };
    if ((extra_flags & O_NONBLOCK) != 0)
        (void)::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    return file;
}

} // namespace

Result<File> File::open_board_file(const fs::path& path)
{
    return open_checked(path, O_NONBLOCK, true);
}

Result<File> File::open_named(const fs::path& path)
{
    return open_checked(path, 0, false);
}

namespace detail {

long read_some(int descriptor, std::uint8_t* data, std::size_t size)
{
    for (;;) {
        ssize_t got = ::read(descriptor, data, size);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

long write_some(int descriptor, const std::uint8_t* data, std::size_t size)
{
    for (;;) {
        ssize_t written = ::write(descriptor, data, size);
        if (written >= 0 || errno != EINTR)
            return written;
    }
}

} // namespace detail

Status File::sync()
{
    while (::fsync(descriptor_) != 0) {
        if (errno != EINTR)
            return system_failure(Step::write, path_, errno);
    }
    return {};
}

Status File::empty()
{
    if (::ftruncate(descriptor_, 0) != 0 || ::lseek(descriptor_, 0, SEEK_SET) != 0)
        return system_failure(Step::write, path_, errno);
    return {};
}

Result<FileIdentity> File::identity() const
{
    struct stat info {};
    if (::fstat(descriptor_, &info) != 0)
        return system_failure(Step::read, path_, errno);
    return identity_from(info);
}

Status File::close()
{
    if (descriptor_ < 0)
        return {};
    if (::close(std::exchange(descriptor_, -1)) != 0 && errno != EINTR)
        return system_failure(Step::write, path_, errno);
    return {};
}

Result<FileIdentity> identity_of(const fs::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return system_failure(Step::read, path, errno);
    return identity_from(info);
}

} // namespace platform
