// Windows only: the file calls of the platform layer through the seam of
// system_calls.h, as system_calls_posix.h has them for POSIX. Each asks
// the hooks first and, where they give an error (a GetLastError code),
// fails with it, the call not made: the Windows calls with that code as
// their last error, the C library's with the errno of the like error.
#pragma once

#include "platform/system_calls.h"

#include <cerrno>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

namespace platform::sys {

using system_calls::Call;
using system_calls::Facts;

// The errno of the C library's calls for a Windows error.
inline int errno_for(DWORD error)
{
    // Codes outside the cases below all become EIO, so a test that needs a particular errno from a
    // C library call has to refuse it with one of the codes listed here.
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    default:
        return EIO;
    }
}

// A Windows call: `failed` is what it returns when it fails.
template <typename Result, typename Made>
Result through_windows(const Facts& facts, Result failed, const Made& made)
{
    // A refused call returns before `made` is reached, so the `after` hook hears only of calls
    // that really went to the system.
    if (const int error = system_calls::refusal(facts); error != 0) {
        // The caller reads the reason with GetLastError, just as after a real failure, so the
        // hook's code has to be in place before `failed` is returned.
        SetLastError(static_cast<DWORD>(error));
        return failed;
    }
    const Result result = made();
    // Saved at once, because the `after` hook may itself make Windows calls that overwrite the
    // thread's last error; it is put back below, so the caller sees the error of its own call.
    const DWORD error = GetLastError();
    // The hook gets only success or failure, not the value: a handle from create_file is told as
    // 1, INVALID_HANDLE_VALUE as -1. Comparing with `failed` rather than with TRUE also counts
    // every nonzero BOOL as success.
    system_calls::made(facts, result == failed ? -1 : 1);
    SetLastError(error);
    return result;
}

// A C library call, which fails with -1 (or an errno_t) and errno.
template <typename Made>
auto through_library(const Facts& facts, const Made& made) -> decltype(made())
{
    if (const int error = system_calls::refusal(facts); error != 0) {
        // The hook speaks in Windows codes for both kinds of call, while callers of the C library
        // look at errno: a refusal with ERROR_DISK_FULL reaches them as ENOSPC.
        errno = errno_for(static_cast<DWORD>(error));
        return -1;
    }
    const auto result = made();
    const int error = errno;
    // Unlike through_windows, this passes the result on as it is, so the hook sees how many bytes
    // a read or write moved, or the position a seek reached. errno is kept across the hook for the
    // caller's sake.
    system_calls::made(facts, static_cast<std::int64_t>(result));
    errno = error;
    return result;
}

inline HANDLE create_file(const wchar_t* name, DWORD access, DWORD share, DWORD disposition, DWORD flags)
{
    // Of the arguments, the hooks see the disposition as `flags` and the access rights as `mode`;
    // the share mode and the attribute flags are not told.
    return through_windows({ .call = Call::open, .name = name, .flags = disposition, .mode = access },
        INVALID_HANDLE_VALUE,
        [&] { return CreateFileW(name, access, share, nullptr, disposition, flags, nullptr); });
}

inline BOOL close_handle(HANDLE handle)
{
    return through_windows({ .call = Call::close, .descriptor = reinterpret_cast<std::intptr_t>(handle) }, FALSE,
        [&] { return CloseHandle(handle); });
}

inline BOOL flush(HANDLE handle)
{
    return through_windows({ .call = Call::sync, .descriptor = reinterpret_cast<std::intptr_t>(handle) }, FALSE,
        [&] { return FlushFileBuffers(handle); });
}

inline BOOL move_file(const wchar_t* from, const wchar_t* to, DWORD flags)
{
    return through_windows({ .call = Call::rename, .name = from, .second_name = to, .flags = flags }, FALSE,
        [&] { return MoveFileExW(from, to, flags); });
}

// A rename (FileRenameInfo) or a deletion (FileDispositionInfo) through
// an open handle.
inline BOOL set_file_information(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS kind, void* information, DWORD size)
{
    // Any kind other than FileRenameInfo is told as an unlink, so a further kind needs its own
    // case here. The facts carry the handle alone: a rename's new name stays inside `information`,
    // and a hook can't match on it.
    const Call call = kind == FileRenameInfo ? Call::rename : Call::unlink;
    return through_windows({ .call = call, .descriptor = reinterpret_cast<std::intptr_t>(handle) }, FALSE,
        [&] { return SetFileInformationByHandle(handle, kind, information, size); });
}

inline BOOL delete_file(const wchar_t* name)
{
    return through_windows({ .call = Call::unlink, .name = name }, FALSE, [&] { return DeleteFileW(name); });
}

