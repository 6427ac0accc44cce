// POSIX only: what runs that died leave behind, found and removed (see
// replacement_steps.h).
#include "platform/locks_posix.h"
#include "platform/replacement_steps.h"

#include <cerrno>
#include <string>
#include <utility>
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
    if (test.process)
        return refusal(lock, "another update is running (process " + std::to_string(*test.process)
                + " holds this file locked)");
    return refusal(lock, "another update is running (it holds this file locked)");
}

} // namespace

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
} // namespace platform::detail
