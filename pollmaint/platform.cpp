/*
 * Wraps the file calls of POSIX and Windows in small helpers chosen at compile time, and builds
 * File and the replacing of whole files on top of them. The two halves must offer the same helper
 * names and signatures, since the code after them calls either. Failures travel as return values,
 * and errno is read straight after the call that set it, so nothing may be put between the two. A
 * File owns its descriptor, with -1 for none. replace_file joins the parts: check the target, fill
 * and sync a temporary file beside it, close that and rename it over the target.
 */
#include "platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <random>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pollmaint::platform {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32

using file_status = struct _stat64;
// Without this flag the runtime can open files in text mode, which turns line ends into CR LF and
// takes Ctrl-Z as the end of the file.
constexpr int binary_flag = _O_BINARY;

int stat_path(const fs::path& path, file_status& info) { return ::_wstat64(path.c_str(), &info); }
bool is_regular(const file_status& info) { return (info.st_mode & _S_IFMT) == _S_IFREG; }
int open_path(const fs::path& path, int flags, int mode) { return ::_wopen(path.c_str(), flags | binary_flag, mode); }
int close_fd(int fd) { return ::_close(fd); }
// The runtime takes an unsigned int count and returns an int, so a request is cut to 1 GiB, which
// both can hold. File::read asks again for the rest.
long read_fd(int fd, std::uint8_t* data, std::size_t size)
{
    return ::_read(fd, data, static_cast<unsigned int>(std::min<std::size_t>(size, 1u << 30)));
}
long write_fd(int fd, const std::uint8_t* data, std::size_t size)
{
    return ::_write(fd, data, static_cast<unsigned int>(std::min<std::size_t>(size, 1u << 30)));
}
int sync_fd(int fd) { return ::_commit(fd); }
bool writable_by_user(const fs::path& path) { return ::_waccess(path.c_str(), 2) == 0; }
bool set_mode(int, int) { return true; }
int default_mode() { return _S_IREAD | _S_IWRITE; }
bool move_replacing(const fs::path& from, const fs::path& to)
{
    return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}
// Nothing to do here: MOVEFILE_WRITE_THROUGH already makes the move wait for the disk.
void sync_directory_of(const fs::path&) { }

// _O_EXCL makes the create fail when the name is taken, so an existing file is not opened by
// mistake. A taken name brings another random suffix from .0 to .999999, up to 100 tries; a
// different error, such as a missing directory, ends the loop at once.
int create_unique(const fs::path& target, fs::path& name)
{
    static std::mt19937 generator { std::random_device {}() };
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string suffix = ".";
        suffix += std::to_string(generator() % 1000000u);
        fs::path candidate = target;
        candidate += suffix;
        int fd = open_path(candidate, _O_WRONLY | _O_CREAT | _O_EXCL, _S_IREAD | _S_IWRITE);
        if (fd >= 0) {
            name = candidate;
            return fd;
        }
        if (errno != EEXIST)
            break;
    }
    return -1;
}

#else

using file_status = struct stat;

bool same_ignoring_case(std::string_view a, std::string_view b)
{
    // Folds the ASCII letters alone, whatever the locale; other bytes must match exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
        return lower(x) == lower(y);
    });
}

int stat_path(const fs::path& path, file_status& info) { return ::stat(path.c_str(), &info); }
bool is_regular(const file_status& info) { return S_ISREG(info.st_mode); }
int open_path(const fs::path& path, int flags, int mode)
{
    // O_CLOEXEC keeps the descriptor from programs started later, and O_NOCTTY keeps a terminal
    // device from becoming the controlling terminal.
    return ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, static_cast<mode_t>(mode));
}
int close_fd(int fd) { return ::close(fd); }
long read_fd(int fd, std::uint8_t* data, std::size_t size) { return ::read(fd, data, size); }
long write_fd(int fd, const std::uint8_t* data, std::size_t size) { return ::write(fd, data, size); }
int sync_fd(int fd) { return ::fsync(fd); }

bool writable_by_user(const fs::path& path)
{
    // Opening without truncating changes nothing; it only asks the system
    // whether this user may write the file.
    int fd = open_path(path, O_WRONLY, 0);
    if (fd < 0)
        return false;
    close_fd(fd);
    return true;
}

// File systems without POSIX modes (such as FAT mounts) refuse the change;
// their files have fixed bits, so that is no failure.
bool set_mode(int fd, int mode)
{
    if (::fchmod(fd, static_cast<mode_t>(mode)) == 0)
        return true;
    return errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP;
}

int default_mode()
{
    // The mask can be read only by setting it, so the old one is put back at once. A mask of 022
    // gives 0666 & ~022 = 0644.
    mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<int>(0666 & ~mask);
}

bool move_replacing(const fs::path& from, const fs::path& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

// Makes a rename durable. The file has been replaced already when this
// runs, so a directory that cannot be synced does not undo that.
void sync_directory_of(const fs::path& path)
{
    fs::path dir = path.parent_path();
    // A bare file name has an empty parent, which stands for the current directory.
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fsync(fd);
        close_fd(fd);
    }
}

