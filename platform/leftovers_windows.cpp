// Windows only: what runs that died leave behind, found and removed (see
// replacement_steps.h).
#include "platform/replacement_steps.h"
#include "platform/steps_windows.h"

#include <cerrno>
#include <string>
#include <windows.h>

namespace platform::detail {

namespace fs = std::filesystem;

// A leftover of a run that died is removed: a regular, writable file with
// one link that no run holds open. A running update holds its file open
// sharing nothing, so opening it fails with a sharing violation.
namespace {

Failure busy_lock(const fs::path& lock)
{
    Failure busy { Step::create, lock, "another update is running (it holds this file locked)" };
    busy.busy = true;
    return busy;
}

} // namespace

Result<bool> remove_leftover_lock(const fs::path& lock, const fs::path&, const std::function<void()>& before_removal)
{
    DWORD attributes = GetFileAttributesW(lock.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return GetLastError() == ERROR_FILE_NOT_FOUND ? Result<bool>(false)
                                                      : Result<bool>(windows_failure(Step::create, lock, GetLastError()));
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return Failure { Step::create, lock, "a symbolic link is in its place" };
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return Failure { Step::create, lock, "a directory is in its place" };
    HANDLE handle = CreateFileW(lock.c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION)
            return busy_lock(lock);
        if (error == ERROR_FILE_NOT_FOUND)
            return false;
        if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
            return Failure { Step::create, lock, "it exists and is read-only" };
        return windows_failure(Step::create, lock, error);
    }
    BY_HANDLE_FILE_INFORMATION info {};
    Result<bool> removed = true;
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
        removed = Failure { Step::create, lock, "it exists and is read-only" };
    else if (!GetFileInformationByHandle(handle, &info) || info.nNumberOfLinks != 1)
        removed = Failure { Step::create, lock, "it exists and has another link" };
    if (removed) {
        before_removal();
        if (!delete_through(handle))
            removed = windows_failure(Step::create, lock, GetLastError());
    }
    CloseHandle(handle);
    return removed;
}

Status refuse_live_lock(const fs::path& lock)
{
    HANDLE handle = CreateFileW(lock.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
        nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return {};
    }
    return GetLastError() == ERROR_SHARING_VIOLATION ? Status(busy_lock(lock)) : Status();
}

void remove_dead_temporaries(std::span<const fs::path> bases)
{
    for (const fs::path& base : bases) {
        if (base.empty())
            continue;
        fs::path pattern = base;
        pattern += std::wstring(temporary_infix.begin(), temporary_infix.end()) + L"??????";
        WIN32_FIND_DATAW found {};
        HANDLE search = FindFirstFileW(pattern.c_str(), &found);
        if (search == INVALID_HANDLE_VALUE)
            continue;
        do {
            if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
                continue;
            const fs::path path = base.parent_path() / found.cFileName;
            // A live run holds its temporary open sharing nothing: this open
            // then fails, and the file stays.
            HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_EXISTING,
                FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
            if (handle == INVALID_HANDLE_VALUE)
                continue;
            delete_through(handle);
            CloseHandle(handle);
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
}

// A lock's owner and state cannot be read without opening it, which a dry
// run does not do: only a live run's lock (refuse_live_lock) is told.
Status refuse_unremovable_lock(const fs::path&, const fs::path&)
{
    return {};
}

} // namespace platform::detail
