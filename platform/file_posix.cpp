// POSIX only: the system calls behind File.
#include "platform/file.h"
#include "platform/links_posix.h"
#include "platform/quoting.h"
#include "platform/system_calls_posix.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>
#include <vector>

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
        .device = static_cast<std::uint64_t>(info.st_dev),
        .index = static_cast<std::uint64_t>(info.st_ino),
        .size = static_cast<std::uint64_t>(info.st_size),
        .modified = nanoseconds(info.st_mtim),
        .changed = nanoseconds(info.st_ctim),
    };
}

// Opens a regular file for reading, never through a link of another user
// and never waiting on a FIFO or device. The name opened is the one the
// trusted links lead to, opened without following a link again, so a link
// put in place after the check is refused rather than followed.
// The regular file at `name` itself, never through a link; failures name
// `path`, and a link there is `link_reason`.
Result<File> open_exactly(const fs::path& name, const fs::path& path, std::string_view link_reason)
{
    int descriptor = sys::open(name.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (descriptor < 0)
        return errno == ELOOP ? Failure { Step::open, path, std::string(link_reason) }
                              : system_failure(Step::open, path, errno);
    File file = File::adopt(descriptor, path);
    struct stat info {};
    if (sys::fstat(descriptor, &info) != 0)
        return system_failure(Step::open, path, errno);
    if (S_ISDIR(info.st_mode))
        return system_failure(Step::open, path, EISDIR);
    if (!S_ISREG(info.st_mode))
        return Failure { Step::open, path, "not a regular file" };
    (void)::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    return file;
}

Result<File> open_regular(const fs::path& path)
{
    Result<fs::path> target = detail::trusted_link_target(path, Step::open);
    if (!target)
        return target.failure();
    return open_exactly(target.value(), path, "it changed while it was examined");
}

} // namespace

namespace detail {

Result<fs::path> trusted_link_target(const fs::path& path, Step step)
{
    fs::path current = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info {};
        if (sys::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return current;
        if (info.st_uid != ::geteuid() && info.st_uid != 0)
            return Failure { step, path, "it is a symbolic link of another user, which is not followed", true };
        std::string target(std::max<std::size_t>(static_cast<std::size_t>(info.st_size) + 1, 4096), '\0');
        ssize_t length = sys::readlink(current.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<std::size_t>(length) >= target.size())
            return Failure { step, path, "it changed while it was examined" };
        target.resize(static_cast<std::size_t>(length));
        current = fs::path(target).is_absolute() ? fs::path(target) : current.parent_path() / target;
    }
    return system_failure(step, path, ELOOP);
}

bool links_unsupported(int error)
{
    return error == EPERM || error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS || error == EMLINK;
}

long read_some(int descriptor, std::uint8_t* data, std::size_t size)
{
    for (;;) {
        ssize_t got = sys::read(descriptor, data, size);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

long write_some(int descriptor, const std::uint8_t* data, std::size_t size)
{
    for (;;) {
        ssize_t written = sys::write(descriptor, data, size);
        if (written >= 0 || errno != EINTR)
            return written;
    }
}

} // namespace detail

Result<File> File::open_board_file(const fs::path& path)
{
    return open_regular(path);
}

Result<File> File::open_named(const fs::path& path)
{
    return open_regular(path);
}

Result<File> File::open_own_file(const fs::path& path)
{
    return open_exactly(path, path, "a symbolic link is in its place, which is not followed");
}

Result<File> File::standard_input()
{
    int copy = ::fcntl(0, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return system_failure(Step::read, "standard input", errno);
    return File::adopt(copy, "standard input");
}

Status File::sync()
{
    while (sys::fsync(descriptor_) != 0) {
        if (errno != EINTR)
            return system_failure(Step::write, path_, errno);
    }
    return {};
}

Status File::truncate()
{
    struct stat info {};
    const bool empty = sys::fstat(descriptor_, &info) == 0 && info.st_size == 0;
    if ((!empty && sys::ftruncate(descriptor_, 0) != 0) || sys::lseek(descriptor_, 0, SEEK_SET) != 0)
        return system_failure(Step::write, path_, errno);
    return {};
}

Status File::seek(std::uint64_t offset)
{
    if (sys::lseek(descriptor_, static_cast<off_t>(offset), SEEK_SET) < 0)
        return system_failure(Step::read, path_, errno);
    return {};
}

Status File::skip(std::uint64_t bytes)
{
    if (sys::lseek(descriptor_, static_cast<off_t>(bytes), SEEK_CUR) < 0)
        return system_failure(Step::write, path_, errno);
    return {};
}

Status File::resize(std::uint64_t size)
{
    struct stat info {};
    const bool known = sys::fstat(descriptor_, &info) == 0;
    if (known && static_cast<std::uint64_t>(info.st_size) == size)
        return {};
    if (sys::ftruncate(descriptor_, static_cast<off_t>(size)) == 0)
        return {};
    const int error = errno;
    // A file system that cannot cut or lengthen a file (FUSE drivers for
    // FAT, which has no holes anyway) is given the zeros it lacks.
    const bool unsupported = error == EPERM || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
    if (!unsupported || !known || static_cast<std::uint64_t>(info.st_size) > size)
        return system_failure(Step::write, path_, error);
    const std::array<std::uint8_t, 4096> zeros {};
    for (std::uint64_t at = static_cast<std::uint64_t>(info.st_size); at < size;) {
        const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), size - at));
        const ssize_t wrote = sys::pwrite(descriptor_, zeros.data(), part, static_cast<off_t>(at));
        if (wrote <= 0)
            return system_failure(Step::write, path_, wrote < 0 ? errno : ENOSPC);
        at += static_cast<std::uint64_t>(wrote);
    }
    return {};
}

