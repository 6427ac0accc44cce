// Files: an owning handle for binary reading and writing whose every result
// is a value, what identifies a file's content at one moment, and a stream
// buffer that lets the text readers read from any source of bytes.
#pragma once

#include "platform/result.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <streambuf>

namespace platform {

// The same file, unchanged: device and inode (or volume and file index),
// size, and modification and change times at the file system's resolution.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;
    bool operator==(const FileIdentity&) const = default;
};

// A file's owner, group and permission bits, where the system has them.
struct FileMode {
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::uint32_t bits = 0;
    bool known = false;
};

// Whether two identities name the same file, whatever its content.
inline bool same_file(const FileIdentity& a, const FileIdentity& b)
{
    return a.device == b.device && a.index == b.index;
}

// Anything that gives bytes in order: a file, or in tests one that fails.
class ByteSource {
public:
    ByteSource() = default;
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;
    virtual ~ByteSource() = default;
    // Fills `buffer` unless the source ends first: the number of bytes read.
    virtual Result<std::size_t> read(std::span<std::uint8_t> buffer) = 0;

protected:
    ByteSource(ByteSource&&) = default;
    ByteSource& operator=(ByteSource&&) = default;
};

class File : public ByteSource {
public:
    // No more data after a position: the rest of the file is a hole.
    static constexpr std::uint64_t no_more_data = UINT64_MAX;

    File() = default;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    ~File() override;

    // A board file, for reading: only a regular file counts, a FIFO or
    // device in its place never makes the program wait, and a symbolic
    // link is followed only when it belongs to this user or to root.
    static Result<File> open_board_file(const std::filesystem::path& path);
    // A file the operator names, for reading, under the same rules as a
    // board file; its own name says at each call which kind is opened.
    static Result<File> open_named(const std::filesystem::path& path);
    // A file that this program made or gave a program to write (an
    // editor's file), for reading: only a regular file at the name itself;
    // a symbolic link, FIFO or directory left in its place is never
    // followed or waited on.
    static Result<File> open_own_file(const std::filesystem::path& path);
    // Standard input, as a file of its own (closing it leaves standard
    // input open).
    static Result<File> standard_input();
    // Takes ownership of an open descriptor.
    static File adopt(int descriptor, std::filesystem::path path);

    [[nodiscard]] bool is_open() const { return descriptor_ >= 0; }
    [[nodiscard]] int descriptor() const { return descriptor_; }
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

    Result<std::size_t> read(std::span<std::uint8_t> buffer) override;
    Status write(std::span<const std::uint8_t> bytes);
    // Flushes the file's contents to the disk.
    Status sync();
    // Cuts the file to nothing and goes back to its start.
    Status truncate();
    // Goes to `offset` from the start.
    Status seek(std::uint64_t offset);
    // Moves on `bytes` without writing them: they read as zeros, and take
    // no room where the file system keeps holes.
    Status skip(std::uint64_t bytes);
    // Makes the file `size` bytes long.
    Status resize(std::uint64_t size);
    // The first position at or after `offset` that holds data rather than a
    // hole (`offset` itself where the system cannot tell), or no_more_data.
    Result<std::uint64_t> next_data(std::uint64_t offset);
    // The first position at or after `offset` that lies in a hole, the end
    // of the file counting as one (the end itself where the system cannot
    // tell).
    Result<std::uint64_t> next_hole(std::uint64_t offset);
    // The room the file takes on its device, holes not counted.
    Result<std::uint64_t> allocated_size() const;
    Result<FileIdentity> identity() const;
    // Its owner, group and bits; unknown where the system has none.
    [[nodiscard]] FileMode mode() const;
    Status close();

private:
    int descriptor_ = -1;
    std::filesystem::path path_;
};

namespace detail {
// One read or write of at most `size` bytes, as the system does it: the
// count, or -1 with errno set. Interrupted calls are made again.
long read_some(int descriptor, std::uint8_t* data, std::size_t size);
long write_some(int descriptor, const std::uint8_t* data, std::size_t size);
} // namespace detail

// The directory that holds `name`: its parent, or "." for a bare name.
// Refuses `dir`, whose identity is `now`, where it is a held directory's
// path and no longer leads to the directory held (the path replaced by a
// link to another directory): a replacement in it writes nothing.
Status directory_as_held(const std::filesystem::path& dir, const Result<FileIdentity>& now);

