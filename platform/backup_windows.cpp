// Windows only: the backup generation of a replaced file: what stands at
// its name, and the replaced file kept aside (see replacement_steps.h).
#include "platform/replacement_steps.h"
#include "platform/steps_windows.h"

#include <windows.h>

namespace platform::detail {

namespace fs = std::filesystem;

// A further name of the target's file where the file system has hard
// links, else a copy.
Result<bool> keep_as_intermediate(const fs::path& target, const fs::path& intermediate)
{
    if (GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES)
        return GetLastError() == ERROR_FILE_NOT_FOUND ? Result<bool>(false)
                                                      : Result<bool>(windows_failure(Step::replace, target, GetLastError()));
    // A file held open without sharing its deletion cannot be replaced, nor
    // its second name removed again: that is found before the name is made.
    HANDLE probe = CreateFileW(target.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (probe == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION)
        return Failure { Step::replace, target, "another program holds it open without sharing deletion" };
    if (probe != INVALID_HANDLE_VALUE)
        CloseHandle(probe);
    if (CreateHardLinkW(intermediate.c_str(), target.c_str(), nullptr))
        return true;
    // The intermediate name only ever holds a complete file, since recovery
    // takes what it holds for a generation: the copy is made and flushed
    // under a private name of the backup's (which the next run sweeps away
    // if this one dies meanwhile), and only then renamed.
    fs::path partial = intermediate;
    partial.replace_extension();
    partial += std::wstring(temporary_infix.begin(), temporary_infix.end()) + random_digits();
    if (!CopyFileW(target.c_str(), partial.c_str(), TRUE))
        return windows_failure(Step::replace, intermediate, GetLastError());
    HANDLE copy = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
        nullptr);
    const bool flushed = copy != INVALID_HANDLE_VALUE && FlushFileBuffers(copy);
    DWORD error = flushed ? ERROR_SUCCESS : GetLastError();
    if (copy != INVALID_HANDLE_VALUE)
        CloseHandle(copy);
    if (flushed && !MoveFileExW(partial.c_str(), intermediate.c_str(), MOVEFILE_WRITE_THROUGH))
        error = GetLastError();
    if (error != ERROR_SUCCESS) {
        DeleteFileW(partial.c_str());
        return windows_failure(Step::replace, intermediate, error);
    }
    return true;
}

} // namespace platform::detail