namespace {

// Where SEEK_DATA or SEEK_HOLE finds the next data or hole from `offset`,
// leaving the file's position where it was; `offset` where the file cannot
// tell (no holes known, a pipe, a terminal or a device), and `none` where
// nothing follows. Only a regular file's answer is taken: a character
// device such as /dev/null answers both with the offset asked, a data run
// of no bytes that a reader would never pass.
Result<std::uint64_t> look_for(int descriptor, int whence, std::uint64_t offset, std::uint64_t none,
    const fs::path& path)
{
    struct stat info {};
    if (sys::fstat(descriptor, &info) != 0)
        return system_failure(Step::read, path, errno);
    if (!S_ISREG(info.st_mode))
        return whence == SEEK_DATA ? offset : none;
    off_t position = sys::lseek(descriptor, 0, SEEK_CUR);
    if (position < 0)
        return system_failure(Step::read, path, errno);
    off_t found = sys::lseek(descriptor, static_cast<off_t>(offset), whence);
    int error = errno;
    if (sys::lseek(descriptor, position, SEEK_SET) < 0)
        return system_failure(Step::read, path, errno);
    if (found >= 0)
        return static_cast<std::uint64_t>(found);
    if (error == ENXIO)
        return none;
    if (error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP)
        return whence == SEEK_DATA ? offset : none;
    return system_failure(Step::read, path, error);
}

} // namespace

Result<std::uint64_t> File::next_data(std::uint64_t offset)
{
    return look_for(descriptor_, SEEK_DATA, offset, no_more_data, path_);
}

Result<std::uint64_t> File::next_hole(std::uint64_t offset)
{
    return look_for(descriptor_, SEEK_HOLE, offset, no_more_data, path_);
}

Result<std::uint64_t> File::allocated_size() const
{
    struct stat info {};
    if (sys::fstat(descriptor_, &info) != 0)
        return system_failure(Step::read, path_, errno);
    return static_cast<std::uint64_t>(info.st_blocks) * 512u;
}

Result<FileIdentity> File::identity() const
{
    struct stat info {};
    if (sys::fstat(descriptor_, &info) != 0)
        return system_failure(Step::read, path_, errno);
    return identity_from(info);
}

Status File::close()
{
    if (descriptor_ < 0)
        return {};
    if (sys::close(std::exchange(descriptor_, -1)) != 0 && errno != EINTR)
        return system_failure(Step::write, path_, errno);
    return {};
}

FileMode File::mode() const
{
    struct stat info {};
    if (sys::fstat(descriptor_, &info) != 0)
        return {};
    return FileMode { .owner = info.st_uid,
        .group = info.st_gid,
        .bits = static_cast<std::uint32_t>(info.st_mode & 07777),
        .known = true };
}

Result<FileIdentity> identity_of(const fs::path& path)
{
    struct stat info {};
    if (sys::stat(path.c_str(), &info) != 0)
        return system_failure(Step::read, path, errno);
    return identity_from(info);
}

