// Everything that differs between POSIX and Windows for pollmaint: the line
// end written to the console, switching the console to raw bytes, binary
// file handles, and putting a new file in the place of an old one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace pollmaint::platform {

#ifdef _WIN32
inline constexpr std::string_view line_end = "\r\n";
#else
inline constexpr std::string_view line_end = "\n";
#endif

// The path of the file with the fixed name `name` (always lower case) in
// `dir`. Board directories made by DOS programs hold such files in upper or
// mixed case; where the file does not exist as written but exactly one
// entry of `dir` matches it ignoring case, that entry is used, so it is
// read and replaced under its own name. Otherwise the lower-case name.
std::filesystem::path fixed_file(const std::filesystem::path& dir, std::string_view name);

// Makes the console carry bytes unchanged, so that the program's own rules
// for line ends and Ctrl-Z apply to standard input and output.
void use_binary_console();

// A file opened for binary reading or writing, closed when it goes out of
// scope unless it was closed explicitly (which reports the result).
class File {
public:
    File() = default;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    // A regular file, for reading; not open when that cannot be done.
    static File open_for_reading(const std::filesystem::path& path);
    // Created, or emptied when it exists.
    static File create_or_empty(const std::filesystem::path& path);
    // A new file with a unique name beside `target`; its name goes to `name`.
    static File create_beside(const std::filesystem::path& target, std::filesystem::path& name);

    [[nodiscard]] bool is_open() const { return fd_ >= 0; }

    // Fills `buffer` unless the file ends first; the number of bytes read,
    // or nothing on a read error.
    [[nodiscard]] std::optional<std::size_t> read(std::span<std::uint8_t> buffer);
    [[nodiscard]] bool write(std::span<const std::uint8_t> bytes);
    // Gives the file the permission bits of `model`.
    [[nodiscard]] bool copy_permissions_from(const std::filesystem::path& model);
    // Gives a new file the bits an ordinary create would have given it.
    [[nodiscard]] bool use_default_permissions();
    // Flushes the file's contents to the disk.
    [[nodiscard]] bool sync();
    [[nodiscard]] bool close();

private:
    explicit File(int fd) : fd_(fd) { }
    int fd_ = -1;
};

// Whether `path` is missing (and so may be created) or is a regular file
// that this user may write. A rename alone would replace a read-only file.
[[nodiscard]] bool may_replace(const std::filesystem::path& path);
[[nodiscard]] bool file_exists(const std::filesystem::path& path);

// Renames `from` over `to` in one step, replacing `to` if it exists, and
// makes the rename durable.
[[nodiscard]] bool rename_over(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes a file, ignoring any failure: used to clean up after one.
void remove_quietly(const std::filesystem::path& path);

enum class ReplaceResult { replaced, cannot_open, cannot_write };

// Replaces the file at `target` with `contents` through a temporary file
// beside it, so that it holds either its complete old or its complete new
// content. On failure no temporary file is left behind.
[[nodiscard]] ReplaceResult replace_file(const std::filesystem::path& target, std::span<const std::uint8_t> contents);

} // namespace pollmaint::platform
