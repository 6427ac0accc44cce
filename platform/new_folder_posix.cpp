/*
 * Makes, removes and renames folders through POSIX calls, and copies permission bits from one
 * folder to another, turning a failed call's errno into a Failure that names the path concerned.
 */
#include "platform/new_folder.h"

#include "platform/system_calls_posix.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::detail {

namespace fs = std::filesystem;


Status make_directory(const fs::path& path, bool owner_only)
{
    if (sys::mkdir(path.c_str(), owner_only ? 0700 : 0777) != 0)
        return system_failure(Step::create, path, errno);
    return {};
}

Status remove_directory(const fs::path& path)
{
    // A folder already gone counts as removed.
    if (sys::rmdir(path.c_str()) != 0 && errno != ENOENT)
        return system_failure(Step::remove, path, errno);
    return {};
}

Status rename_directory(const fs::path& from, const fs::path& to)
{
    if (sys::rename(from.c_str(), to.c_str()) != 0)
        return system_failure(Step::create, to, errno);
    return {};
}

Status give_bits_of_directory(const fs::path& folder, const fs::path& model)
{
    struct stat info {};
    if (sys::stat(model.c_str(), &info) != 0)
        return system_failure(Step::create, model, errno);
    // O_NOFOLLOW refuses a symbolic link in the folder's place, and the descriptor ties the change
    // to the folder opened here.
    const int descriptor = sys::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0)
        return system_failure(Step::create, folder, errno);
    // The mask leaves out set-ID and sticky bits: 02775 gives 0775.
    const int changed = sys::fchmod(descriptor, info.st_mode & 0777);
    // Saved before close, which may overwrite errno.
    const int error = errno;
    sys::close(descriptor);
    if (changed != 0)
        return system_failure(Step::create, folder, error);
    return {};
}

} // namespace platform::detail
