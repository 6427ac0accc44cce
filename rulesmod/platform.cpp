/*
 * Replaces a file in one step: the new bytes go into a temporary file beside the target, which
 * gets its permissions, is flushed to disk, closed and then renamed over the target. The helpers
 * for these steps have one version for Windows and one for POSIX under the same names, so
 * replace_file reads as a single sequence. Two small guards close the descriptor and delete the
 * temporary file on an early return. Apart from that, the code converts DOS directory text, looks
 * up file names ignoring case, and switches the console to raw bytes.
 */
#include "platform.h"

#include <algorithm>
#include <cerrno>
#include <random>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace rulesmod::platform {

namespace fs = std::filesystem;

#ifdef _WIN32
namespace {
constexpr char separator = '\\';
bool is_separator(char c) { return c == '\\' || c == '/'; }
// Windows accepts both kinds of slash, so the text can stay as it was written.
void use_local_separators(std::string&) { }
} // namespace
#else
namespace {
constexpr char separator = '/';
bool is_separator(char c) { return c == '/'; }
void use_local_separators(std::string& text) { std::replace(text.begin(), text.end(), '\\', '/'); }
} // namespace
#endif

std::string directory_prefix(std::string dos_text)
{
    // back() below needs at least one character, and a separator added to an empty text would name
    // the root instead of the working directory.
    if (dos_text.empty())
        return dos_text;
    // Converting comes before the test of the last character: on POSIX "data\" first becomes
    // "data/", which already ends in a separator, and "data\vk" becomes "data/vk/".
    use_local_separators(dos_text);
    if (!is_separator(dos_text.back()))
        dos_text.push_back(separator);
    return dos_text;
}

namespace {

// An open file descriptor that is closed when it goes out of scope, unless
// it was closed explicitly (which reports the result).
class FileHandle {
public:
    explicit FileHandle(int fd = -1) : fd_(fd) { }
    // A copy would close the same descriptor a second time, perhaps after the system had given its
    // number to another file.
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle()
    {
        if (fd_ >= 0)
            close_fd(fd_);
    }
    [[nodiscard]] bool is_open() const { return fd_ >= 0; }
    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool close()
    {
        // The member is cleared before closing, so the destructor does not close again even when
        // this close reports an error.
        int fd = fd_;
        fd_ = -1;
        return close_fd(fd) == 0;
    }

private:
    static int close_fd(int fd)
    {
#ifdef _WIN32
        return ::_close(fd);
#else
        return ::close(fd);
#endif
    }
    int fd_;
};

// Removes the temporary file when the replacement does not complete.
class TemporaryName {
public:
    explicit TemporaryName(fs::path path) : path_(std::move(path)) { }
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;
    ~TemporaryName()
    {
        // An empty path means there is nothing to remove. The error is dropped because a
        // destructor must not throw and the caller is already returning its own failure.
        if (!path_.empty()) {
            std::error_code ignored;
            fs::remove(path_, ignored);
        }
    }
    [[nodiscard]] const fs::path& path() const { return path_; }
    void keep() { path_.clear(); }

private:
    fs::path path_;
};

// Writes all the bytes or returns false, in which case part of them may already be in the file. A
// call may take fewer bytes than offered: of 10 bytes with 4 written, the loop goes on with the
// remaining 6.
bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
#ifdef _WIN32
        // _write takes an unsigned int count and returns an int, so larger contents go out in
        // pieces of at most 1 GiB, which fit both.
        unsigned int chunk = static_cast<unsigned int>(std::min<std::size_t>(bytes.size(), 1u << 30));
        int written = ::_write(fd, bytes.data(), chunk);
#else
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
#endif
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // No progress without an error would otherwise keep the loop running forever.
        if (written == 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

fs::path directory_of(const fs::path& target)
{
    fs::path dir = target.parent_path();
    // A bare file name has an empty parent path, which cannot be opened as a directory.
    return dir.empty() ? fs::path(".") : dir;
}

#ifdef _WIN32

std::string random_suffix()
{
    static std::mt19937 generator { std::random_device {}() };
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // sizeof counts the terminating zero: 36 letters and digits give 37, so the highest index
    // drawn is 35.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
    std::string suffix;
    for (int i = 0; i < 6; ++i)
        suffix.push_back(letters[pick(generator)]);
    return suffix;
}

bool can_write_existing(const fs::path& target, bool& exists)
{
    struct _stat64 info {};
    exists = ::_wstat64(target.c_str(), &info) == 0;
    // A target that is absent may be created; another error leaves its state unknown, so the
    // replacement is refused.
    if (!exists)
        return errno == ENOENT;
    if ((info.st_mode & _S_IFMT) != _S_IFREG)
        return false;
    return ::_waccess(target.c_str(), 2) == 0;
}

int create_temporary(const fs::path& target, fs::path& temp_path)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string suffix = ".";
        suffix += random_suffix();
        fs::path candidate = target;
        // Appends to the file name itself, so the candidate lies in the target's directory and the
        // later move stays on one volume.
        candidate += suffix;
        // _O_EXCL makes the call fail when the name is taken, so an existing file is not opened by
        // mistake. _O_BINARY keeps line ends as given.
        int fd = ::_wopen(candidate.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd >= 0) {
            temp_path = candidate;
            return fd;
        }
        // Just a name collision is worth another random suffix; other errors would come back with
        // each of the 100 attempts.
        if (errno != EEXIST)
            break;
    }
    return -1;
}

