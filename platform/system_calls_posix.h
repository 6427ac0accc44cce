// POSIX only: the file calls of the platform layer through the seam of
// system_calls.h. Each asks the hooks first and, where they give an error,
// fails with it in errno, the call not made. The calls are the system's
// own by name, as strace names them to the tests that trace a run.
#pragma once

#include "platform/system_calls.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace platform::sys {

using system_calls::Call;
using system_calls::Facts;

// Directories held open since they were judged (the board directory of -C,
// the game's data directory): a name in one, its path as the program spells
// it then one more component, is acted on through the held descriptor, so
// that a directory moved or replaced after it was judged (a link put in its
// path) is not the one written. The directory's own name still leads where
// its path leads now, so that a check of it sees the swap.
struct HeldDirectory {
    std::string path;
    int descriptor = -1;
};

inline std::vector<HeldDirectory>& held_directories()
{
    static std::vector<HeldDirectory> held;
    return held;
}

// A path's spelling without the separators at its end ("/" stays "/").
inline std::string_view without_trailing_separators(std::string_view path)
{
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    return path;
}

// The held descriptor of the directory spelled `dir`, or -1.
inline int held_descriptor(std::string_view dir)
{
    dir = without_trailing_separators(dir);
    const std::vector<HeldDirectory>& held = held_directories();
    const auto found = std::find_if(held.begin(), held.end(), [dir](const HeldDirectory& one) { return one.path == dir; });
    return found == held.end() ? -1 : found->descriptor;
}

// Where a call on `name` acts: the held directory it names an entry of and
// that entry, or the name itself. A call on a name that is in no held
// directory is the system's classic call, as a trace names it.
struct At {
    int directory = AT_FDCWD;
    const char* name = nullptr;
};

inline At at(const char* name)
{
    const std::string_view spelled(name);
    const std::size_t slash = spelled.rfind('/');
    if (slash == std::string_view::npos || slash + 1 == spelled.size() || held_directories().empty())
        return { AT_FDCWD, name };
    const int held = held_descriptor(slash == 0 ? std::string_view("/") : spelled.substr(0, slash));
    return held < 0 ? At { AT_FDCWD, name } : At { held, name + slash + 1 };
}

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
        [&] {
            // The held directory itself is opened through its descriptor,
            // as a directory sync of a held directory opens it.
            if (const int held = held_descriptor(name); held >= 0 && (flags & O_DIRECTORY) != 0)
                return ::openat(held, ".", flags, mode);
            const At place = at(name);
            return ::openat(place.directory, place.name, flags, mode);
        });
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
    return through({ .call = Call::status, .name = name }, [&] {
            const At place = at(name);
            return ::fstatat(place.directory, place.name, info, 0);
        });
}

inline int lstat(const char* name, struct stat* info)
{
    return through({ .call = Call::status, .name = name, .flags = AT_SYMLINK_NOFOLLOW },
        [&] {
            const At place = at(name);
            return ::fstatat(place.directory, place.name, info, AT_SYMLINK_NOFOLLOW);
        });
}

inline int rename(const char* from, const char* to)
{
    return through({ .call = Call::rename, .name = from, .second_name = to },
        [&] {
            const At source = at(from);
            const At target = at(to);
            if (source.directory == AT_FDCWD && target.directory == AT_FDCWD)
                return ::rename(from, to);
            return ::renameat(source.directory, source.name, target.directory, target.name);
        });
}

inline int link(const char* from, const char* to)
{
    return through({ .call = Call::link, .name = from, .second_name = to },
        [&] {
            const At source = at(from);
            const At target = at(to);
            if (source.directory == AT_FDCWD && target.directory == AT_FDCWD)
                return ::link(from, to);
            return ::linkat(source.directory, source.name, target.directory, target.name, 0);
        });
}

inline int unlink(const char* name)
{
    return through({ .call = Call::unlink, .name = name }, [&] {
            const At place = at(name);
            return place.directory == AT_FDCWD ? ::unlink(name) : ::unlinkat(place.directory, place.name, 0);
        });
}

inline int mkdir(const char* name, mode_t mode)
{
    return through({ .call = Call::make_directory, .name = name, .mode = mode },
        [&] {
            const At place = at(name);
            return ::mkdirat(place.directory, place.name, mode);
        });
}

inline int rmdir(const char* name)
{
    return through({ .call = Call::remove_directory, .name = name },
        [&] {
            const At place = at(name);
            return place.directory == AT_FDCWD ? ::rmdir(name) : ::unlinkat(place.directory, place.name, AT_REMOVEDIR);
        });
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
        [&] {
            const At place = at(name);
            return place.directory == AT_FDCWD ? ::access(name, mode) : ::faccessat(place.directory, place.name, mode, 0);
        });
}

inline ssize_t readlink(const char* name, char* target, std::size_t size)
{
    return through({ .call = Call::read_link, .name = name },
        [&] {
            const At place = at(name);
            return place.directory == AT_FDCWD ? ::readlink(name, target, size)
                                               : ::readlinkat(place.directory, place.name, target, size);
        });
}

} // namespace platform::sys
