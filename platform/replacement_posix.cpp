// POSIX only: every step of a replacement (see replacement_steps.h), in
// the sections that replacement_windows.cpp mirrors: the steps of the
// sequence itself (locks, private names, owner and bits, renames, signals),
// what runs that died leave behind, and the replaced file kept aside. The
// locks come first: each is taken twice over, flock, which a checker can
// take on a file it may only read, and a record lock, whose holder's
// process id a checker can learn.
#include "platform/links_posix.h"
#include "platform/quoting.h"
#include "platform/system_calls_posix.h"
#include "platform/replacement.h"
#include "platform/replacement_steps.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>
#include <vector>

// What the sections share.
namespace platform::detail {

// Why a lock could not be created, for the reason line: the lock's name,
// the system's reason, and where the directory is what refuses it (no
// write permission, a read-only file system), which directory.
Failure lock_not_created(const std::filesystem::path& lock, int error);

// Whether `name` (zero-terminated) names the open file `descriptor` now.
bool names_descriptor(const char* name, int descriptor);

// Takes both locks on this run's own new file; false when another run
// holds it (one that sweeps dead temporaries may, for a moment).
bool lock_own_file(int descriptor);

enum class Holder { none, live, cannot_tell };

struct LockTest {
    Holder holder = Holder::none;
    std::optional<pid_t> process;
};

// Whether a live run holds the file open as `descriptor`; when none does,
// this run holds it from now on (until the descriptor is closed), so that
// no run can start to use it while it is removed.
LockTest take_if_unheld(int descriptor);

// The file `name` opened for a look, if it is still the regular file
// `named` that lstat saw; nothing when it changed or went away meanwhile.
std::optional<File> open_as_seen(const std::filesystem::path& name, const struct stat& named);

// Removes the private name `path` where it is a dead run's: a regular
// file of a user whose leftovers this run may remove, held by no live run.
void remove_if_dead(const std::filesystem::path& path);

} // namespace platform::detail

namespace platform::detail {

// The owner and group of `info` where the system allows it (as root,
// always; otherwise the group where this user belongs to it), and its
// permission bits without set-user-ID, set-group-ID and sticky; a new
// file's bits without `info`. File systems without owners or modes (FAT
// mounts) refuse; their files have fixed ones, so that is no failure.
// `replaces_a_file`: whether a file stands at the target.
Status give_stat(File& file, const struct stat* info, bool replaces_a_file = true);

// As root, a file that this run makes at `name` in a directory of another
// owner becomes that owner's, with the directory's group, so that the
// board's own runs can replace, sweep and remove it.
void give_directory_owner(const File& file, const std::filesystem::path& name);

} // namespace platform::detail

// ---- The locks.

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
    // Direct calls, for the signal handler too; a name in a held directory
    // is looked up there, as the seam's calls look it up.
    const sys::At place = sys::at(name);
    return name[0] != '\0' && ::fstat(descriptor, &open_file) == 0
        && ::fstatat(place.directory, place.name, &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(open_file, named);
}

bool lock_own_file(int descriptor)
{
    // The record lock first: a checker that finds the file from now on
    // learns which process holds it.
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    (void)sys::record_lock(descriptor, F_SETLK, &whole);
    return sys::flock(descriptor, LOCK_EX | LOCK_NB) == 0 || lock_unsupported(errno);
}

namespace {

// The process that holds a record lock on the file, if any.
std::optional<pid_t> record_lock_holder(int descriptor)
{
    struct flock query {};
    query.l_type = F_WRLCK;
    query.l_whence = SEEK_SET;
    if (sys::record_lock(descriptor, F_GETLK, &query) == 0 && query.l_type != F_UNLCK)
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
    if (sys::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        test.holder = errno == EWOULDBLOCK ? Holder::live : Holder::cannot_tell;
        // A run that locked the file a moment ago has its record lock too.
        if (test.holder == Holder::live)
            test.process = record_lock_holder(descriptor);
    }
    return test;
}

std::optional<File> open_as_seen(const std::filesystem::path& name, const struct stat& named)
{
    int descriptor = sys::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
        return std::nullopt;
    File file = File::adopt(descriptor, name);
    struct stat opened {};
    if (sys::fstat(descriptor, &opened) != 0 || !same_file(opened, named))
        return std::nullopt;
    return file;
}

} // namespace platform::detail

