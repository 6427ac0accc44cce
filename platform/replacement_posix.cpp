// POSIX only: the steps of a replacement (see replacement_steps.h). Locks
// are taken twice over: flock, which a checker can take on a file it may
// only read, and a record lock, whose holder's process id a checker can
// learn.
#include "platform/links_posix.h"
#include "platform/replacement.h"
#include "platform/replacement_steps.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr std::array<int, 4> cleanup_signals { SIGINT, SIGTERM, SIGHUP, SIGQUIT };

int held_depth = 0;
sigset_t mask_before_holding;

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool names_descriptor(const char* name, int descriptor)
{
    struct stat open_file {};
    struct stat named {};
    return name[0] != '\0' && ::fstat(descriptor, &open_file) == 0 && ::lstat(name, &named) == 0
        && same_file(open_file, named);
}

bool lock_unsupported(int error)
{
    return error == ENOLCK || error == EINVAL || error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS
        || error == EBADF;
}

bool links_unsupported(int error)
{
    return error == EPERM || error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS || error == EMLINK;
}

// Takes both locks on this run's own file; false when another holds it.
bool lock_own_file(int descriptor)
{
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0 && !lock_unsupported(errno))
        return false;
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    (void)::fcntl(descriptor, F_SETLK, &whole);
    return true;
}

enum class Holder { none, live, cannot_tell };

struct LockTest {
    Holder holder = Holder::none;
    std::optional<pid_t> process;
};

// Whether a live run holds the file open as `descriptor`; when none does,
// this run holds it from now on (until the descriptor is closed), so that
// no run can start to use it while it is removed.
LockTest take_if_unheld(int descriptor)
{
    LockTest test;
    struct flock query {};
    query.l_type = F_WRLCK;
    query.l_whence = SEEK_SET;
    if (::fcntl(descriptor, F_GETLK, &query) == 0 && query.l_type != F_UNLCK) {
        test.holder = Holder::live;
        test.process = query.l_pid;
        return test;
    }
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0)
        test.holder = errno == EWOULDBLOCK ? Holder::live : Holder::cannot_tell;
    return test;
}

Failure refusal(const fs::path& lock, std::string reason)
{
    return Failure { Step::create, lock, std::move(reason) };
}

Failure running(const fs::path& lock, const LockTest& test)
{
    if (test.process)
        return refusal(lock, "another update is running (process " + std::to_string(*test.process)
                + " holds this file locked)");
    return refusal(lock, "another update is running (it holds this file locked)");
}

// The file `name` opened for a look, if it is still the regular file
// `named` that lstat saw; nothing when it changed or went away meanwhile.
std::optional<File> open_as_seen(const fs::path& name, const struct stat& named)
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

// What the bits an ordinary create would give a new file.
mode_t default_mode()
{
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Where hard links are missing (FAT and some network file systems), the
// lock's name is created exclusively and locked right after; it then is
// the name that the commit renames.
Result<bool> create_lock_without_link(detail::Temporary& temporary, const fs::path& lock)
{
    int descriptor = ::open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return errno == EEXIST ? Result<bool>(false) : Result<bool>(system_failure(Step::create, lock, errno));
    File file = File::adopt(descriptor, temporary.file.path());
    (void)lock_own_file(descriptor);
    detail::remove_if_names(temporary.file, temporary.private_name);
    temporary.file = std::move(file);
    temporary.private_name = lock;
    return true;
}

// The owner and group of `info` where the system allows it (as root,
// always; otherwise the group where this user belongs to it), and its
// permission bits without set-user-ID, set-group-ID and sticky; a new
// file's bits without `info`. File systems without owners or modes (FAT
// mounts) refuse; their files have fixed ones, so that is no failure.
Status give_stat(File& file, const struct stat* info)
{
    mode_t mode = default_mode();
    const int descriptor = file.descriptor();
    if (info != nullptr) {
        if (::fchown(descriptor, info->st_uid, info->st_gid) != 0)
            (void)::fchown(descriptor, static_cast<uid_t>(-1), info->st_gid);
        mode = info->st_mode & 0777;
    }
    if (::fchmod(descriptor, mode) != 0 && errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP)
        return system_failure(Step::write, file.path(), errno);
    return {};
}

} // namespace

namespace detail {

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

Result<Temporary> create_private(const fs::path& base)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        std::string name = base.native() + std::string(temporary_infix) + "XXXXXX";
        int descriptor = ::mkostemp(name.data(), O_CLOEXEC);
        if (descriptor < 0)
            return system_failure(Step::create, base, errno);
        File file = File::adopt(descriptor, base);
        // A run that sweeps dead temporaries may hold the new file for a
        // moment, or have removed it just now: then another name is taken.
        if (lock_own_file(descriptor) && names_descriptor(name.c_str(), descriptor))
            return Temporary { std::move(file), name, {} };
    }
    return Failure { Step::create, base, "another run keeps removing this run's new temporary file" };
}

Result<bool> add_lock_name(Temporary& temporary, const fs::path& lock)
{
    if (::link(temporary.private_name.c_str(), lock.c_str()) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    if (links_unsupported(errno))
        return create_lock_without_link(temporary, lock);
    return system_failure(Step::create, lock, errno);
}

Status remove_leftover_lock(const fs::path& lock)
{
    struct stat named {};
    if (::lstat(lock.c_str(), &named) != 0)
        return errno == ENOENT ? Status() : system_failure(Step::create, lock, errno);
    if (S_ISLNK(named.st_mode))
        return refusal(lock, "a symbolic link is in its place");
    if (S_ISDIR(named.st_mode))
        return refusal(lock, "a directory is in its place");
    if (!S_ISREG(named.st_mode))
        return refusal(lock, "a special file is in its place");
    std::optional<File> held = open_as_seen(lock, named);
    if (!held)
        return {};
    LockTest test = take_if_unheld(held->descriptor());
    if (test.holder == Holder::live)
        return running(lock, test);
    if (test.holder == Holder::cannot_tell)
        return refusal(lock, "it exists, and this file system cannot lock it to tell whether an update is running; "
                             "remove it if none is");
    if (named.st_uid != ::geteuid())
        return refusal(lock, "it exists and belongs to another user");
    if ((named.st_mode & S_IWUSR) == 0)
        return refusal(lock, "it exists and is read-only");
    if (named.st_nlink != 1)
        return refusal(lock, "it exists and has another link");
    if (names_descriptor(lock.c_str(), held->descriptor()) && ::unlink(lock.c_str()) != 0 && errno != ENOENT)
        return system_failure(Step::create, lock, errno);
    return {};
}

void remove_dead_temporaries(const fs::path& base)
{
    const std::string prefix = base.filename().string() + std::string(temporary_infix);
    const fs::path dir = base.parent_path().empty() ? fs::path(".") : base.parent_path();
    std::error_code error;
    for (fs::directory_iterator entries(dir, error); !error && entries != fs::directory_iterator();
         entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        if (name.size() != prefix.size() + 6 || !name.starts_with(prefix))
            continue;
        const fs::path path = base.parent_path() / name;
        struct stat named {};
        if (::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode) || named.st_uid != ::geteuid())
            continue;
        std::optional<File> held = open_as_seen(path, named);
        if (held && take_if_unheld(held->descriptor()).holder == Holder::none
            && names_descriptor(path.c_str(), held->descriptor()))
            (void)::unlink(path.c_str());
    }
}

Status give_owner_and_mode(File& file, const fs::path& target)
{
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0)
        return give_stat(file, nullptr);
    return give_stat(file, &info);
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
