#include "platform/file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <utility>
#include <windows.h>

namespace platform {

namespace fs = std::filesystem;

namespace {

std::int64_t ticks(LARGE_INTEGER time)
{
    return time.QuadPart;
}

Result<FileIdentity> identity_of_handle(HANDLE handle, const fs::path& path)
{
    BY_HANDLE_FILE_INFORMATION info {};
    FILE_BASIC_INFO times {};
    if (!GetFileInformationByHandle(handle, &info)
        || !GetFileInformationByHandleEx(handle, FileBasicInfo, &times, sizeof times))
        return Failure { Step::read, path, "cannot read the file's information" };
    return FileIdentity {
        info.dwVolumeSerialNumber,
        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
        (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
        ticks(times.LastWriteTime),
        ticks(times.ChangeTime),
    };
}

Result<File> open_checked(const fs::path& path, bool regular_only)
{
    struct _stat64 info {};
    if (::_wstat64(path.c_str(), &info) != 0)
        return system_failure(Step::open, path, errno);
    if ((info.st_mode & _S_IFMT) == _S_IFDIR)
        return system_failure(Step::open, path, EISDIR);
    if (regular_only && (info.st_mode & _S_IFMT) != _S_IFREG)
        return Failure { Step::open, path, "not a regular file" };
    int descriptor = ::_wopen(path.c_str(), _O_RDONLY | _O_BINARY);
    if (descriptor < 0)
        return system_failure(Step::open, path, errno);
    return File::adopt(descriptor, path);
}

} // namespace

Result<File> File::open_board_file(const fs::path& path)
{
    return open_checked(path, true);
}

Result<File> File::open_named(const fs::path& path)
{
    return open_checked(path, false);
}

Result<std::size_t> File::read(std::span<std::uint8_t> buffer)
{
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        auto chunk = static_cast<unsigned int>(std::min<std::size_t>(buffer.size() - filled, 1u << 30));
        int got = ::_read(descriptor_, buffer.data() + filled, chunk);
        if (got < 0)
            return system_failure(Step::read, path_, errno);
        if (got == 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    return filled;
}

Status File::write(std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        auto chunk = static_cast<unsigned int>(std::min<std::size_t>(bytes.size(), 1u << 30));
        int written = ::_write(descriptor_, bytes.data(), chunk);
        if (written < 0)
            return system_failure(Step::write, path_, errno);
        if (written == 0)
            return system_failure(Step::write, path_, EIO);
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

Status File::sync()
{
    if (::_commit(descriptor_) != 0)
        return system_failure(Step::write, path_, errno);
    return {};
}

Status File::empty()
{
    if (::_chsize_s(descriptor_, 0) != 0 || ::_lseeki64(descriptor_, 0, SEEK_SET) != 0)
        return system_failure(Step::write, path_, errno);
    return {};
}

Result<FileIdentity> File::identity() const
{
    return identity_of_handle(reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor_)), path_);
}

Status File::close()
{
    if (descriptor_ < 0)
        return {};
    if (::_close(std::exchange(descriptor_, -1)) != 0)
        return system_failure(Step::write, path_, errno);
    return {};
}

Result<FileIdentity> identity_of(const fs::path& path)
{
    HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
        nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return system_failure(Step::read, path, ENOENT);
    Result<FileIdentity> identity = identity_of_handle(handle, path);
    CloseHandle(handle);
    return identity;
}

} // namespace platform
