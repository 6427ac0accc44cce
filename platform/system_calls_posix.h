// POSIX only: the file calls of the platform layer through the seam of
// system_calls.h. Each asks the hooks first and, where they give an error,
// fails with it in errno, the call not made. The calls are the system's
// own by name, as strace names them to the tests that trace a run.
#pragma once

#include "platform/system_calls.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace platform::sys {

using system_calls::Call;
using system_calls::Facts;

template <typename Made>
auto through(const Facts& facts, const Made& made) -> decltype(made())
{
    if (const int error = system_calls::refusal(facts); error != 0) {
        errno = error;
        return -1;
    }
    const auto result = made();
    const int error = errno;
    system_calls::made(facts, static_cast<std::int64_t>(result));
    errno = error;
    return result;
}

inline int open(const char* name, int flags, mode_t mode = 0)
{
    return through({ .call = Call::open, .name = name, .flags = static_cast<unsigned>(flags), .mode = mode },
        [&] { return ::openat(AT_FDCWD, name, flags, mode); });
}

inline int close(int descriptor)
{
    return through({ .call = Call::close, .descriptor = descriptor }, [&] { return ::close(descriptor); });
}

inline ssize_t read(int descriptor, void* data, std::size_t size)
{
    return through({ .call = Call::read, .descriptor = descriptor }, [&] { return ::read(descriptor, data, size); });
}

inline ssize_t write(int descriptor, const void* data, std::size_t size)
{
    return through({ .call = Call::write,
                       .descriptor = descriptor,
                       .data = { static_cast<const std::uint8_t*>(data), size } },
        [&] { return ::write(descriptor, data, size); });
}

inline ssize_t pwrite(int descriptor, const void* data, std::size_t size, off_t offset)
{
    return through({ .call = Call::write,
                       .descriptor = descriptor,
                       .data = { static_cast<const std::uint8_t*>(data), size },
                       .offset = offset },
        [&] { return ::pwrite(descriptor, data, size, offset); });
}

inline off_t lseek(int descriptor, off_t offset, int whence)
{
    return through({ .call = Call::seek, .descriptor = descriptor, .offset = offset,
                       .flags = static_cast<unsigned>(whence) },
        [&] { return ::lseek(descriptor, offset, whence); });
}

inline int fsync(int descriptor)
{
    return through({ .call = Call::sync, .descriptor = descriptor }, [&] { return ::fsync(descriptor); });
}

inline int ftruncate(int descriptor, off_t size)
{
    return through({ .call = Call::truncate, .descriptor = descriptor, .offset = size },
        [&] { return ::ftruncate(descriptor, size); });
}

inline int fstat(int descriptor, struct stat* info)
{
    return through({ .call = Call::status, .descriptor = descriptor }, [&] { return ::fstat(descriptor, info); });
}

inline int stat(const char* name, struct stat* info)
{
    return through({ .call = Call::status, .name = name }, [&] { return ::fstatat(AT_FDCWD, name, info, 0); });
}

inline int lstat(const char* name, struct stat* info)
{
    return through({ .call = Call::status, .name = name, .flags = AT_SYMLINK_NOFOLLOW },
        [&] { return ::fstatat(AT_FDCWD, name, info, AT_SYMLINK_NOFOLLOW); });
}

inline int rename(const char* from, const char* to)
{
    return through({ .call = Call::rename, .name = from, .second_name = to },
        [&] { return ::rename(from, to); });
}

inline int link(const char* from, const char* to)
{
    return through({ .call = Call::link, .name = from, .second_name = to },
        [&] { return ::link(from, to); });
}

inline int unlink(const char* name)
{
    return through({ .call = Call::unlink, .name = name }, [&] { return ::unlink(name); });
}

inline int rmdir(const char* name)
{
    return through({ .call = Call::remove_directory, .name = name },
        [&] { return ::rmdir(name); });
}

inline int fchmod(int descriptor, mode_t mode)
{
    return through({ .call = Call::change_mode, .descriptor = descriptor, .mode = mode },
        [&] { return ::fchmod(descriptor, mode); });
}

inline int fchown(int descriptor, uid_t owner, gid_t group)
{
    return through({ .call = Call::change_owner, .descriptor = descriptor },
        [&] { return ::fchown(descriptor, owner, group); });
}

inline int flock(int descriptor, int operation)
{
    return through({ .call = Call::lock, .descriptor = descriptor, .flags = static_cast<unsigned>(operation) },
        [&] { return ::flock(descriptor, operation); });
}

// A record lock set or asked for (F_SETLK, F_GETLK).
inline int record_lock(int descriptor, int command, struct flock* lock)
{
    return through({ .call = Call::lock, .descriptor = descriptor, .flags = static_cast<unsigned>(command) },
        [&] { return ::fcntl(descriptor, command, lock); });
}

inline int access(const char* name, int mode)
{
    return through({ .call = Call::access, .name = name, .mode = static_cast<unsigned>(mode) },
        [&] { return ::access(name, mode); });
}

inline ssize_t readlink(const char* name, char* target, std::size_t size)
{
    return through({ .call = Call::read_link, .name = name },
        [&] { return ::readlink(name, target, size); });
}

} // namespace platform::sys
