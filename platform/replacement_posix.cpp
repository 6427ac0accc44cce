#include "platform/replacement.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace fs = std::filesystem;

namespace {

// Temporary files that a signal must take away. The handler may only use
// what is safe in a signal handler, so the names are kept in fixed storage.
struct Pending {
    volatile std::sig_atomic_t used = 0;
    int descriptor = -1;
    std::array<char, 4096> name {};
};

std::array<Pending, 4> pending;
constexpr std::array<int, 4> cleanup_signals { SIGINT, SIGTERM, SIGHUP, SIGQUIT };

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `name` still refers to the open file `descriptor`.
bool names_open_file(const char* name, int descriptor)
{
    struct stat open_file {};
    struct stat named {};
    return ::fstat(descriptor, &open_file) == 0 && ::lstat(name, &named) == 0 && same_file(open_file, named);
}

extern "C" void remove_pending_and_raise(int signal_number)
{
    for (Pending& entry : pending) {
        if (entry.used != 0 && names_open_file(entry.name.data(), entry.descriptor))
            ::unlink(entry.name.data());
    }
    (void)::signal(signal_number, SIG_DFL);
    (void)::raise(signal_number);
}

void install_cleanup_handlers()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    struct sigaction action {};
    action.sa_handler = remove_pending_and_raise;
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

// Holds the cleanup signals back while names are created, renamed or
// removed, so that the handler always sees the names as they are.
class SignalsHeld {
public:
    SignalsHeld()
    {
        sigset_t held;
        sigemptyset(&held);
        for (int signal_number : cleanup_signals)
            sigaddset(&held, signal_number);
        ::sigprocmask(SIG_BLOCK, &held, &previous_);
    }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
    ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }

private:
    sigset_t previous_ {};
};

int remember_pending(const fs::path& name, int descriptor)
{
    const std::string& text = name.native();
    for (std::size_t slot = 0; slot < pending.size(); ++slot) {
        Pending& entry = pending[slot];
        if (entry.used != 0)
            continue;
        if (text.size() >= entry.name.size())
            return -1;
        std::memcpy(entry.name.data(), text.c_str(), text.size() + 1);
        entry.descriptor = descriptor;
        entry.used = 1;
        install_cleanup_handlers();
        return static_cast<int>(slot);
    }
    return -1;
}

void forget_pending(int slot)
{
    if (slot >= 0)
        pending[static_cast<std::size_t>(slot)].used = 0;
}

// What a new file gets: the bits an ordinary create would give it.
mode_t default_mode()
{
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// The target's owner and group where the system allows it (as root,
// always; otherwise the group where this user belongs to it), and its
// permission bits without set-user-ID, set-group-ID and sticky. File
// systems without owners or modes (FAT mounts) refuse; their files have
// fixed ones, so that is no failure.
Status give_owner_and_mode(int descriptor, const fs::path& target, const fs::path& shown)
{
    struct stat info {};
    mode_t mode = default_mode();
    if (::stat(target.c_str(), &info) == 0) {
        if (::fchown(descriptor, info.st_uid, info.st_gid) != 0)
            (void)::fchown(descriptor, static_cast<uid_t>(-1), info.st_gid);
        mode = info.st_mode & 0777;
    }
    if (::fchmod(descriptor, mode) != 0 && errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP)
        return system_failure(Step::write, shown, errno);
    return {};
}

// Makes the rename durable. The file has been replaced already when this
// runs, so a directory that cannot be synced does not undo that.
void sync_directory_of(const fs::path& path)
{
    fs::path dir = path.parent_path();
    int descriptor = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0) {
        (void)::fsync(descriptor);
        ::close(descriptor);
    }
}

bool lock_unsupported(int error)
{
    return error == ENOLCK || error == EINVAL || error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS;
}

bool links_unsupported(int error)
{
    return error == EPERM || error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS || error == EMLINK;
}

enum class Creation { created, exists, failed };

struct Created {
    Creation outcome = Creation::failed;
    int descriptor = -1;
    Failure failure;
};

Created failed_creation(const fs::path& temporary, int error)
{
    return Created { Creation::failed, -1, system_failure(Step::create, temporary, error) };
}

// Where hard links are missing (FAT and some network file systems), the
// name is created exclusively and locked right after.
Created create_without_link(const fs::path& temporary)
{
    int descriptor = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return errno == EEXIST ? Created { Creation::exists, -1, {} } : failed_creation(temporary, errno);
    (void)::flock(descriptor, LOCK_EX | LOCK_NB);
    return Created { Creation::created, descriptor, {} };
}

// A file under a unique name, locked, then linked to `temporary`: the name
// appears only for a file that is already locked and already this user's.
Created create_locked(const fs::path& temporary)
{
    std::string unique = temporary.native() + ".XXXXXX";
    int descriptor = ::mkostemp(unique.data(), O_CLOEXEC);
    if (descriptor < 0)
        return failed_creation(temporary, errno);
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0 && !lock_unsupported(errno)) {
        int error = errno;
        ::unlink(unique.c_str());
        ::close(descriptor);
        return failed_creation(temporary, error);
    }
    int linked = ::link(unique.c_str(), temporary.c_str());
    int error = errno;
    ::unlink(unique.c_str());
    if (linked == 0)
        return Created { Creation::created, descriptor, {} };
    ::close(descriptor);
    if (error == EEXIST)
        return Created { Creation::exists, -1, {} };
    if (links_unsupported(error))
        return create_without_link(temporary);
    return failed_creation(temporary, error);
}

