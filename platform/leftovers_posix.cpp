// POSIX only: what runs that died leave behind, found and removed (see
// replacement_steps.h).
#include "platform/locks_posix.h"
#include "platform/replacement_steps.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::detail {

namespace fs = std::filesystem;

namespace {

Failure refusal(const fs::path& lock, std::string reason)
{
    return Failure { Step::create, lock, std::move(reason) };
}

Failure running(const fs::path& lock, const LockTest& test)
{
    // The process id is missing when flock showed a holder but no record lock could be read.
    Failure busy = refusal(lock, test.process ? "another update is running (process " + std::to_string(*test.process)
                + " holds this file locked)"
                                             : std::string("another update is running (it holds this file locked)"));
    busy.busy = true;
    return busy;
}

bool same_file(const struct stat& a, const struct stat& b)
{
    // An inode number is unique only within its device, so both must match.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whose leftovers this run may remove: its own user's, and as root those
// of the directory's owner, which root's runs give their files.
bool may_remove_files_of(uid_t owner, const fs::path& name)
{
    if (owner == ::geteuid())
        return true;
    struct stat dir {};
    const fs::path parent = name.parent_path().empty() ? fs::path(".") : name.parent_path();
    return ::geteuid() == 0 && ::stat(parent.c_str(), &dir) == 0 && dir.st_uid == owner;
}

// Another name of `target`'s own file: a lock that a run which died after
// its rename left.
bool is_name_of(const struct stat& named, const fs::path& target)
{
    struct stat target_info {};
    return ::lstat(target.c_str(), &target_info) == 0 && same_file(named, target_info);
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

// Fills `named` by lstat, then opens, tests and takes the lock. The returned File keeps the flock
// until it is closed, so the caller decides how long other runs stay out; an empty optional means
// there is nothing to remove.
Result<std::optional<File>> hold_dead_lock(const fs::path& lock, struct stat& named)
{
    if (::lstat(lock.c_str(), &named) != 0)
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
    // Asked after the lock test, so that another user's running update is reported as busy and not
    // as a foreign file.
    if (Status removable = removable_here(lock, named); !removable)
        return removable.failure();
    return held;
}

} // namespace

Result<bool> remove_leftover_lock(const fs::path& lock, const fs::path& target,
    const std::function<void()>& before_removal)
{
    struct stat named {};
    {
        // A first look, which ends the call before before_removal runs when there is no dead lock.
        // The end of this scope closes the file and drops the flock.
        Result<std::optional<File>> dead = hold_dead_lock(lock, named);
        if (!dead || !dead.value())
            return dead ? Result<bool>(false) : Result<bool>(dead.failure());
    }
    // Let go of during the sweep, which must find the dead run's private
    // name (a second name of the lock's file) held by nobody.
    before_removal();
    // Taken afresh, since another run may have taken or removed the lock during the sweep. This
    // also refills `named`: a lock whose private name was just swept drops from two links to one
    // and passes the next test.
    Result<std::optional<File>> dead = hold_dead_lock(lock, named);
    if (!dead || !dead.value())
        return dead ? Result<bool>(false) : Result<bool>(dead.failure());
    // A run that died between its rename over the target and the removal of its lock leaves two
    // links, lock and target, and that is accepted. More than one link without the target among
    // them is refused.
    if (named.st_nlink != 1 && !is_name_of(named, target))
        return refusal(lock, "it exists and has another link");
    // The name is compared with the held file once more, so that a lock another run put there
    // meanwhile stays. A name already gone counts as removed.
    if (names_descriptor(lock.c_str(), dead.value()->descriptor()) && ::unlink(lock.c_str()) != 0 && errno != ENOENT)
        return system_failure(Step::create, lock, errno);
    return true;
}

// Judges by lstat alone: it opens, locks and removes nothing, and a missing lock is no failure.
Status refuse_unremovable_lock(const fs::path& lock, const fs::path& target)
{
    struct stat named {};
    if (::lstat(lock.c_str(), &named) != 0)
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
    const fs::path dir = lock.parent_path().empty() ? fs::path(".") : lock.parent_path();
    if (::access(dir.c_str(), W_OK | X_OK) != 0)
        return lock_not_created(lock, errno);
    struct stat named {};
    // Success here says only that no live run was found; refuse_unremovable_lock judges links,
    // directories and special files.
    if (::lstat(lock.c_str(), &named) != 0 || !S_ISREG(named.st_mode))
        return {};
    std::optional<File> held = open_as_seen(lock, named);
    if (!held)
        return {};
    // When nobody holds the lock this takes it, but only until `held` is closed on return; the
    // file stays.
    LockTest test = take_if_unheld(held->descriptor());
    if (test.holder == Holder::live)
        return running(lock, test);
    return {};
}

// Searches the first base's directory for the temporaries of all bases, so they must share it.
// Failures are passed over in silence: a file that cannot be judged or removed stays.
void remove_dead_temporaries(std::span<const fs::path> bases)
{
    if (bases.empty())
        return;
    const fs::path& first = bases.front();
    const fs::path dir = first.parent_path().empty() ? fs::path(".") : first.parent_path();
    std::vector<std::string> prefixes;
    for (const fs::path& base : bases) {
        if (!base.empty())
            prefixes.push_back(base.filename().string() + std::string(temporary_infix));
    }
    std::error_code error;
    for (fs::directory_iterator entries(dir, error); !error && entries != fs::directory_iterator();
         entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        const bool ours = std::any_of(prefixes.begin(), prefixes.end(), [&name](const std::string& prefix) {
            // Exactly six characters must follow the prefix: with a prefix of 15, only names of 21
            // match.
            return name.size() == prefix.size() + 6 && name.starts_with(prefix);
        });
        if (!ours)
            continue;
        const fs::path path = first.parent_path() / name;
        struct stat named {};
        if (::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode) || !may_remove_files_of(named.st_uid, path))
            continue;
        std::optional<File> held = open_as_seen(path, named);
        // Only Holder::none, meaning that this run now has the flock, permits removal; where locks
        // cannot tell, the file stays. The name is checked after the lock is held, as it may have
        // passed to another file.
        if (held && take_if_unheld(held->descriptor()).holder == Holder::none
            && names_descriptor(path.c_str(), held->descriptor()))
            (void)::unlink(path.c_str());
    }
}
} // namespace platform::detail
