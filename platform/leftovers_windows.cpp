// Windows only: what runs that died leave behind, found and removed, and
// the backup generation of a replaced file (see replacement_steps.h).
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
Status remove_leftover_lock(const fs::path& lock)
{
    DWORD attributes = GetFileAttributesW(lock.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return GetLastError() == ERROR_FILE_NOT_FOUND ? Status() : windows_failure(Step::create, lock, GetLastError());
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return Failure { Step::create, lock, "a symbolic link is in its place" };
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return Failure { Step::create, lock, "a directory is in its place" };
    HANDLE handle = CreateFileW(lock.c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION)
            return Failure { Step::create, lock, "another update is running (it holds this file locked)" };
        if (error == ERROR_FILE_NOT_FOUND)
            return {};
        if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
            return Failure { Step::create, lock, "it exists and is read-only" };
        return windows_failure(Step::create, lock, error);
    }
    BY_HANDLE_FILE_INFORMATION info {};
    Status status;
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
        status = Failure { Step::create, lock, "it exists and is read-only" };
    else if (!GetFileInformationByHandle(handle, &info) || info.nNumberOfLinks != 1)
        status = Failure { Step::create, lock, "it exists and has another link" };
    else if (!delete_through(handle))
        status = windows_failure(Step::create, lock, GetLastError());
    CloseHandle(handle);
    return status;
}

void remove_dead_temporaries(const fs::path& base)
{
    fs::path pattern = base;
    pattern += std::wstring(temporary_infix.begin(), temporary_infix.end()) + L"??????";
    WIN32_FIND_DATAW found {};
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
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

// A further name of the target's file where the file system has hard
// links, else a copy, made under a private name and moved over `backup`.
Status keep_backup(const fs::path& target, const fs::path& backup)
{
    if (GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES)
        return GetLastError() == ERROR_FILE_NOT_FOUND ? Status() : windows_failure(Step::replace, backup, GetLastError());
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path name = backup;
        name += std::wstring(temporary_infix.begin(), temporary_infix.end()) + random_digits();
        if (!CreateHardLinkW(name.c_str(), target.c_str(), nullptr)) {
            DWORD error = GetLastError();
            if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
                continue;
            if (!CopyFileW(target.c_str(), name.c_str(), TRUE))
                return windows_failure(Step::replace, backup, GetLastError());
        }
        for (int tries = 0;; ++tries) {
            if (MoveFileExW(name.c_str(), backup.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
                return {};
            DWORD error = GetLastError();
            if (tries == 20 || (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)) {
                DeleteFileW(name.c_str());
                return windows_failure(Step::replace, backup, error);
            }
            Sleep(50);
        }
    }
    return system_failure(Step::replace, backup, EEXIST);
}

} // namespace platform::detail
