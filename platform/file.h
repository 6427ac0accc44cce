// Files: an owning handle for binary reading and writing whose every result
// is a value, what identifies a file's content at one moment, and a stream
// buffer that lets the text readers read from such a handle.
#pragma once

#include "platform/result.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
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

class File {
public:
    File() = default;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    // A board file, for reading: only a regular file counts, and a FIFO or
    // device in its place never makes the program wait.
    static Result<File> open_board_file(const std::filesystem::path& path);
    // A file the operator names, for reading: anything readable but a
    // directory. A FIFO waits for its writer, as the operator asked for it.
    static Result<File> open_named(const std::filesystem::path& path);
    // Takes ownership of an open descriptor.
    static File adopt(int descriptor, std::filesystem::path path);

    [[nodiscard]] bool is_open() const { return descriptor_ >= 0; }
    [[nodiscard]] int descriptor() const { return descriptor_; }
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

    // Fills `buffer` unless the file ends first: the number of bytes read.
    Result<std::size_t> read(std::span<std::uint8_t> buffer);
    Status write(std::span<const std::uint8_t> bytes);
    // Flushes the file's contents to the disk.
    Status sync();
    // Empties the file and goes back to its start.
    Status empty();
    Result<FileIdentity> identity() const;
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

// The identity of the file that `path` names now (links followed).
Result<FileIdentity> identity_of(const std::filesystem::path& path);

// Reads a File through a std::streambuf. A read error looks like the end
// of the file, as it does for the board's text files; status() tells.
class FileInput : public std::streambuf {
public:
    explicit FileInput(File& file) : file_(file) { }
    [[nodiscard]] const Status& status() const { return status_; }

protected:
    int_type underflow() override;

private:
    File& file_;
    std::array<char, 8192> buffer_ {};
    Status status_;
};

} // namespace platform