Result<FileIdentity> detail::open_directory_to_hold(const fs::path& dir)
{
    // The working directory is held by the process itself: a name relative
    // to it is looked up in the directory the run started in, wherever
    // its path leads now.
    if (dir == "." || dir.empty())
        return identity_of(".");
#ifdef O_PATH
    constexpr int only_a_place = O_PATH;
#else
    constexpr int only_a_place = O_RDONLY;
#endif
    const int descriptor = sys::open(dir.c_str(), only_a_place | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return system_failure(Step::open, dir, errno);
    struct stat info {};
    if (sys::fstat(descriptor, &info) != 0) {
        const int error = errno;
        sys::close(descriptor);
        return system_failure(Step::read, dir, error);
    }
    sys::held_directories().push_back({ .path = std::string(sys::without_trailing_separators(dir.native())),
        .descriptor = descriptor });
    return identity_from(info);
}

fs::path path_of(std::string_view text)
{
    return fs::path(std::string(text));
}

Result<NameFacts> facts_of_name(const fs::path& path)
{
    struct stat info {};
    if (sys::lstat(path.c_str(), &info) != 0)
        return system_failure(Step::open, path, errno);
    return NameFacts { .regular = S_ISREG(info.st_mode),
        .symbolic_link = S_ISLNK(info.st_mode),
        .directory = S_ISDIR(info.st_mode),
        .writable = (info.st_mode & 0222) != 0,
        .links = static_cast<std::uint64_t>(info.st_nlink),
        .owner = info.st_uid };
}

std::optional<std::uint32_t> running_user()
{
    return ::geteuid();
}

std::optional<bool> user_may_write(std::uint32_t user, const fs::path& file)
{
    if (user == ::geteuid())
        return true;
    if (::geteuid() != 0)
        return std::nullopt;
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    const bool known = ::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr;
    const gid_t group = known ? found->pw_gid : static_cast<gid_t>(user);
    const std::string name = known ? found->pw_name : std::string();
    const fs::path dir = directory_of(file);
    const int held = sys::held_descriptor(dir.native());
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        // The user's own groups, then the group, then the user: the kernel
        // judges every directory on the way as it would for them.
        const bool became = (known ? ::initgroups(name.c_str(), group) == 0 : ::setgroups(0, nullptr) == 0)
            && ::setgid(group) == 0 && ::setuid(user) == 0;
        // Where the directory is held, the user's rights are judged on the
        // directory held, which is the one written, and its path must lead
        // there for them.
        const int place = held >= 0 ? held : AT_FDCWD;
        const fs::path checked = held >= 0 ? file.filename() : file;
        struct stat reached {};
        struct stat kept {};
        const bool may = became && ::faccessat(place, held >= 0 ? "." : dir.c_str(), W_OK | X_OK, 0) == 0
            && (::faccessat(place, checked.c_str(), W_OK, 0) == 0 || errno == ENOENT)
            && (held < 0
                || (::stat(dir.c_str(), &reached) == 0 && ::fstat(held, &kept) == 0 && reached.st_dev == kept.st_dev
                    && reached.st_ino == kept.st_ino));
        ::_exit(may ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::optional<std::string> user_name(std::uint32_t owner)
{
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(owner, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return std::nullopt;
    return printable(found->pw_name);
}

Status no_foreign_directory_links(const fs::path& base, const fs::path& path)
{
    const fs::path dir = path.parent_path();
    auto below = std::mismatch(base.begin(), base.end(), dir.begin(), dir.end()).second;
    fs::path walked;
    for (auto part = dir.begin(); part != below; ++part)
        walked /= *part;
    for (; below != dir.end(); ++below) {
        walked /= *below;
        struct stat info {};
        if (sys::lstat(walked.c_str(), &info) == 0 && S_ISLNK(info.st_mode) && info.st_uid != ::geteuid()
            && info.st_uid != 0)
            return Failure { Step::open, walked, "it is a symbolic link of another user, which is not followed", true };
    }
    return {};
}

Status can_enter(const fs::path& dir)
{
    struct stat info {};
    if (sys::stat(dir.c_str(), &info) != 0)
        return system_failure(Step::enter, dir, errno);
    if (!S_ISDIR(info.st_mode))
        return system_failure(Step::enter, dir, ENOTDIR);
    if (sys::access(dir.c_str(), X_OK) != 0)
        return system_failure(Step::enter, dir, errno);
    return {};
}

std::optional<std::uint64_t> free_space(const fs::path& dir)
{
    struct statvfs info {};
    if (::statvfs(dir.empty() ? "." : dir.c_str(), &info) != 0)
        return std::nullopt;
    // Many FUSE drivers and some network file systems report no figures
    // at all: the room is not known, which is not "no room".
    if (info.f_blocks == 0 && info.f_bfree == 0 && info.f_bavail == 0)
        return std::nullopt;
    // Root may use the blocks kept back for it; everyone else may not.
    auto blocks = ::geteuid() == 0 ? info.f_bfree : info.f_bavail;
    return static_cast<std::uint64_t>(blocks) * info.f_frsize;
}

} // namespace platform