// ---- The steps of the sequence.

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
Status give_stat(File& file, const struct stat* info, bool replaces_a_file)
{
    mode_t mode = default_mode();
    const int descriptor = file.descriptor();
    if (info != nullptr) {
        // Where the owner cannot be given, the group may be; where neither
        // can, the file keeps this user's, which is no failure.
        if (sys::fchown(descriptor, info->st_uid, info->st_gid) != 0
            && sys::fchown(descriptor, static_cast<uid_t>(-1), info->st_gid) != 0) {
        }
        mode = info->st_mode & 0777;
    }
    if (sys::fchmod(descriptor, mode) == 0)
        return {};
    const int error = errno;
    struct stat now {};
    if (bits_not_held(error)
        && (info == nullptr || !replaces_a_file || (sys::fstat(descriptor, &now) == 0 && (now.st_mode & 0777) == mode)))
        return {};
    return system_failure(Step::write, file.path(), error);
}

void give_directory_owner(const File& file, const fs::path& name)
{
    if (::geteuid() != 0)
        return;
    const fs::path dir = directory_of(name);
    struct stat info {};
    // A file system without owners keeps root's; that is no failure.
    if (sys::stat(dir.c_str(), &info) == 0 && info.st_uid != 0
        && sys::fchown(file.descriptor(), info.st_uid, info.st_gid) != 0) {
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
        int descriptor = sys::open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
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
        // The file stays this user's, owner-only, until its content is
        // complete: as root, it is given the target's owner (or the
        // directory's) only then, so that no other user reads it meanwhile.
        return std::optional<File>(std::move(file));
    }
    return Failure { Step::create, lock, "another run keeps removing this run's new lock" };
}

Status add_private_name(Temporary& temporary, const fs::path& base)
{
    const fs::path name = private_name_of(base);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (sys::link(temporary.lock_name.c_str(), name.c_str()) == 0) {
            if (names_descriptor(name.c_str(), temporary.file.descriptor())) {
                temporary.private_name = name;
                return {};
            }
            // The lock's name was moved meanwhile: the new name is no file
            // of this run's, and goes again.
            (void)sys::unlink(name.c_str());
            return {};
        }
        if (errno != EEXIST)
            break;
        // Only the lock's holder makes this name: one that is there is a
        // dead run's (its lock's creation lost by a power loss, say).
        remove_if_dead(name);
    }
    // No second name (FAT, some network file systems, a lock's name that
    // was moved, a leftover this run may not remove): the lock's own name
    // is the one the commit renames, and the commit finds out whether it
    // still names this run's file.
    return {};
}

Status rename_name(const fs::path& from, const fs::path& to)
{
    if (sys::rename(from.c_str(), to.c_str()) != 0)
        return system_failure(Step::replace, to, errno);
    return {};
}

Status remove_name(const fs::path& name)
{
    if (sys::unlink(name.c_str()) != 0 && errno != ENOENT)
        return system_failure(Step::replace, name, errno);
    return {};
}

Status give_owner_and_mode(File& file, const fs::path& target, const FileMode& model)
{
    struct stat info {};
    if (sys::stat(target.c_str(), &info) == 0)
        return give_stat(file, &info);
    if (model.known) {
        info.st_uid = model.owner;
        info.st_gid = model.group;
        info.st_mode = model.bits;
        return give_stat(file, &info, false);
    }
    Status given = give_stat(file, nullptr);
    give_directory_owner(file, target);
    return given;
}

Status give_owner_and_mode_of(File& file, const File& model)
{
    struct stat info {};
    if (sys::fstat(model.descriptor(), &info) != 0)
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
    if (sys::rename(from.c_str(), to.c_str()) != 0)
        return system_failure(Step::replace, to, errno);
    return {};
}