bool keep_permissions(int, bool, const fs::path&) { return true; }

bool sync_file(int fd) { return ::_commit(fd) == 0; }

bool move_over(const fs::path& from, const fs::path& to)
{
    return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// Nothing is left to do here, since MOVEFILE_WRITE_THROUGH makes the move itself wait for the
// disk.
void sync_directory(const fs::path&) { }

#else

bool same_ignoring_case(std::string_view a, std::string_view b)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // The sizes are compared first because std::equal is given no end for b and would read past a
    // shorter one. Just the letters A to Z are folded, whatever the locale.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
        return lower(x) == lower(y);
    });
}

bool can_write_existing(const fs::path& target, bool& exists)
{
    struct stat info {};
    exists = ::stat(target.c_str(), &info) == 0;
    if (!exists)
        return errno == ENOENT;
    // A directory or device is refused, since a rename is meant to replace regular files.
    if (!S_ISREG(info.st_mode))
        return false;
    // Opening without truncating changes nothing; it only asks the system
    // whether this user may write the file. rename() alone would replace a
    // read-only file.
    FileHandle probe(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
    return probe.is_open();
}

int create_temporary(const fs::path& target, fs::path& temp_path)
{
    std::string pattern = target.string() + ".XXXXXX";
    // mkostemp writes the chosen characters over the six X in pattern, so the real name is known
    // after the call. It creates the file readable and writable by its owner alone, which
    // keep_permissions changes later.
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0)
        temp_path = pattern;
    return fd;
}

mode_t current_umask()
{
    // The mask can be read just by setting it, so it is put back at once. It belongs to the whole
    // process: no other thread should create files between the two calls.
    mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// The new file gets the old file's permission bits, or for a new file the
// bits an ordinary create would give. File systems without POSIX modes
// (such as FAT mounts) refuse the change; their files have fixed bits.
bool keep_permissions(int fd, bool exists, const fs::path& target)
{
    mode_t mode = 0666 & ~current_umask();
    if (exists) {
        struct stat info {};
        if (::stat(target.c_str(), &info) != 0)
            return false;
        // Drops the file type from st_mode and keeps the permission bits: 0100664 becomes 0664.
        // For a new file with a mask of 022 the mode stays 0644.
        mode = info.st_mode & 07777;
    }
    if (::fchmod(fd, mode) == 0)
        return true;
    return errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP;
}

bool sync_file(int fd)
{
    while (::fsync(fd) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

bool move_over(const fs::path& from, const fs::path& to)
{
    // rename replaces an existing target atomically but works within one file system, which is why
    // the temporary file is made next to the target.
    return ::rename(from.c_str(), to.c_str()) == 0;
}

// Makes the rename itself durable. The file has been replaced already when
// this runs, so a directory that cannot be synced does not undo success.
void sync_directory(const fs::path& dir)
{
    FileHandle handle(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (handle.is_open())
        (void)sync_file(handle.get());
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
    // symlink_status does not follow links, so a link under the exact name counts as present even
    // when it leads nowhere.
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
    // With two matches, such as "VORKANE.RLS" and "Vorkane.rls", nothing tells which is meant, so
    // the name as written is returned, as it is with none.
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

bool replace_file(const fs::path& target, std::string_view contents)
{
    bool exists = false;
    if (!can_write_existing(target, exists))
        return false;

    fs::path temp_path;
    int fd = create_temporary(target, temp_path);
    if (fd < 0)
        return false;
    // Declared first, so the file is closed before a failed run removes it
    // (Windows cannot remove an open file).
    TemporaryName cleanup(temp_path);
    FileHandle temp(fd);

    // The order matters: permissions are set on the open descriptor before the rename, so the
    // target does not appear with the temporary file's narrow mode, and the sync comes last so
    // that the contents reach the disk before the name changes.
    if (!write_all(temp.get(), contents) || !keep_permissions(temp.get(), exists, target) || !sync_file(temp.get()))
        return false;
    // Closing can still report a write error, so it is checked while the old file is untouched.
    if (!temp.close())
        return false;
    if (!move_over(temp_path, target))
        return false;
    // From here the temporary name is gone and the new file stands at the target, so the guard
    // must not delete anything.
    cleanup.keep();
    sync_directory(directory_of(target));
    return true;
}

} // namespace rulesmod::platform
