#include "platform/replacement.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <io.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <windows.h>

namespace platform {

namespace fs = std::filesystem;

namespace {

// Temporary files that Ctrl-C or Ctrl-Break must take away. The handles
// share deletion, so the names can be removed while they are open.
struct Pending {
    volatile std::sig_atomic_t used = 0;
    std::array<wchar_t, 4096> name {};
};

std::array<Pending, 4> pending;
constexpr std::array<int, 3> cleanup_signals { SIGINT, SIGTERM, SIGBREAK };

extern "C" void remove_pending_and_raise(int signal_number)
{
    for (Pending& entry : pending) {
        if (entry.used != 0)
            DeleteFileW(entry.name.data());
    }
    (void)std::signal(signal_number, SIG_DFL);
    (void)std::raise(signal_number);
}

int remember_pending(const fs::path& name)
{
    const std::wstring& text = name.native();
    for (std::size_t slot = 0; slot < pending.size(); ++slot) {
        Pending& entry = pending[slot];
        if (entry.used != 0)
            continue;
        if (text.size() >= entry.name.size())
            return -1;
        std::copy(text.begin(), text.end(), entry.name.begin());
        entry.name[text.size()] = L'\0';
        entry.used = 1;
        static bool installed = false;
        if (!installed) {
            installed = true;
            for (int signal_number : cleanup_signals)
                std::signal(signal_number, remove_pending_and_raise);
        }
        return static_cast<int>(slot);
    }
    return -1;
}

void forget_pending(int slot)
{
    if (slot >= 0)
        pending[static_cast<std::size_t>(slot)].used = 0;
}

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

// A new file that this run alone may read or write; others may only
// delete or rename it, so that it can be renamed while open.
HANDLE create_exclusive(const fs::path& name)
{
    return CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
        FILE_ATTRIBUTE_NORMAL, nullptr);
}

int descriptor_of(HANDLE handle)
{
    int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
    if (descriptor < 0)
        CloseHandle(handle);
    return descriptor;
}

std::wstring random_suffix()
{
    static std::mt19937 generator { std::random_device {}() };
    return L"." + std::to_wstring(generator() % 1000000u);
}

// A leftover of a run that died is removed: a regular, writable file with
// one link that no run holds open. A running update holds its file open
// sharing nothing, so opening it fails with a sharing violation.
Status remove_leftover(const fs::path& temporary)
{
    DWORD attributes = GetFileAttributesW(temporary.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return GetLastError() == ERROR_FILE_NOT_FOUND ? Status() : windows_failure(Step::create, temporary, GetLastError());
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return Failure { Step::create, temporary, "a symbolic link is in its place" };
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return Failure { Step::create, temporary, "a directory is in its place" };
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
        return Failure { Step::create, temporary, "it exists and is read-only" };
    HANDLE handle = CreateFileW(temporary.c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION)
            return Failure { Step::create, temporary, "another update is running (it holds this file locked)" };
        return windows_failure(Step::create, temporary, error);
    }
    BY_HANDLE_FILE_INFORMATION info {};
    FILE_DISPOSITION_INFO remove { TRUE };
    Status status;
    if (!GetFileInformationByHandle(handle, &info) || info.nNumberOfLinks != 1)
        status = Failure { Step::create, temporary, "it exists and has another link" };
    else if (!SetFileInformationByHandle(handle, FileDispositionInfo, &remove, sizeof remove))
        status = windows_failure(Step::create, temporary, GetLastError());
    CloseHandle(handle);
    return status;
}

// Renames `from` over `to`. A program that holds `to` open for a moment
// without sharing its deletion (a virus scanner, an indexer) makes the
// rename fail; it is tried again for a second before that counts.
bool move_over(const fs::path& from, const fs::path& to)
{
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        DWORD error = GetLastError();
        if (attempt == 20 || (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION))
            return false;
        Sleep(50);
        SetLastError(error);
    }
}

} // namespace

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

Result<Replacement> Replacement::begin(const fs::path& target)
{
    if (Status allowed = may_replace(target); !allowed)
        return allowed.failure();
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path name = target;
        name += random_suffix();
        HANDLE handle = create_exclusive(name);
        if (handle == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS)
                continue;
            return windows_failure(Step::create, target, GetLastError());
        }
        int descriptor = descriptor_of(handle);
        if (descriptor < 0) {
            DeleteFileW(name.c_str());
            return system_failure(Step::create, target, EMFILE);
        }
        int slot = remember_pending(name);
        if (slot < 0) {
            ::_close(descriptor);
            DeleteFileW(name.c_str());
            return system_failure(Step::create, target, ENAMETOOLONG);
        }
        return Replacement(target, name, File::adopt(descriptor, target), slot);
    }
    return system_failure(Step::create, target, EEXIST);
}

Result<Replacement> Replacement::begin_locked(const fs::path& target, const fs::path& temporary)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        HANDLE handle = create_exclusive(temporary);
        if (handle != INVALID_HANDLE_VALUE) {
            int descriptor = descriptor_of(handle);
            if (descriptor < 0) {
                DeleteFileW(temporary.c_str());
                return system_failure(Step::create, temporary, EMFILE);
            }
            int slot = remember_pending(temporary);
            File file = File::adopt(descriptor, temporary);
            if (slot < 0) {
                (void)file.close();
                DeleteFileW(temporary.c_str());
                return system_failure(Step::create, temporary, ENAMETOOLONG);
            }
            return Replacement(target, temporary, std::move(file), slot);
        }
        DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            return windows_failure(Step::create, temporary, error);
        if (Status removed = remove_leftover(temporary); !removed)
            return removed.failure();
    }
    return Failure { Step::create, temporary, "another run keeps creating it" };
}

Status Replacement::commit(const std::function<Status()>& last_check)
{
    if (Status allowed = may_replace(target_); !allowed)
        return allowed;
    if (Status synced = file_.sync(); !synced)
        return synced;
    if (last_check) {
        if (Status checked = last_check(); !checked)
            return checked;
    }
    // The handle shares deletion, so the file is renamed while it is still
    // held: no other run can take the name in between.
    if (!move_over(temporary_, target_))
        return windows_failure(Step::replace, target_, GetLastError());
    forget_pending(std::exchange(slot_, -1));
    done_ = true;
    (void)file_.close();
    return {};
}

void Replacement::discard()
{
    if (done_)
        return;
    done_ = true;
    (void)file_.close();
    DeleteFileW(temporary_.c_str());
    forget_pending(std::exchange(slot_, -1));
}

} // namespace platform