void let_go_of_installed(File&) { }

Status remove_if_names(const File& file, const fs::path& name)
{
    if (file.is_open() && names_file(name, file) && sys::unlink(name.c_str()) != 0 && errno != ENOENT)
        return system_failure(Step::remove, name, errno);
    return {};
}

Status sync_directory_of(const fs::path& path)
{
    const fs::path dir = directory_of(path);
    int descriptor = sys::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return {};
    const int synced = sys::fsync(descriptor);
    const int error = errno;
    sys::close(descriptor);
    if (synced == 0 || !(error == EIO || error == EROFS || error == ENOSPC || error == EDQUOT))
        return {};
    return system_failure(Step::replace, dir, error);
}

void remove_in_handler(int descriptor, const NameChar* name)
{
    if (descriptor >= 0 && names_descriptor(name, descriptor)) {
        const sys::At place = sys::at(name);
        (void)::unlinkat(place.directory, place.name, 0);
    }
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

void write_in_handler(const char* text, std::size_t size)
{
    // Nothing is left to do where the line cannot be written.
    if (::write(STDERR_FILENO, text, size) < 0) {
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
    if (sys::stat(reached.value().c_str(), &info) != 0)
        return errno == ENOENT ? Status() : system_failure(Step::replace, target, errno);
    if (!S_ISREG(info.st_mode))
        return Failure { Step::replace, target, S_ISDIR(info.st_mode) ? "a directory is in its place"
                                                                       : "not a regular file" };
    if ((info.st_mode & 0222) == 0)
        return Failure { Step::replace, target, "read-only file" };
    if (sys::access(reached.value().c_str(), W_OK) != 0)
        return system_failure(Step::replace, target, errno);
    return {};
}

} // namespace platform

// ---- What runs that died leave behind, found and removed.

namespace platform::detail {

namespace fs = std::filesystem;

namespace {

Failure refusal(const fs::path& lock, std::string reason)
{
    return Failure { Step::create, lock, std::move(reason) };
}

Failure running(const fs::path& lock, const LockTest& test)
{
    Failure busy = refusal(lock, test.process ? "another update is running (process " + std::to_string(*test.process)
                + " holds this file locked)"
                                             : std::string("another update is running (it holds this file locked)"));
    busy.busy = true;
    return busy;
}

// Whose leftovers this run may remove: its own user's; as root those of
// the directory's owner, which root's runs give their files; as the
// directory's owner root's, which root's runs leave owner-only until their
// new file is complete.
bool may_remove_files_of(uid_t owner, const fs::path& name)
{
    if (owner == ::geteuid())
        return true;
    struct stat dir {};
    const fs::path parent = directory_of(name);
    if (sys::stat(parent.c_str(), &dir) != 0)
        return false;
    return (::geteuid() == 0 && dir.st_uid == owner) || (owner == 0 && dir.st_uid == ::geteuid());
}

// A file of root's that this user may not open: root's new file, owner-only
// until it is complete, which a run of the directory's owner finds where
// root's run died.
bool root_file_closed_to_this_user(const fs::path& name, const struct stat& named)
{
    return S_ISREG(named.st_mode) && named.st_uid == 0 && ::geteuid() != 0 && sys::access(name.c_str(), R_OK) != 0
        && may_remove_files_of(0, name);
}

// How the kernel's table of locks names a file: MAJOR:MINOR:INODE, the
// device's numbers in hexadecimal, between blanks.
std::string lock_table_name(const struct stat& named)
{
    std::array<char, 64> name {};
    (void)std::snprintf(name.data(), name.size(), " %02x:%02x:%llu ", major(named.st_dev), minor(named.st_dev),
        static_cast<unsigned long long>(named.st_ino));
    return name.data();
}

// Whether a process holds a lock on the file `named` in the directory
// `dir`, read from the kernel's table of locks (Linux's /proc/locks), for
// a file this run cannot open to try the lock itself. The table is
// trusted for the directory's file system only where a lock this run
// takes on the directory itself shows in it under the directory's
// numbers (an overlay may show other ones).
Holder holder_from_lock_table(const fs::path& dir, const struct stat& named)
{
    int probe = sys::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (probe < 0)
        return Holder::cannot_tell;
    File directory = File::adopt(probe, dir);
    struct stat dir_info {};
    if (sys::fstat(probe, &dir_info) != 0 || sys::flock(probe, LOCK_SH | LOCK_NB) != 0)
        return Holder::cannot_tell;
    int descriptor = sys::open("/proc/locks", O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return Holder::cannot_tell;
    File table = File::adopt(descriptor, "/proc/locks");
    std::string text;
    std::array<std::uint8_t, 1 << 16> buffer {};
    for (;;) {
        Result<std::size_t> got = table.read(buffer);
        if (!got)
            return Holder::cannot_tell;
        if (got.value() == 0)
            break;
        text.append(buffer.begin(), buffer.begin() + static_cast<long>(got.value()));
    }
    if (text.find(lock_table_name(dir_info)) == std::string::npos)
        return Holder::cannot_tell;
    return text.find(lock_table_name(named)) != std::string::npos ? Holder::live : Holder::none;
}

// Removes root's dead file at `name`, which this user cannot open, where
// it is still the file `named` and no process holds it.
Result<bool> remove_closed_root_file(const fs::path& name, const struct stat& named)
{
    struct stat now {};
    if (sys::lstat(name.c_str(), &now) != 0 || !same_file(now, named))
        return false;
    if (sys::unlink(name.c_str()) != 0 && errno != ENOENT)
        return system_failure(Step::create, name, errno);
    return true;
}

// Another name of `target`'s own file: a lock that a run which died after
// its rename left.
bool is_name_of(const struct stat& named, const fs::path& target)
{
    struct stat target_info {};
    return sys::lstat(target.c_str(), &target_info) == 0 && same_file(named, target_info);
}

// The lock held by this run, if it is a dead run's; nothing when it went
// away meanwhile; a refusal for anything else.
// Refuses what no lock is: a link, a directory, a special file.
Status a_file_in_its_place(const fs::path& lock, const struct stat& named)
{
    if (S_ISLNK(named.st_mode))
        return refusal(lock, "a symbolic link is in its place");
    if (S_ISDIR(named.st_mode))
        return refusal(lock, "a directory is in its place");
    if (!S_ISREG(named.st_mode))
        return refusal(lock, "a special file is in its place");
    return {};
}

// Refuses a lock this run may not remove: another user's, or read-only.
Status removable_here(const fs::path& lock, const struct stat& named)
{
    if (!may_remove_files_of(named.st_uid, lock))
        return refusal(lock, "it exists and belongs to another user");
    if ((named.st_mode & S_IWUSR) == 0)
        return refusal(lock, "it exists and is read-only");
    return {};
}

Result<std::optional<File>> hold_dead_lock(const fs::path& lock, struct stat& named)
{
    if (sys::lstat(lock.c_str(), &named) != 0)
        return errno == ENOENT ? Result<std::optional<File>>(std::nullopt)
                               : Result<std::optional<File>>(system_failure(Step::create, lock, errno));
    if (Status kind = a_file_in_its_place(lock, named); !kind)
        return kind.failure();
    std::optional<File> held = open_as_seen(lock, named);
    if (!held)
        return std::optional<File>();
    LockTest test = take_if_unheld(held->descriptor());
    if (test.holder == Holder::live)
        return running(lock, test);
    if (test.holder == Holder::cannot_tell)
        return refusal(lock, "it exists, and this file system cannot lock it to tell whether an update is running; "
                             "remove it if none is");
    if (Status removable = removable_here(lock, named); !removable)
        return removable.failure();
    return held;
}

} // namespace

namespace {

// remove_leftover_lock for a dead lock of root's that this user may not
// open, told dead from the kernel's table of locks.
Result<bool> remove_closed_root_lock(const fs::path& lock, const fs::path& target, const struct stat& named,
    const std::function<void()>& before_removal)
{
    const Holder holder = holder_from_lock_table(directory_of(lock), named);
    if (holder == Holder::live)
        return running(lock, LockTest { .holder = holder, .process = std::nullopt });
    if (holder == Holder::cannot_tell)
        return refusal(lock, "it exists and belongs to root, and this user can neither open it nor read the system's "
                             "table of locks to tell whether an update is running; remove it if none is");
    before_removal();
    struct stat now {};
    if (sys::lstat(lock.c_str(), &now) != 0 || !same_file(now, named))
        return false;
    if (now.st_nlink != 1 && !is_name_of(now, target))
        return refusal(lock, "it exists and has another link");
    return remove_closed_root_file(lock, now);
}

} // namespace

Result<bool> remove_leftover_lock(const fs::path& lock, const fs::path& target,
    const std::function<void()>& before_removal)
{
    struct stat named {};
    if (sys::lstat(lock.c_str(), &named) == 0 && root_file_closed_to_this_user(lock, named))
        return remove_closed_root_lock(lock, target, named, before_removal);
    {
        Result<std::optional<File>> dead = hold_dead_lock(lock, named);
        if (!dead || !dead.value())
            return dead ? Result<bool>(false) : Result<bool>(dead.failure());
    }
    // Let go of during the sweep, which must find the dead run's private
    // name (a second name of the lock's file) held by nobody.
    before_removal();
    Result<std::optional<File>> dead = hold_dead_lock(lock, named);
    if (!dead || !dead.value())
        return dead ? Result<bool>(false) : Result<bool>(dead.failure());
    if (named.st_nlink != 1 && !is_name_of(named, target))
        return refusal(lock, "it exists and has another link");
    if (names_descriptor(lock.c_str(), dead.value()->descriptor()) && sys::unlink(lock.c_str()) != 0 && errno != ENOENT)
        return system_failure(Step::create, lock, errno);
    return true;
}

Status refuse_unremovable_lock(const fs::path& lock, const fs::path& target)
{
    struct stat named {};
    if (sys::lstat(lock.c_str(), &named) != 0)
        return errno == ENOENT ? Status() : system_failure(Step::create, lock, errno);
    Status removable = a_file_in_its_place(lock, named);
    if (removable)
        removable = removable_here(lock, named);
    if (removable && named.st_nlink != 1 && !is_name_of(named, target))
        return refusal(lock, "it exists and has another link");
    return removable;
}

Status refuse_live_lock(const fs::path& lock)
{
    const fs::path dir = directory_of(lock);
    if (sys::access(dir.c_str(), W_OK | X_OK) != 0)
        return lock_not_created(lock, errno);
    struct stat named {};
    if (sys::lstat(lock.c_str(), &named) != 0 || !S_ISREG(named.st_mode))
        return {};
    if (root_file_closed_to_this_user(lock, named)) {
        const Holder holder = holder_from_lock_table(directory_of(lock), named);
        return holder == Holder::live ? Status(running(lock, LockTest { .holder = holder, .process = std::nullopt }))
                                      : Status();
    }
    std::optional<File> held = open_as_seen(lock, named);
    if (!held)
        return {};
    LockTest test = take_if_unheld(held->descriptor());
    if (test.holder == Holder::live)
        return running(lock, test);
    return {};
}

void remove_if_dead(const fs::path& path)
{
    struct stat named {};
    if (sys::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode) || !may_remove_files_of(named.st_uid, path))
        return;
    if (root_file_closed_to_this_user(path, named)) {
        if (holder_from_lock_table(directory_of(path), named) == Holder::none)
            (void)remove_closed_root_file(path, named);
        return;
    }
    std::optional<File> held = open_as_seen(path, named);
    if (held && take_if_unheld(held->descriptor()).holder == Holder::none
        && names_descriptor(path.c_str(), held->descriptor()))
        (void)sys::unlink(path.c_str());
}

void remove_dead_private_names(std::span<const fs::path> names)
{
    for (const fs::path& name : names)
        remove_if_dead(name);
}

void remove_dead_temporaries(std::span<const fs::path> bases)
{
    if (bases.empty())
        return;
    const fs::path& first = bases.front();
    const fs::path dir = directory_of(first);
    std::vector<std::string> prefixes;
    for (const fs::path& base : bases) {
        if (!base.empty())
            prefixes.push_back(base.filename().string() + std::string(older_temporary_infix));
    }
    std::error_code error;
    for (fs::directory_iterator entries(dir, error); !error && entries != fs::directory_iterator();
         entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        const bool ours = std::any_of(prefixes.begin(), prefixes.end(), [&name](const std::string& prefix) {
            return name.size() == prefix.size() + 6 && name.starts_with(prefix);
        });
        if (ours)
            remove_if_dead(first.parent_path() / name);
    }
}
} // namespace platform::detail

// ---- The replaced file kept aside on its way to the backup.

namespace platform::detail {

namespace fs = std::filesystem;

namespace {

Status copy_bytes(const fs::path& from, File& to)
{
    Result<File> source = File::open_board_file(from);
    if (!source)
        return source.failure();
    std::vector<std::uint8_t> buffer(1 << 20);
    for (;;) {
        Result<std::size_t> got = source.value().read(buffer);
        if (!got)
            return got.failure();
        if (Status written = to.write(std::span(buffer).first(got.value())); !written)
            return written;
        if (got.value() < buffer.size())
            return {};
    }
}

// Where the system has no hard links: a copy of `original`, with its
// owner, group and bits. The intermediate name only ever holds a complete
// file, since recovery takes what it holds for a generation: the copy is
// written and synced under a private name of the backup's (which the next
// run sweeps away if this one dies meanwhile), and only then renamed.
Status copy_intermediate(const fs::path& original, const struct stat& info, const fs::path& intermediate)
{
    fs::path backup = intermediate;
    backup.replace_extension();
    const fs::path partial = private_name_of(backup);
    int descriptor = sys::open(partial.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0 && errno == EEXIST) {
        // Only the lock's holder makes this name: one that is there is a
        // dead run's.
        remove_if_dead(partial);
        descriptor = sys::open(partial.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    if (descriptor < 0)
        return system_failure(Step::replace, intermediate, errno);
    File copy = File::adopt(descriptor, intermediate);
    Status status = copy_bytes(original, copy);
    if (status)
        status = give_stat(copy, &info);
    if (status)
        status = copy.sync();
    if (status && sys::rename(partial.c_str(), intermediate.c_str()) != 0)
        status = system_failure(Step::replace, intermediate, errno);
    if (!status)
        (void)sys::unlink(partial.c_str());
    return status;
}

} // namespace

Result<bool> keep_as_intermediate(const fs::path& target, const fs::path& intermediate)
{
    Result<fs::path> reached = trusted_link_target(target, Step::replace);
    if (!reached)
        return reached.failure();
    struct stat info {};
    if (sys::stat(reached.value().c_str(), &info) != 0)
        return errno == ENOENT ? Result<bool>(false) : Result<bool>(system_failure(Step::replace, target, errno));
    // A target reached through a symbolic link is copied: a second name of
    // the link's file would make the backup a file with two names, which a
    // restore does not take, and the rename over the target replaces the
    // link, not that file.
    const bool followed = reached.value() != target;
    if (!followed && sys::link(reached.value().c_str(), intermediate.c_str()) == 0)
        return true;
    // Another device cannot be linked to either.
    if (followed || links_unsupported(errno) || errno == EXDEV) {
        if (Status copied = copy_intermediate(reached.value(), info, intermediate); !copied)
            return copied.failure();
        return true;
    }
    return system_failure(Step::replace, intermediate, errno);
}

} // namespace platform::detail