inline std::filesystem::path directory_of(const std::filesystem::path& name)
{
    return name.parent_path().empty() ? std::filesystem::path(".") : name.parent_path();
}

// The identity of the file that `path` names now (links followed).
Result<FileIdentity> identity_of(const std::filesystem::path& path);

// Holds the directory `dir` open from now to the run's end, and returns
// what it holds. Where the system has calls relative to a directory
// (POSIX), every later call on a file in it (`dir` as spelled here, then
// the file's name) acts in the directory held, wherever `dir` leads by
// then; elsewhere it only tells what `dir` is now. Holding a directory
// held already tells what is held.
Result<FileIdentity> hold_directory(const std::filesystem::path& dir);

namespace detail {
// Each system's step of hold_directory: opens `dir` to hold it where the
// system can, and tells what it is.
Result<FileIdentity> open_directory_to_hold(const std::filesystem::path& dir);
} // namespace detail

// What a name holds, its link not followed.
struct NameFacts {
    bool regular = false;
    bool symbolic_link = false;
    bool directory = false;
    // Any write bit set (on Windows: not read-only).
    bool writable = false;
    std::uint64_t links = 1;
    // Where the system has owners.
    std::optional<std::uint32_t> owner;
};

// The path a name given as text names (on the command line, in an
// option): its bytes on POSIX; on Windows the text is UTF-8, as the
// command line's words are.
std::filesystem::path path_of(std::string_view text);

// What `path` names; failure when nothing does.
Result<NameFacts> facts_of_name(const std::filesystem::path& path);

// The user this program runs as, where the system has users.
std::optional<std::uint32_t> running_user();

// Whether a file of `owner` in the board directory is one a run may act
// on: its own user's, root's, that of the owner of `target`, or that of the
// owner of the directory `target` is in (who may rename any of its entries
// anyway, so trusting them gives nothing away). Always, where the system
// has no owners.
bool trusted_owner(std::optional<std::uint32_t> owner, const std::filesystem::path& target);

// Whether `user` could write `file` (or create it where it is missing)
// and create files in its directory: decided by the system with that
// user's own credentials (in a child process), never by reading mode bits.
// Only root can take another user's credentials: for any other caller it
// is not known (nothing). Always true where the system has no owners.
std::optional<bool> user_may_write(std::uint32_t user, const std::filesystem::path& file);

// The login name of `owner`, where the system knows one.
std::optional<std::string> user_name(std::uint32_t owner);

// How messages name an owner: "user boarduser (uid 1001)", or "uid 1001"
// where the system knows no name for it.
std::string owner_name(std::uint32_t owner);

// Refuses, as board-file links are refused, a directory on the way from
// `base` to `path` (each of `path`'s directories below `base`; all of them
// where `path` is not below it) that is a symbolic link of another user,
// not this one nor root.
Status no_foreign_directory_links(const std::filesystem::path& base, const std::filesystem::path& path);

// Whether `dir` is a directory that this user may enter.
Status can_enter(const std::filesystem::path& dir);

// A digest of bytes (64-bit FNV-1a), to tell contents apart; `so_far`
// carries it from one part of the bytes to the next.
inline constexpr std::uint64_t digest_start = 14695981039346656037ull;
std::uint64_t digest_of(std::span<const std::uint8_t> bytes, std::uint64_t so_far = digest_start);
// The digest of what `source` holds from where it is to its end.
Result<std::uint64_t> digest_of(ByteSource& source);

// The bytes this user may still write on the device that holds `dir`, where
// the system tells.
std::optional<std::uint64_t> free_space(const std::filesystem::path& dir);

// Whether two open files are one file; false where either cannot tell.
inline bool same_file(const File& a, const File& b)
{
    Result<FileIdentity> one = a.identity();
    Result<FileIdentity> two = b.identity();
    return one && two && same_file(one.value(), two.value());
}

// Reads a ByteSource through a std::streambuf. A read error looks like the
// end of the file, as it does for the board's text files; status() tells.
class FileInput : public std::streambuf {
public:
    explicit FileInput(ByteSource& source) : source_(source) { }
    [[nodiscard]] const Status& status() const { return status_; }

protected:
    int_type underflow() override;
    std::streamsize xsgetn(char* text, std::streamsize count) override;

private:
    ByteSource& source_;
    std::array<char, 8192> buffer_ {};
    Status status_;
};

} // namespace platform
