/*
 * Transfers bytes in full counts, digests them, and feeds them to the text readers through a
 * stream buffer. File's read and write repeat the system's partial transfers, so that callers may
 * take a short read as the end of the source. Failures are returned as values, except in
 * FileInput, which shows them as the end of the text and keeps them in its status. The
 * held-directory functions share one list: hold_directory adds to it, and directory_as_held
 * compares against it.
 */
#include "platform/file.h"

#include <algorithm>
#include <cerrno>
#include <numeric>
#include <utility>
#include <vector>

namespace platform {

File::File(File&& other) noexcept
    : ByteSource()
    , descriptor_(std::exchange(other.descriptor_, -1))
    , path_(std::move(other.path_))
{
}

File& File::operator=(File&& other) noexcept
{
    // A move onto itself must not reach close(), which would lose the descriptor it is to keep.
    if (this != &other) {
        (void)close();
        descriptor_ = std::exchange(other.descriptor_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

File::~File()
{
    (void)close();
}

std::uint64_t digest_of(std::span<const std::uint8_t> bytes, std::uint64_t so_far)
{
    // The product wraps modulo 2^64, as unsigned arithmetic does. The order matters: FNV-1a takes
    // the exclusive or before the multiplication.
    return std::accumulate(bytes.begin(), bytes.end(), so_far,
        [](std::uint64_t sum, std::uint8_t byte) { return (sum ^ byte) * 1099511628211ull; });
}

Result<std::uint64_t> digest_of(ByteSource& source)
{
    std::vector<std::uint8_t> buffer(1 << 16);
    std::uint64_t digest = digest_start;
    for (;;) {
        Result<std::size_t> got = source.read(buffer);
        if (!got)
            return got.failure();
        digest = digest_of(std::span(buffer).first(got.value()), digest);
        // Content of exactly 65536 bytes fills the buffer, so a second read is made; it gives 0
        // bytes, which leaves the digest as it was.
        if (got.value() < buffer.size())
            return digest;
    }
}

std::string owner_name(std::uint32_t owner)
{
    const std::string uid = "uid " + std::to_string(owner);
    const std::optional<std::string> name = user_name(owner);
    return name ? "user " + *name + " (" + uid + ")" : uid;
}

bool trusted_owner(std::optional<std::uint32_t> owner, const std::filesystem::path& target)
{
    if (!owner || owner == running_user() || *owner == 0)
        return true;
    const std::filesystem::path dir = directory_of(target);
    // Either place is enough. Where the target does not exist yet, its facts fail and its
    // directory alone decides.
    for (const std::filesystem::path& place : { target, dir }) {
        Result<NameFacts> facts = facts_of_name(place);
        if (facts && facts.value().owner == owner)
            return true;
    }
    return false;
}

// The caller must not close the descriptor after this: the returned File does, which lets
// board_of_ended_edit return early without closing it.
File File::adopt(int descriptor, std::filesystem::path path)
{
    File file;
    file.descriptor_ = descriptor;
    file.path_ = std::move(path);
    return file;
}

Result<std::size_t> File::read(std::span<std::uint8_t> buffer)
{
    std::size_t filled = 0;
    // With room for 10 bytes, system reads of 4, 4 and 0 give 8. A failure after the first 4 gives
    // the failure alone, without the count.
    while (filled < buffer.size()) {
        long got = detail::read_some(descriptor_, buffer.data() + filled, buffer.size() - filled);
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
        long written = detail::write_some(descriptor_, bytes.data(), bytes.size());
        if (written < 0)
            return system_failure(Step::write, path_, errno);
        // Writing nothing without an error would repeat this loop for ever, and errno tells
        // nothing then, so EIO stands for it.
        if (written == 0)
            return system_failure(Step::write, path_, EIO);
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

FileInput::int_type FileInput::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    // After a failure the source is not read again, so the first failure is the one kept.
    if (!status_)
        return traits_type::eof();
    Result<std::size_t> got
        = source_.read(std::span(reinterpret_cast<std::uint8_t*>(buffer_.data()), buffer_.size()));
    if (!got) {
        status_ = got.failure();
        return traits_type::eof();
    }
    if (got.value() == 0)
        return traits_type::eof();
    setg(buffer_.data(), buffer_.data(), buffer_.data() + got.value());
    // The conversion keeps a byte 0xFF apart from eof, which a signed char turned into int would
    // equal.
    return traits_type::to_int_type(*gptr());
}

std::streamsize FileInput::xsgetn(char* text, std::streamsize count)
{
    // What the buffer holds first; a larger read then goes straight into
    // the reader's own buffer, in as few reads as the source allows.
    std::streamsize given = std::min<std::streamsize>(egptr() - gptr(), count);
    std::copy_n(gptr(), given, text);
    // The count is at most what is left of the 8192-byte buffer, so it fits an int.
    gbump(static_cast<int>(given));
    // With 100 characters buffered and 5000 asked for, the source is asked for the other 4900. A
    // failure here still returns what was copied before it.
    while (given < count && status_) {
        Result<std::size_t> got = source_.read(
            std::span(reinterpret_cast<std::uint8_t*>(text + given), static_cast<std::size_t>(count - given)));
        if (!got) {
            status_ = got.failure();
            break;
        }
        if (got.value() == 0)
            break;
        given += static_cast<std::streamsize>(got.value());
    }
    return given;
}

namespace {

// The directories held, each with its path and what it was when held.
std::vector<std::pair<std::filesystem::path, FileIdentity>>& held_directories()
{
    static std::vector<std::pair<std::filesystem::path, FileIdentity>> held;
    return held;
}

// Paths are compared without asking the file system: "boards" and "./boards" are two directories
// here. The pointer leads into the vector, so it is good only until the next directory is added.
const FileIdentity* held_identity(const std::filesystem::path& dir)
{
    const auto& held = held_directories();
    const auto found = std::find_if(held.begin(), held.end(), [&dir](const auto& one) { return one.first == dir; });
    return found == held.end() ? nullptr : &found->second;
}

} // namespace

Result<FileIdentity> hold_directory(const std::filesystem::path& dir)
{
    if (const FileIdentity* held = held_identity(dir))
        return *held;
    Result<FileIdentity> identity = detail::open_directory_to_hold(dir);
    // Only a success is listed, so a later call tries a failed directory again.
    if (identity)
        held_directories().emplace_back(dir, identity.value());
    return identity;
}

Status directory_as_held(const std::filesystem::path& dir, const Result<FileIdentity>& now)
{
    const FileIdentity* held = held_identity(dir);
    // Device and index alone are compared, as files made in the directory change its times. A
    // directory not held passes; a held one whose identity cannot be told now is refused.
    if (held == nullptr || (now && same_file(now.value(), *held)))
        return {};
    return Failure { Step::moved, dir, "" };
}

} // namespace platform
