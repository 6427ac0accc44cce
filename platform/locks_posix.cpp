// POSIX only: see locks_posix.h.
#include "platform/locks_posix.h"
#include "platform/quoting.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform::detail {

namespace {

// The directory of `name` as a reason line names it.
std::string display_name_of_directory(const std::filesystem::path& name)
{
    const std::filesystem::path dir = name.parent_path();
    if (dir.empty() || dir == ".")
        return "the working directory";
    return "the directory " + printable(dir.lexically_normal().string());
}

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool lock_unsupported(int error)
{
    return error == ENOLCK || error == EINVAL || error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS
        || error == EBADF;
}

} // namespace

Failure lock_not_created(const std::filesystem::path& lock, int error)
{
    Failure failure = system_failure(Step::create, lock, error);
    if (error == EACCES || error == EROFS || error == EPERM) {
        const std::string dir = display_name_of_directory(lock);
        failure.reason += "; this user may not create files in " + dir;
    }
    return failure;
}

bool names_descriptor(const char* name, int descriptor)
{
    struct stat open_file {};
    struct stat named {};
    return name[0] != '\0' && ::fstat(descriptor, &open_file) == 0 && ::lstat(name, &named) == 0
        && same_file(open_file, named);
}

bool lock_own_file(int descriptor)
{
    // The record lock first: a checker that finds the file from now on
    // learns which process holds it.
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    (void)::fcntl(descriptor, F_SETLK, &whole);
    return ::flock(descriptor, LOCK_EX | LOCK_NB) == 0 || lock_unsupported(errno);
}

namespace {

// The process that holds a record lock on the file, if any.
std::optional<pid_t> record_lock_holder(int descriptor)
{
    struct flock query {};
    query.l_type = F_WRLCK;
    query.l_whence = SEEK_SET;
    if (::fcntl(descriptor, F_GETLK, &query) == 0 && query.l_type != F_UNLCK)
        return query.l_pid;
    return std::nullopt;
}

} // namespace

LockTest take_if_unheld(int descriptor)
{
    LockTest test;
    if ((test.process = record_lock_holder(descriptor))) {
        test.holder = Holder::live;
        return test;
    }
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        test.holder = errno == EWOULDBLOCK ? Holder::live : Holder::cannot_tell;
        // A run that locked the file a moment ago has its record lock too.
        if (test.holder == Holder::live)
            test.process = record_lock_holder(descriptor);
    }
    return test;
}

std::optional<File> open_as_seen(const std::filesystem::path& name, const struct stat& named)
{
    int descriptor = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
        return std::nullopt;
    File file = File::adopt(descriptor, name);
    struct stat opened {};
    if (::fstat(descriptor, &opened) != 0 || !same_file(opened, named))
        return std::nullopt;
    return file;
}

} // namespace platform::detail
