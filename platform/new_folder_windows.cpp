/*
 * Makes, removes and renames folders through Windows calls, reporting the last error as an errno
 * value; permission bits are not copied.
 */
#include "platform/new_folder.h"

#include "platform/system_calls_windows.h"

namespace platform::detail {

namespace fs = std::filesystem;


namespace {

// Must be called straight after the failed call, before another call can change the last error.
Failure windows_failure(Step step, const fs::path& path)
{
    return system_failure(step, path, sys::errno_for(GetLastError()));
}

} // namespace

Status make_directory(const fs::path& path, bool)
{
    if (!sys::make_directory(path.c_str()))
        return windows_failure(Step::create, path);
    return {};
}

Status remove_directory(const fs::path& path)
{
    // A missing folder, or a missing parent, counts as removed.
    if (!sys::remove_directory(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND
        && GetLastError() != ERROR_PATH_NOT_FOUND)
        return windows_failure(Step::remove, path);
    return {};
}

Status rename_directory(const fs::path& from, const fs::path& to)
{
    if (!sys::move_file(from.c_str(), to.c_str(), 0))
        return windows_failure(Step::create, to);
    return {};
}

// Folders take their access from the directory they are made in.
Status give_bits_of_directory(const fs::path&, const fs::path&)
{
    return {};
}

} // namespace platform::detail
