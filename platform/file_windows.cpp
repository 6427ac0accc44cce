// Windows only: the system calls behind File.
#include "platform/file.h"
#include "platform/system_calls_windows.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <utility>
#include <windows.h>

namespace platform {

namespace fs = std::filesystem;

namespace {

// Windows counts file times in steps of 100 nanoseconds, so these values are only good for
// comparison with others made here, not with nanosecond figures.
std::int64_t ticks(LARGE_INTEGER time)
{
    return time.QuadPart;
}

// Two queries are needed because the first structure carries the volume, index and size but no
// change time. Failure of either fails the whole identity, so a half-filled one is never returned.
// The handle stays open and remains the caller's to close.
Result<FileIdentity> identity_of_handle(HANDLE handle, const fs::path& path)
{
    BY_HANDLE_FILE_INFORMATION info {};
    FILE_BASIC_INFO times {};
    if (!sys::file_information(handle, &info)
        || !GetFileInformationByHandleEx(handle, FileBasicInfo, &times, sizeof times))
        return Failure { Step::read, path, "cannot read the file's information" };
    return FileIdentity {
        .device = info.dwVolumeSerialNumber,
        .index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
        .size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
        .modified = ticks(times.LastWriteTime),
        .changed = ticks(times.ChangeTime),
    };
}

// Shared for deletion too, so that reading a board file never keeps
// another run from replacing it. A program that holds the file for a
// moment without sharing it (another run renaming it into place, a virus
// scanner) makes the open fail; it is tried again for a second.
HANDLE open_shared(const fs::path& path)
{
    for (int attempt = 0;; ++attempt) {
        HANDLE handle = sys::create_file(path.c_str(), GENERIC_READ,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
        // Taken straight after the attempt, before another call can replace it. On failure the
        // caller reads the same code again with GetLastError, so nothing may be added between here
        // and the return that could change it.
        DWORD error = GetLastError();
        // Only a sharing violation is worth waiting for; success or another error returns at once.
        // Attempts run from 0 to 20, so a file that stays in use is tried 21 times with 20 pauses
        // of 50 ms between, one second in all.
        if (handle != INVALID_HANDLE_VALUE || error != ERROR_SHARING_VIOLATION || attempt == 20)
            return handle;
        Sleep(50);
        SetLastError(error);
    }
}

// Turns the common Windows codes into errno values, so that they are reported through the same
// system_failure as errors from the C runtime. Other codes keep their number in the message.
Failure open_failure(const fs::path& path, DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return system_failure(Step::open, path, ENOENT);
    case ERROR_ACCESS_DENIED:
        return system_failure(Step::open, path, EACCES);
    case ERROR_SHARING_VIOLATION:
        return Failure { Step::open, path, "the file is in use by another program" };
    default:
        return Failure { Step::open, path, "Windows error " + std::to_string(error) };
    }
}

// Whether `path` names one of the DOS devices (CON, NUL, AUX, PRN, COM1 to
// COM9, LPT1 to LPT9, CONIN$, CONOUT$), which Windows opens as the device
// in any folder and with any extension: no regular file, though a look at
// it finds none.
bool names_a_device(const fs::path& path)
{
    // Reduces the last part of the path to the bare name Windows would compare. For "logs/com3
    // .txt" the filename is "com3 .txt", the cut at the first dot leaves "com3 ", the trailing
    // space goes, and upper case gives "COM3", which matches below.
    std::wstring stem = path.filename().wstring();
    stem = stem.substr(0, stem.find(L'.'));
    while (!stem.empty() && (stem.back() == L' ' || stem.back() == L':'))
        stem.pop_back();
    // Only a to z are changed, so the result does not depend on the locale.
    std::transform(stem.begin(), stem.end(), stem.begin(),
        [](wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; });
    for (const wchar_t* device : { L"CON", L"NUL", L"AUX", L"PRN", L"CONIN$", L"CONOUT$" }) {
        if (stem == device)
            return true;
    }
    // The length is tested first, so reading the fourth character is in range. "COM10" has five
    // characters and "COM0" has no digit from 1 to 9, so both are ordinary names.
    return stem.size() == 4 && (stem.starts_with(L"COM") || stem.starts_with(L"LPT")) && stem[3] >= L'1'
        && stem[3] <= L'9';
}

Result<File> open_regular(const fs::path& path)
{
    // Must come before the look at the file, which would not reveal a device.
    if (names_a_device(path))
        return Failure { Step::open, path, "a device, not a regular file" };
    struct _stat64 info {};
    if (sys::stat(path.c_str(), &info) != 0)
        return system_failure(Step::open, path, errno);
    if ((info.st_mode & _S_IFMT) == _S_IFDIR)
        return system_failure(Step::open, path, EISDIR);
    if ((info.st_mode & _S_IFMT) != _S_IFREG)
        return Failure { Step::open, path, "not a regular file" };
    HANDLE handle = open_shared(path);
    if (handle == INVALID_HANDLE_VALUE)
        return open_failure(path, GetLastError());
    // On success the descriptor owns the handle, and closing the descriptor closes both. Binary
    // mode keeps the runtime from changing line ends or stopping at a Ctrl-Z byte.
    int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (descriptor < 0) {
        // No descriptor took the handle over, so it has to be closed here or it would leak.
        sys::close_handle(handle);
        return system_failure(Step::open, path, EMFILE);
    }
    return File::adopt(descriptor, path);
}

} // namespace

Result<File> File::open_board_file(const fs::path& path)
{
    return open_regular(path);
}

Result<File> File::open_named(const fs::path& path)
{
    return open_regular(path);
}

Result<File> File::open_own_file(const fs::path& path)
{
    DWORD attributes = sys::file_attributes(path.c_str());
    // Unreadable attributes are no refusal here: a missing file goes on to open_regular, which
    // reports the error.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return Failure { Step::open, path, "a symbolic link is in its place, which is not followed" };
    return open_regular(path);
}

Result<File> File::standard_input()
{
    // A duplicate is adopted, so closing the File leaves the process's own descriptor 0 open.
    int descriptor = ::_dup(0);
    if (descriptor < 0)
        return system_failure(Step::read, "standard input", errno);
    return File::adopt(descriptor, "standard input");
}

namespace detail {

long read_some(int descriptor, std::uint8_t* data, std::size_t size)
{
    // The runtime takes a 32-bit count, so one call moves at most 1 GiB. A request for 5 GiB
    // returns 1 GiB or less, and the caller must carry on from there.
    return sys::read(descriptor, data, static_cast<unsigned int>(std::min<std::size_t>(size, 1u << 30)));
}

long write_some(int descriptor, const std::uint8_t* data, std::size_t size)
{
    return sys::write(descriptor, data, static_cast<unsigned int>(std::min<std::size_t>(size, 1u << 30)));
}

} // namespace detail

Status File::sync()
{
    if (sys::commit(descriptor_) != 0)
        return system_failure(Step::write, path_, errno);
    return {};
}

Status File::truncate()
{
    // Changing the size does not rewind the file. Without the seek, a later write would start at
    // the old position and leave a gap of zeros before it.
    if (sys::change_size(descriptor_, 0) != 0 || sys::lseek(descriptor_, 0, SEEK_SET) != 0)
        return system_failure(Step::write, path_, errno);
    return {};
}

Status File::seek(std::uint64_t offset)
{
    if (sys::lseek(descriptor_, static_cast<__int64>(offset), SEEK_SET) < 0)
        return system_failure(Step::read, path_, errno);
    return {};
}

Status File::skip(std::uint64_t bytes)
{
    // Moves relative to the current position and writes nothing.
    if (sys::lseek(descriptor_, static_cast<__int64>(bytes), SEEK_CUR) < 0)
        return system_failure(Step::write, path_, errno);
    return {};
}

Status File::resize(std::uint64_t size)
{
    if (sys::change_size(descriptor_, static_cast<__int64>(size)) != 0)
        return system_failure(Step::write, path_, errno);
    return {};
}

// Board files on Windows are not sparse: every position holds data.
Result<std::uint64_t> File::next_data(std::uint64_t offset)
{
    // The file's size is not consulted, so an offset at or past the end also comes back unchanged;
    // a reader finds the end by reading.
    return offset;
}

Result<std::uint64_t> File::next_hole(std::uint64_t)
{
    return no_more_data;
}

Result<std::uint64_t> File::allocated_size() const
{
    Result<FileIdentity> now = identity();
    if (!now)
        return now.failure();
    // With no holes assumed, the length stands for the space taken.
    return now.value().size;
}

Result<FileIdentity> File::identity() const
{
    // The handle is borrowed from the descriptor and must not be closed here.
    return identity_of_handle(reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor_)), path_);
}