Failure refusal(const fs::path& temporary, const char* reason)
{
    return Failure { Step::create, temporary, reason };
}

// An existing `temporary` is removed only when it is a leftover of a run
// that died: a regular file of this user, writable by its owner, with one
// link, that no run holds locked; and only while this run holds its lock
// and the name still refers to it. Anything else is left as it is.
Status remove_leftover(const fs::path& temporary)
{
    struct stat named {};
    if (::lstat(temporary.c_str(), &named) != 0)
        return errno == ENOENT ? Status() : system_failure(Step::create, temporary, errno);
    if (S_ISLNK(named.st_mode))
        return refusal(temporary, "a symbolic link is in its place");
    if (S_ISDIR(named.st_mode))
        return refusal(temporary, "a directory is in its place");
    if (!S_ISREG(named.st_mode))
        return refusal(temporary, "a special file is in its place");
    if (named.st_uid != ::geteuid())
        return refusal(temporary, "it exists and belongs to another user");
    if ((named.st_mode & S_IWUSR) == 0)
        return refusal(temporary, "it exists and is read-only");
    if (named.st_nlink != 1)
        return refusal(temporary, "it exists and has another link");

    int descriptor = ::open(temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
        return system_failure(Step::create, temporary, errno);
    File held = File::adopt(descriptor, temporary);
    struct stat opened {};
    if (::fstat(descriptor, &opened) != 0 || !same_file(opened, named) || opened.st_nlink != 1)
        return refusal(temporary, "it changed while it was examined");
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return refusal(temporary, "another update is running (it holds this file locked)");
        return refusal(temporary, "it exists, and this file system cannot lock it to tell whether an update is "
                                  "running");
    }
    if (!names_open_file(temporary.c_str(), descriptor))
        return refusal(temporary, "it changed while it was examined");
    if (::unlink(temporary.c_str()) != 0)
        return system_failure(Step::create, temporary, errno);
    return {};
}

} // namespace

Status may_replace(const fs::path& target)
{
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0)
        return errno == ENOENT ? Status() : system_failure(Step::replace, target, errno);
    if (!S_ISREG(info.st_mode))
        return Failure { Step::replace, target, S_ISDIR(info.st_mode) ? "a directory is in its place"
                                                                       : "not a regular file" };
    if ((info.st_mode & 0222) == 0)
        return Failure { Step::replace, target, "read-only file" };
    if (::access(target.c_str(), W_OK) != 0)
        return system_failure(Step::replace, target, errno);
    return {};
}

Result<Replacement> Replacement::begin(const fs::path& target)
{
    if (Status allowed = may_replace(target); !allowed)
        return allowed.failure();
    SignalsHeld held;
    std::string name = target.native() + ".XXXXXX";
    int descriptor = ::mkostemp(name.data(), O_CLOEXEC);
    if (descriptor < 0)
        return system_failure(Step::create, target, errno);
    int slot = remember_pending(name, descriptor);
    if (slot < 0) {
        ::unlink(name.c_str());
        ::close(descriptor);
        return system_failure(Step::create, target, ENAMETOOLONG);
    }
    return Replacement(target, name, File::adopt(descriptor, target), slot);
}

Result<Replacement> Replacement::begin_locked(const fs::path& target, const fs::path& temporary)
{
    SignalsHeld held;
    for (int attempt = 0; attempt < 3; ++attempt) {
        Created created = create_locked(temporary);
        if (created.outcome == Creation::failed)
            return created.failure;
        if (created.outcome == Creation::created) {
            int slot = remember_pending(temporary, created.descriptor);
            File file = File::adopt(created.descriptor, temporary);
            if (slot < 0) {
                ::unlink(temporary.c_str());
                return system_failure(Step::create, temporary, ENAMETOOLONG);
            }
            return Replacement(target, temporary, std::move(file), slot);
        }
        if (Status removed = remove_leftover(temporary); !removed)
            return removed.failure();
    }
    return refusal(temporary, "another run keeps creating it");
}

Status Replacement::commit(const std::function<Status()>& last_check)
{
    if (Status allowed = may_replace(target_); !allowed)
        return allowed;
    if (Status given = give_owner_and_mode(file_.descriptor(), target_, file_.path()); !given)
        return given;
    if (Status synced = file_.sync(); !synced)
        return synced;
    if (last_check) {
        if (Status checked = last_check(); !checked)
            return checked;
    }
    {
        SignalsHeld held;
        if (!names_open_file(temporary_.c_str(), file_.descriptor()))
            return refusal(temporary_, "the temporary file was replaced by another");
        if (::rename(temporary_.c_str(), target_.c_str()) != 0)
            return system_failure(Step::replace, target_, errno);
        forget_pending(std::exchange(slot_, -1));
        done_ = true;
    }
    sync_directory_of(target_);
    // The content is synced and in place, so closing cannot lose it; for
    // a lock, closing is what releases it.
    (void)file_.close();
    return {};
}

void Replacement::discard()
{
    if (done_)
        return;
    done_ = true;
    SignalsHeld held;
    if (file_.is_open() && names_open_file(temporary_.c_str(), file_.descriptor()))
        ::unlink(temporary_.c_str());
    forget_pending(std::exchange(slot_, -1));
    (void)file_.close();
}

} // namespace platform
