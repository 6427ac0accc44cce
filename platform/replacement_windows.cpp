// Windows only: every step of a replacement (see replacement_steps.h), in
// the sections that replacement_posix.cpp mirrors: the steps of the
// sequence itself, what runs that died leave behind, and the replaced file
// kept aside. A temporary file is held open sharing nothing but deletion,
// which is also its lock, and it is renamed and removed through that
// handle, so a name that now belongs to another file is never acted on.
#include "platform/replacement.h"
#include "platform/replacement_steps.h"
#include "platform/system_calls_windows.h"

#include <cerrno>
#include <csignal>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>
#include <windows.h>

// What the sections share.
namespace platform::detail {

// A failure with the errno text where Windows has a like error, else the
// Windows error's number.
Failure windows_failure(Step step, const std::filesystem::path& file, DWORD error);

// Marks the file open as `handle` for deletion when its last handle closes.
bool delete_through(HANDLE handle);

} // namespace platform::detail

// ---- The steps of the sequence.

namespace platform {

namespace fs = std::filesystem;

using detail::delete_through;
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
    return sys::create_file(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_DELETE,
        CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
}


bool identity_names(const wchar_t* name, HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION open_file {};
    BY_HANDLE_FILE_INFORMATION named {};
    if (name[0] == L'\0' || !sys::file_information(handle, &open_file))
        return false;
    HANDLE probe = sys::create_file(name, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
    if (probe == INVALID_HANDLE_VALUE)
        return false;
    bool same = sys::file_information(probe, &named) && named.dwVolumeSerialNumber == open_file.dwVolumeSerialNumber
        && named.nFileIndexHigh == open_file.nFileIndexHigh && named.nFileIndexLow == open_file.nFileIndexLow;
    sys::close_handle(probe);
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
        if (sys::set_file_information(handle, FileRenameInfo, info, static_cast<DWORD>(storage.size())))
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

bool delete_through(HANDLE handle)
{
    FILE_DISPOSITION_INFO remove { TRUE };
    return sys::set_file_information(handle, FileDispositionInfo, &remove, sizeof remove);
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
        sys::close_handle(handle);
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
        if (sys::move_file(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return {};
        DWORD error = GetLastError();
        if (tries == 20 || (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION))
            return windows_failure(Step::replace, to, error);
        Sleep(50);
    }
}

Status remove_name(const fs::path& name)
{
    if (sys::delete_file(name.c_str()))
        return {};
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return {};
    return windows_failure(Step::replace, name, error);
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

void let_go_of_installed(File& file)
{
    // The new file is no longer the lock here: the lock's name went with
    // the rename over the target.
    (void)file.close();
}

Status remove_if_names(const File& file, const fs::path& name)
{
    if (file.descriptor() < 0)
        return {};
    HANDLE handle = handle_of(file.descriptor());
    if (handle != INVALID_HANDLE_VALUE && identity_names(name.c_str(), handle) && !delete_through(handle))
        return windows_failure(Step::remove, name, GetLastError());
    return {};
}

// Windows has no directory to sync: renames by name are written through.
Status sync_directory_of(const fs::path&) { return {}; }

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

void write_in_handler(const char* text, std::size_t size)
{
    (void)::_write(2, text, static_cast<unsigned>(size));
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
    if (sys::stat(target.c_str(), &info) != 0)
        return errno == ENOENT ? Status() : system_failure(Step::replace, target, errno);
    if ((info.st_mode & _S_IFMT) != _S_IFREG)
        return Failure { Step::replace, target, (info.st_mode & _S_IFMT) == _S_IFDIR ? "a directory is in its place"
                                                                                    : "not a regular file" };
    if (sys::access(target.c_str(), 2) != 0)
        return Failure { Step::replace, target, "read-only file" };
    return {};
}

} // namespace platform

// ---- What runs that died leave behind, found and removed.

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
    DWORD attributes = sys::file_attributes(lock.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return GetLastError() == ERROR_FILE_NOT_FOUND
            ? Result<bool>(false)
            : Result<bool>(windows_failure(Step::create, lock, GetLastError()));
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return Failure { Step::create, lock, "a symbolic link is in its place" };
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return Failure { Step::create, lock, "a directory is in its place" };
    HANDLE handle = sys::create_file(lock.c_str(), GENERIC_READ | DELETE, 0,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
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
    else if (!sys::file_information(handle, &info) || info.nNumberOfLinks != 1)
        removed = Failure { Step::create, lock, "it exists and has another link" };
    if (removed) {
        before_removal();
        if (!delete_through(handle))
            removed = windows_failure(Step::create, lock, GetLastError());
    }
    sys::close_handle(handle);
    return removed;
}

Status refuse_live_lock(const fs::path& lock)
{
    HANDLE handle = sys::create_file(lock.c_str(), GENERIC_READ, 0, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
    if (handle != INVALID_HANDLE_VALUE) {
        sys::close_handle(handle);
        return {};
    }
    return GetLastError() == ERROR_SHARING_VIOLATION ? Status(busy_lock(lock)) : Status();
}

namespace {

// Removes `path` where no run holds it: a live run holds its temporary
// open sharing nothing, so this open then fails and the file stays.
void remove_if_dead(const fs::path& path)
{
    HANDLE handle = sys::create_file(path.c_str(), GENERIC_READ | DELETE, 0,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
    if (handle == INVALID_HANDLE_VALUE)
        return;
    delete_through(handle);
    sys::close_handle(handle);
}

} // namespace

void remove_dead_private_names(std::span<const fs::path> names)
{
    for (const fs::path& name : names) {
        const DWORD attributes = sys::file_attributes(name.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES
            && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0)
            remove_if_dead(name);
    }
}

void remove_dead_temporaries(std::span<const fs::path> bases)
{
    for (const fs::path& base : bases) {
        if (base.empty())
            continue;
        fs::path pattern = base;
        pattern += std::wstring(older_temporary_infix.begin(), older_temporary_infix.end()) + L"??????";
        WIN32_FIND_DATAW found {};
        HANDLE search = sys::find_first(pattern.c_str(), &found);
        if (search == INVALID_HANDLE_VALUE)
            continue;
        do {
            if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
                continue;
            remove_if_dead(base.parent_path() / found.cFileName);
        } while (sys::find_next(search, &found));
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

// ---- The replaced file kept aside on its way to the backup.

namespace platform::detail {

namespace fs = std::filesystem;

// A further name of the target's file where the file system has hard
// links, else a copy.
Result<bool> keep_as_intermediate(const fs::path& target, const fs::path& intermediate)
{
    if (sys::file_attributes(target.c_str()) == INVALID_FILE_ATTRIBUTES)
        return GetLastError() == ERROR_FILE_NOT_FOUND
            ? Result<bool>(false)
            : Result<bool>(windows_failure(Step::replace, target, GetLastError()));
    // A file held open without sharing its deletion cannot be replaced, nor
    // its second name removed again: that is found before the name is made.
    HANDLE probe = sys::create_file(target.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
    if (probe == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION)
        return Failure { Step::replace, target, "another program holds it open without sharing deletion" };
    if (probe != INVALID_HANDLE_VALUE)
        sys::close_handle(probe);
    if (sys::create_hard_link(intermediate.c_str(), target.c_str()))
        return true;
    // The intermediate name only ever holds a complete file, since recovery
    // takes what it holds for a generation: the copy is made and flushed
    // under a private name of the backup's (which the next run sweeps away
    // if this one dies meanwhile), and only then renamed.
    fs::path backup = intermediate;
    backup.replace_extension();
    const fs::path partial = private_name_of(backup);
    // Only the lock's holder makes this name: one that is there is a dead
    // run's.
    remove_if_dead(partial);
    if (!sys::copy_file(target.c_str(), partial.c_str(), TRUE))
        return windows_failure(Step::replace, intermediate, GetLastError());
    HANDLE copy = sys::create_file(partial.c_str(), GENERIC_WRITE, 0, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
    const bool flushed = copy != INVALID_HANDLE_VALUE && sys::flush(copy);
    DWORD error = flushed ? ERROR_SUCCESS : GetLastError();
    if (copy != INVALID_HANDLE_VALUE)
        sys::close_handle(copy);
    if (flushed && !sys::move_file(partial.c_str(), intermediate.c_str(), MOVEFILE_WRITE_THROUGH))
        error = GetLastError();
    if (error != ERROR_SUCCESS) {
        sys::delete_file(partial.c_str());
        return windows_failure(Step::replace, intermediate, error);
    }
    return true;
}

} // namespace platform::detail