inline BOOL create_hard_link(const wchar_t* link, const wchar_t* existing)
{
    // The parameters follow CreateHardLinkW, new name first, but the facts follow the rename
    // order, existing name first. Swapping either pair would mislead a hook or link the wrong way
    // round.
    return through_windows({ .call = Call::link, .name = existing, .second_name = link }, FALSE,
        [&] { return CreateHardLinkW(link, existing, nullptr); });
}

inline BOOL copy_file(const wchar_t* from, const wchar_t* to, BOOL fail_if_there)
{
    return through_windows({ .call = Call::copy, .name = from, .second_name = to }, FALSE,
        [&] { return CopyFileW(from, to, fail_if_there); });
}

inline DWORD file_attributes(const wchar_t* name)
{
    // A missing file fails here too, with ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND as the last
    // error, so a caller that asks whether a name exists has to look at that code to tell absence
    // from trouble.
    return through_windows({ .call = Call::status, .name = name }, INVALID_FILE_ATTRIBUTES,
        [&] { return GetFileAttributesW(name); });
}

inline BOOL file_information(HANDLE handle, BY_HANDLE_FILE_INFORMATION* information)
{
    return through_windows({ .call = Call::status, .descriptor = reinterpret_cast<std::intptr_t>(handle) }, FALSE,
        [&] { return GetFileInformationByHandle(handle, information); });
}

inline HANDLE find_first(const wchar_t* pattern, WIN32_FIND_DATAW* found)
{
    // The pattern, wildcards included, is what the hook sees as the name. A search handle is ended
    // with FindClose, not with close_handle.
    return through_windows({ .call = Call::read_directory, .name = pattern }, INVALID_HANDLE_VALUE,
        [&] { return FindFirstFileW(pattern, found); });
}

inline BOOL find_next(HANDLE search, WIN32_FIND_DATAW* found)
{
    // The end of the listing is FALSE as well, with ERROR_NO_MORE_FILES as the last error, and the
    // hook is told -1 for it; the restored last error lets the caller tell the end from a failure.
    return through_windows({ .call = Call::read_directory, .descriptor = reinterpret_cast<std::intptr_t>(search) },
        FALSE, [&] { return FindNextFileW(search, found); });
}

inline BOOL make_directory(const wchar_t* name)
{
    return through_windows({ .call = Call::make_directory, .name = name }, FALSE,
        [&] { return CreateDirectoryW(name, nullptr); });
}

inline BOOL remove_directory(const wchar_t* name)
{
    return through_windows({ .call = Call::remove_directory, .name = name }, FALSE,
        [&] { return RemoveDirectoryW(name); });
}

inline int read(int descriptor, void* data, unsigned size)
{
    return through_library({ .call = Call::read, .descriptor = descriptor },
        [&] { return ::_read(descriptor, data, size); });
}

inline int write(int descriptor, const void* data, unsigned size)
{
    // The span covers all the bytes asked for; the result told afterwards may be smaller when only
    // part of them was written.
    return through_library({ .call = Call::write,
                               .descriptor = descriptor,
                               .data = { static_cast<const std::uint8_t*>(data), size } },
        [&] { return ::_write(descriptor, data, size); });
}

inline __int64 lseek(int descriptor, __int64 offset, int whence)
{
    return through_library({ .call = Call::seek, .descriptor = descriptor, .offset = offset,
                               .flags = static_cast<unsigned>(whence) },
        [&] { return ::_lseeki64(descriptor, offset, whence); });
}

inline int commit(int descriptor)
{
    return through_library({ .call = Call::sync, .descriptor = descriptor }, [&] { return ::_commit(descriptor); });
}

inline int change_size(int descriptor, __int64 size)
{
    // _chsize_s returns an error number rather than -1, and sets errno to it as well. Turning that
    // into -1 gives callers and hooks the one failure value they know from the other calls, with
    // the reason still in errno.
    return through_library({ .call = Call::truncate, .descriptor = descriptor, .offset = size },
        [&] { return ::_chsize_s(descriptor, size) == 0 ? 0 : -1; });
}

inline int close(int descriptor)
{
    return through_library({ .call = Call::close, .descriptor = descriptor }, [&] { return ::_close(descriptor); });
}

inline int stat(const wchar_t* name, struct _stat64* info)
{
    return through_library({ .call = Call::status, .name = name }, [&] { return ::_wstat64(name, info); });
}

inline int access(const wchar_t* name, int mode)
{
    return through_library({ .call = Call::access, .name = name, .mode = static_cast<unsigned>(mode) },
        [&] { return ::_waccess(name, mode); });
}

} // namespace platform::sys
