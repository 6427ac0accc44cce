// POSIX only: the steps of a replacement (see replacement_steps.h); those
// on what runs that died leave behind are in leftovers_posix.cpp.
#include "platform/links_posix.h"
#include "platform/locks_posix.h"
#include "platform/owner_posix.h"
#include "platform/replacement.h"
#include "platform/replacement_steps.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr std::array<int, 4> cleanup_signals { SIGINT, SIGTERM, SIGHUP, SIGQUIT };

int held_depth = 0;
sigset_t mask_before_holding;

// What the bits an ordinary create would give a new file.
mode_t default_mode()
{
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

namespace detail {

namespace {

// The errors of a file system that cannot hold a change of bits: FUSE
// drivers for FAT do not implement it (ENOSYS, EOPNOTSUPP), kernel FAT
// refuses what it cannot hold (EPERM).
bool bits_not_held(int error)
{
    return error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP || error == EPERM;
}

} // namespace

// The owner and group of `info` where the system allows it (as root,
// always; otherwise the group where this user belongs to it), and its
// permission bits without set-user-ID, set-group-ID and sticky; a new
// file's bits without `info`. A file system that cannot change the bits
// (FAT gives every file the same ones) is no failure where the new file
// has the bits asked for already, or replaces no file and keeps those the
// file system gives; otherwise the new file would be less readable, or
// readable by more users, than the one it replaces, and the replacement
// fails.
Status give_stat(File& file, const struct stat* info)
{
    mode_t mode = default_mode();
    const int descriptor = file.descriptor();
    if (info != nullptr) {
        // Where the owner cannot be given, the group may be; where neither
        // can, the file keeps this user's, which is no failure.
        if (::fchown(descriptor, info->st_uid, info->st_gid) != 0
            && ::fchown(descriptor, static_cast<uid_t>(-1), info->st_gid) != 0) {
        }
        mode = info->st_mode & 0777;
    }
    if (::fchmod(descriptor, mode) == 0)
        return {};
    const int error = errno;
    struct stat now {};
    if (bits_not_held(error) && (info == nullptr || (::fstat(descriptor, &now) == 0 && (now.st_mode & 0777) == mode)))
        return {};
    return system_failure(Step::write, file.path(), error);
}

void give_directory_owner(const File& file, const fs::path& name)
{
    if (::geteuid() != 0)
        return;
    const fs::path dir = name.parent_path().empty() ? fs::path(".") : name.parent_path();
    struct stat info {};
    // A file system without owners keeps root's; that is no failure.
    if (::stat(dir.c_str(), &info) == 0 && info.st_uid != 0
        && ::fchown(file.descriptor(), info.st_uid, info.st_gid) != 0) {
    }
}

void hold_signals()
{
    if (held_depth++ > 0)
        return;
    sigset_t held;
    sigemptyset(&held);
    for (int signal_number : cleanup_signals)
        sigaddset(&held, signal_number);
    ::sigprocmask(SIG_BLOCK, &held, &mask_before_holding);
}

void release_signals()
{
    if (--held_depth == 0)
        ::sigprocmask(SIG_SETMASK, &mask_before_holding, nullptr);
}

Result<std::optional<File>> create_lock(const fs::path& lock, const fs::path& target, const fs::path& shown_as)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        int descriptor = ::open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (descriptor < 0) {
            if (errno == EEXIST)
                return std::optional<File>();
            return lock_not_created(lock, errno);
        }
        File file = File::adopt(descriptor, shown_as);
        // A run that found the name a moment before it was locked may take
        // it for a dead run's and remove it, and make its own: a lock whose
        // name has gone by the time it is held is no lock, and is made
        // again. Once held and still named, no other run removes it: a run
        // removes a lock only while it holds it itself. A lock an operator
        // moved over the target is kept: the copy is then written there,
        // and the commit says so.
        if (!lock_own_file(descriptor))
            continue;
        if (!names_descriptor(lock.c_str(), descriptor) && !names_descriptor(target.c_str(), descriptor))
            continue;
        give_directory_owner(file, lock);
        return std::optional<File>(std::move(file));
    }
    return Failure { Step::create, lock, "another run keeps removing this run's new lock" };
}

