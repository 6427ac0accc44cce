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

// Where hard links are missing (FAT and some network file systems), the
// lock's name is created exclusively and locked right after; it then is
// the name that the commit renames.
Result<bool> create_lock_without_link(detail::Temporary& temporary, const fs::path& lock)
{
    int descriptor = ::open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return errno == EEXIST ? Result<bool>(false) : Result<bool>(system_failure(Step::create, lock, errno));
    File file = File::adopt(descriptor, temporary.file.path());
    (void)detail::lock_own_file(descriptor);
    detail::remove_if_names(temporary.file, temporary.private_name);
    temporary.file = std::move(file);
    temporary.private_name = lock;
    return true;
}

} // namespace

namespace detail {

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
    if (detail::links_unsupported(errno))
        return create_lock_without_link(temporary, lock);
    return system_failure(Step::create, lock, errno);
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