Status File::close()
{
    if (descriptor_ < 0)
        return {};
    // The member becomes -1 before the result is known, so even after a failed close a second call
    // does nothing and cannot close a reused descriptor number.
    if (sys::close(std::exchange(descriptor_, -1)) != 0)
        return system_failure(Step::write, path_, errno);
    return {};
}

fs::path path_of(std::string_view text)
{
    // Goes through a UTF-8 string type, because a plain narrow string would be read in the
    // system's code page and garble non-ASCII names.
    return fs::path(std::u8string(text.begin(), text.end()));
}

Result<NameFacts> facts_of_name(const fs::path& path)
{
    DWORD attributes = sys::file_attributes(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return open_failure(path, GetLastError());
    NameFacts facts;
    facts.symbolic_link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    facts.directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    facts.regular = !facts.symbolic_link && !facts.directory;
    facts.writable = (attributes & FILE_ATTRIBUTE_READONLY) == 0;
    // Opens the name itself rather than what a link leads to; the backup flag is what lets a
    // directory be opened. If this fails, the link count keeps its default and the other facts
    // still stand.
    HANDLE handle = sys::create_file(path.c_str(), FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
    BY_HANDLE_FILE_INFORMATION info {};
    if (handle != INVALID_HANDLE_VALUE) {
        if (sys::file_information(handle, &info))
            facts.links = info.nNumberOfLinks;
        sys::close_handle(handle);
    }
    return facts;
}

std::optional<std::uint32_t> running_user()
{
    return std::nullopt;
}

// Windows files have no owners that these programs examine.
std::optional<bool> user_may_write(std::uint32_t, const fs::path&)
{
    return true;
}

std::optional<std::string> user_name(std::uint32_t)
{
    return std::nullopt;
}

// Symbolic links on Windows need a privilege to make; none is examined.
Status no_foreign_directory_links(const fs::path&, const fs::path&)
{
    return {};
}

Status can_enter(const fs::path& dir)
{
    DWORD attributes = sys::file_attributes(dir.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return system_failure(Step::enter, dir, ENOENT);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return system_failure(Step::enter, dir, ENOTDIR);
    return {};
}

std::optional<std::uint64_t> free_space(const fs::path& dir)
{
    ULARGE_INTEGER available {};
    // The figure asked for is the room available to the calling user, which quotas can make
    // smaller than the disk's free total. An empty path means the current directory.
    if (!GetDiskFreeSpaceExW(dir.empty() ? L"." : dir.c_str(), &available, nullptr, nullptr))
        return std::nullopt;
    return available.QuadPart;
}

// The read-only attribute is all there is, and replacements keep it.
FileMode File::mode() const
{
    return {};
}

Result<FileIdentity> identity_of(const fs::path& path)
{
    // Unlike facts_of_name, this follows a link and describes its target. The backup flag lets
    // directories through, which open_directory_to_hold relies on.
    HANDLE handle = sys::create_file(path.c_str(), FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (handle == INVALID_HANDLE_VALUE)
        return system_failure(Step::read, path, ENOENT);
    Result<FileIdentity> identity = identity_of_handle(handle, path);
    sys::close_handle(handle);
    return identity;
}

Result<FileIdentity> detail::open_directory_to_hold(const fs::path& dir)
{
    return identity_of(dir);
}

} // namespace platform