Status add_private_name(Temporary& temporary, const fs::path& base)
{
    static constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::mt19937 generator { std::random_device {}() };
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = base.native() + std::string(temporary_infix);
        for (int i = 0; i < 6; ++i)
            name += letters[generator() % letters.size()];
        if (::link(temporary.lock_name.c_str(), name.c_str()) == 0) {
            if (names_descriptor(name.c_str(), temporary.file.descriptor())) {
                temporary.private_name = name;
                return {};
            }
            // The lock's name was moved meanwhile: the new name is no file
            // of this run's, and goes again.
            (void)::unlink(name.c_str());
            return {};
        }
        if (errno != EEXIST)
            break;
    }
    // No second name (FAT, some network file systems, a lock's name that
    // was moved): the lock's own name is the one the commit renames, and
    // the commit finds out whether it still names this run's file.
    return {};
}

Status rename_name(const fs::path& from, const fs::path& to)
{
    if (::rename(from.c_str(), to.c_str()) != 0)
        return system_failure(Step::replace, to, errno);
    return {};
}

void remove_name(const fs::path& name)
{
    (void)::unlink(name.c_str());
}

Status give_owner_and_mode(File& file, const fs::path& target, const FileMode& model)
{
    struct stat info {};
    if (::stat(target.c_str(), &info) == 0)
        return give_stat(file, &info);
    if (model.known) {
        info.st_uid = model.owner;
        info.st_gid = model.group;
        info.st_mode = model.bits;
        return give_stat(file, &info);
    }
    Status given = give_stat(file, nullptr);
    give_directory_owner(file, target);
    return given;
}

Status give_owner_and_mode_of(File& file, const File& model)
{
    struct stat info {};
    if (::fstat(model.descriptor(), &info) != 0)
        return system_failure(Step::write, file.path(), errno);
    return give_stat(file, &info);
}

bool names_file(const fs::path& name, const File& file)
{
    return names_descriptor(name.c_str(), file.descriptor());
}

Status rename_over(const File& file, const fs::path& from, const fs::path& to)
{
    if (!names_file(from, file))
        return Failure { Step::replace, to, "the temporary file was removed or replaced by another program" };
    if (::rename(from.c_str(), to.c_str()) != 0)
        return system_failure(Step::replace, to, errno);
    return {};
}

void remove_if_names(const File& file, const fs::path& name)
{
    remove_in_handler(file.descriptor(), name.c_str());
}

void sync_directory_of(const fs::path& path)
{
    fs::path dir = path.parent_path();
    int descriptor = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0) {
        (void)::fsync(descriptor);
        ::close(descriptor);
    }
}

void remove_in_handler(int descriptor, const NameChar* name)
{
    if (descriptor >= 0 && names_descriptor(name, descriptor))
        (void)::unlink(name);
}

void install_cleanup_handler(void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (int signal_number : cleanup_signals)
        sigaddset(&action.sa_mask, signal_number);
    for (int signal_number : cleanup_signals) {
        struct sigaction previous {};
        // A signal the caller ignores (nohup) stays ignored.
        if (::sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal_number, &action, nullptr);
    }
}

void end_by_signal(int signal_number)
{
    (void)::signal(signal_number, SIG_DFL);
    (void)::raise(signal_number);
}

} // namespace detail

Status may_replace(const fs::path& target)
{
    Result<fs::path> reached = detail::trusted_link_target(target, Step::replace);
    if (!reached)
        return reached.failure();
    struct stat info {};
    if (::stat(reached.value().c_str(), &info) != 0)
        return errno == ENOENT ? Status() : system_failure(Step::replace, target, errno);
    if (!S_ISREG(info.st_mode))
        return Failure { Step::replace, target, S_ISDIR(info.st_mode) ? "a directory is in its place"
                                                                       : "not a regular file" };
    if ((info.st_mode & 0222) == 0)
        return Failure { Step::replace, target, "read-only file" };
    if (::access(reached.value().c_str(), W_OK) != 0)
        return system_failure(Step::replace, target, errno);
    return {};
}

} // namespace platform