int create_unique(const fs::path& target, fs::path& name)
{
    // mkostemp writes the chosen name over the six X in place, so the pattern is the file's name
    // afterwards. The file starts as 0600, which is why replace_file sets the permissions before
    // the rename.
    std::string pattern = target.string() + ".XXXXXX";
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0)
        name = pattern;
    return fd;
}

#endif

} // namespace


fs::path fixed_file(const fs::path& dir, std::string_view name)
{
    fs::path exact = dir / name;
#ifdef _WIN32
    // The file system itself ignores case.
    return exact;
#else
    std::error_code error;
    // symlink_status does not follow links, so a dangling link under the exact name still counts
    // as present. An error other than "not found" keeps the exact name too.
    if (fs::symlink_status(exact, error).type() != fs::file_type::not_found)
        return exact;
    fs::path match;
    int matches = 0;
    fs::directory_iterator entries(dir.empty() ? fs::path(".") : dir, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        if (same_ignoring_case(entries->path().filename().string(), name)) {
            match = entries->path();
            ++matches;
        }
    }
    // With both POLLQUES.DAT and Pollques.dat present there are two matches and no ground to
    // choose, so the lower-case name is returned as if neither existed.
    return matches == 1 ? match : exact;
#endif
}

void use_binary_console()
{
#ifdef _WIN32
    ::_setmode(::_fileno(stdin), _O_BINARY);
    ::_setmode(::_fileno(stdout), _O_BINARY);
#endif
}

File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) { }

File& File::operator=(File&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            close_fd(fd_);
        // The descriptor held before is closed first, or it would leak; the source is left at -1
        // so that its destructor closes nothing.
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

File::~File()
{
    if (fd_ >= 0)
        close_fd(fd_);
}

File File::open_for_reading(const fs::path& path)
{
    file_status info {};
    // Checked before opening, since opening a FIFO for reading would wait for a writer.
    if (stat_path(path, info) != 0 || !is_regular(info))
        return File();
    return File(open_path(path, O_RDONLY, 0));
}

File File::create_or_empty(const fs::path& path)
{
    return File(open_path(path, O_WRONLY | O_CREAT | O_TRUNC, 0666));
}

File File::create_beside(const fs::path& target, fs::path& name)
{
    return File(create_unique(target, name));
}

std::optional<std::size_t> File::read(std::span<std::uint8_t> buffer)
{
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        // One call may return fewer bytes than asked for, so the loop goes on until the buffer is
        // full or a read gives 0. A result shorter than the buffer therefore means that the end of
        // the file was reached.
        long got = read_fd(fd_, buffer.data() + filled, buffer.size() - filled);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (got == 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    return filled;
}

bool File::write(std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        long written = write_fd(fd_, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write of 0 bytes makes no progress and could repeat forever, so it counts as a
        // failure.
        if (written == 0)
            return false;
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

bool File::copy_permissions_from(const fs::path& model)
{
    file_status info {};
    if (stat_path(model, info) != 0)
        return false;
    return set_mode(fd_, static_cast<int>(info.st_mode & 07777));
}

bool File::use_default_permissions()
{
    return set_mode(fd_, default_mode());
}

bool File::sync()
{
    while (sync_fd(fd_) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

bool File::close()
{
    if (fd_ < 0)
        return true;
    // fd_ becomes -1 before the close, so neither a second close nor the destructor touches the
    // number again, even when closing fails.
    return close_fd(std::exchange(fd_, -1)) == 0;
}

bool file_exists(const fs::path& path)
{
    file_status info {};
    return stat_path(path, info) == 0;
}

bool may_replace(const fs::path& path)
{
    file_status info {};
    // Only ENOENT means that the file may be created; another stat error, such as a directory that
    // cannot be searched, refuses.
    if (stat_path(path, info) != 0)
        return errno == ENOENT;
    return is_regular(info) && writable_by_user(path);
}

bool rename_over(const fs::path& from, const fs::path& to)
{
    if (!move_replacing(from, to))
        return false;
    sync_directory_of(to);
    return true;
}

void remove_quietly(const fs::path& path)
{
    std::error_code ignored;
    fs::remove(path, ignored);
}

ReplaceResult replace_file(const fs::path& target, std::span<const std::uint8_t> contents)
{
    if (!may_replace(target))
        return ReplaceResult::cannot_open;
    fs::path temp_name;
    File temp = File::create_beside(target, temp_name);
    if (!temp.is_open())
        return ReplaceResult::cannot_open;

    bool permissions = file_exists(target) ? temp.copy_permissions_from(target) : temp.use_default_permissions();
    bool written = temp.write(contents) && permissions && temp.sync();
    // The close comes first so that it runs even after a failed write: late write errors can
    // surface there, and Windows may refuse to remove an open file. The rename runs only when
    // everything before it succeeded, so until then the target keeps its old content.
    if (!temp.close() || !written || !rename_over(temp_name, target)) {
        remove_quietly(temp_name);
        return ReplaceResult::cannot_write;
    }
    return ReplaceResult::replaced;
}

} // namespace pollmaint::platform
