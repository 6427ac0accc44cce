// Windows only: the steps of a replacement (see replacement_steps.h). A
// temporary file is held open sharing nothing but deletion, which is also
// its lock, and it is renamed and removed through that handle, so a name
// that now belongs to another file is never acted on.
#include "platform/replacement.h"
#include "platform/replacement_steps.h"
#include "platform/steps_windows.h"

#include <cerrno>
#include <csignal>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>
#include <windows.h>

namespace platform {

namespace fs = std::filesystem;

using detail::delete_through;
using detail::random_digits;
using detail::windows_failure;

namespace {

constexpr std::array<int, 3> cleanup_signals { SIGINT, SIGTERM, SIGBREAK };

HANDLE handle_of(int descriptor)
{
    return reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
}

// A new file that this run alone may read or write; others may only
// delete or rename it, so that it can be renamed while open.
HANDLE create_exclusive(const fs::path& name)
{
    return CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
        FILE_ATTRIBUTE_NORMAL, nullptr);
}


bool identity_names(const wchar_t* name, HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION open_file {};
    BY_HANDLE_FILE_INFORMATION named {};
    if (name[0] == L'\0' || !GetFileInformationByHandle(handle, &open_file))
        return false;
    HANDLE probe = CreateFileW(name, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (probe == INVALID_HANDLE_VALUE)
        return false;
    bool same = GetFileInformationByHandle(probe, &named) && named.dwVolumeSerialNumber == open_file.dwVolumeSerialNumber
        && named.nFileIndexHigh == open_file.nFileIndexHigh && named.nFileIndexLow == open_file.nFileIndexLow;
    CloseHandle(probe);
    return same;
}


// Renames the file open as `handle` to `to`. A program that holds `to`
// open for a moment without sharing its deletion (a virus scanner, an
// indexer) makes the rename fail; it is tried again for a second.
bool rename_through(HANDLE handle, const fs::path& to, bool replace)
{
    const std::wstring target = fs::absolute(to).native();
    std::vector<std::uint8_t> storage(sizeof(FILE_RENAME_INFO) + (target.size() + 1) * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
    info->ReplaceIfExists = replace ? TRUE : FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::copy(target.begin(), target.end(), info->FileName);
    info->FileName[target.size()] = L'\0';
    for (int attempt = 0;; ++attempt) {
        if (SetFileInformationByHandle(handle, FileRenameInfo, info, static_cast<DWORD>(storage.size())))
            return true;
        DWORD error = GetLastError();
        if (!replace || attempt == 20 || (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION))
            return false;
        Sleep(50);
        SetLastError(error);
    }
}

} // namespace

namespace detail {

Failure windows_failure(Step step, const fs::path& file, DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return system_failure(step, file, ENOENT);
    case ERROR_ACCESS_DENIED:
        return system_failure(step, file, EACCES);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return system_failure(step, file, EEXIST);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return system_failure(step, file, ENOSPC);
    case ERROR_SHARING_VIOLATION:
        return Failure { step, file, "the file is in use" };
    default:
        return Failure { step, file, "Windows error " + std::to_string(error) };
    }
}

std::wstring random_digits()
{
    static std::mt19937 generator { std::random_device {}() };
    std::wstring digits = std::to_wstring(generator() % 1000000u);
    return std::wstring(6 - digits.size(), L'0') + digits;
}

bool delete_through(HANDLE handle)
{
    FILE_DISPOSITION_INFO remove { TRUE };
    return SetFileInformationByHandle(handle, FileDispositionInfo, &remove, sizeof remove);
}

void hold_signals() { }
void release_signals() { }

Result<std::optional<File>> create_lock(const fs::path& lock, const fs::path&, const fs::path& shown_as)
{
    HANDLE handle = create_exclusive(lock);
    if (handle == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS)
            return std::optional<File>();
        return windows_failure(Step::create, lock, GetLastError());
    }
    int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
    if (descriptor < 0) {
        delete_through(handle);
        CloseHandle(handle);
        return system_failure(Step::create, lock, EMFILE);
    }
    return std::optional<File>(File::adopt(descriptor, shown_as));
}

// The lock's file has no second name: the lock's own name is renamed, as
// the open handle that shares nothing is what keeps other runs out.
Status add_private_name(Temporary&, const fs::path&)
{
    return {};
}

Status rename_name(const fs::path& from, const fs::path& to)
{
    for (int tries = 0;; ++tries) {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return {};
        DWORD error = GetLastError();
        if (tries == 20 || (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION))
            return windows_failure(Step::replace, to, error);
        Sleep(50);
    }
}

void remove_name(const fs::path& name)
{
    (void)DeleteFileW(name.c_str());
}

// No owners, groups or modes to keep: the read-only attribute is the
// read-only rule, and a file that has it is never replaced.
Status give_owner_and_mode(File&, const fs::path&, const FileMode&)
{
    return {};
}

Status give_owner_and_mode_of(File&, const File&)
{
    return {};
}

bool names_file(const fs::path& name, const File& file)
{
    return identity_names(name.c_str(), handle_of(file.descriptor()));
}

Status rename_over(const File& file, const fs::path& from, const fs::path& to)
{
    if (!names_file(from, file))
        return Failure { Step::replace, to, "the temporary file was removed or replaced by another program" };
    if (!rename_through(handle_of(file.descriptor()), to, true)) {
        DWORD error = GetLastError();
        // The file in use is the one replaced, held by another program.
        if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
            return Failure { Step::replace, to, "another program holds it open without sharing deletion" };
        return windows_failure(Step::replace, to, error);
    }
    return {};
}

void remove_if_names(const File& file, const fs::path& name)
{
    remove_in_handler(file.descriptor(), name.c_str());
}

void sync_directory_of(const fs::path&) { }

void remove_in_handler(int descriptor, const NameChar* name)
{
    if (descriptor < 0)
        return;
    HANDLE handle = handle_of(descriptor);
    if (handle != INVALID_HANDLE_VALUE && identity_names(name, handle))
        delete_through(handle);
}

void install_cleanup_handler(void (*handler)(int))
{
    for (int signal_number : cleanup_signals)
        std::signal(signal_number, handler);
}

void end_by_signal(int signal_number)
{
    (void)std::signal(signal_number, SIG_DFL);
    (void)std::raise(signal_number);
}

} // namespace detail

Status may_replace(const fs::path& target)
{
    struct _stat64 info {};
    if (::_wstat64(target.c_str(), &info) != 0)
        return errno == ENOENT ? Status() : system_failure(Step::replace, target, errno);
    if ((info.st_mode & _S_IFMT) != _S_IFREG)
        return Failure { Step::replace, target, (info.st_mode & _S_IFMT) == _S_IFDIR ? "a directory is in its place"
                                                                                    : "not a regular file" };
    if (::_waccess(target.c_str(), 2) != 0)
        return Failure { Step::replace, target, "read-only file" };
    return {};
}

} // namespace platform
