// POSIX only: the backup generation of a replaced file (see
// replacement_steps.h).
#include "platform/links_posix.h"
#include "platform/owner_posix.h"
#include "platform/replacement_steps.h"

#include <cerrno>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform::detail {

namespace fs = std::filesystem;

namespace {

Status copy_bytes(const fs::path& from, File& to)
{
    Result<File> source = File::open_board_file(from);
    if (!source)
        return source.failure();
    std::vector<std::uint8_t> buffer(1 << 20);
    for (;;) {
        Result<std::size_t> got = source.value().read(buffer);
        if (!got)
            return got.failure();
        if (Status written = to.write(std::span(buffer).first(got.value())); !written)
            return written;
        if (got.value() < buffer.size())
            return {};
    }
}

// A name beside `base` of the temporaries' pattern, for a new link.
std::string private_name_for(const fs::path& base)
{
    static constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::mt19937 generator { std::random_device {}() };
    std::string name = base.native() + std::string(temporary_infix);
    for (int i = 0; i < 6; ++i)
        name += letters[generator() % letters.size()];
    return name;
}

// Where the system has no hard links: a copy of `original`, with its
// owner, group and bits, renamed over `backup`.
Status copy_backup(const fs::path& original, const struct stat& info, const fs::path& backup)
{
    Result<Temporary> created = create_private(backup);
    if (!created)
        return Failure { Step::replace, backup, created.failure().reason };
    Temporary& copy = created.value();
    Status status = copy_bytes(original, copy.file);
    if (status)
        status = give_stat(copy.file, &info);
    if (status)
        status = copy.file.sync();
    if (status && ::rename(copy.private_name.c_str(), backup.c_str()) != 0)
        status = system_failure(Step::replace, backup, errno);
    if (!status) {
        remove_if_names(copy.file, copy.private_name);
        return Failure { Step::replace, backup, status.failure().reason };
    }
    return {};
}

} // namespace

Status keep_backup(const fs::path& target, const fs::path& backup)
{
    Result<fs::path> reached = trusted_link_target(target, Step::replace);
    if (!reached)
        return reached.failure();
    struct stat info {};
    if (::stat(reached.value().c_str(), &info) != 0)
        return errno == ENOENT ? Status() : system_failure(Step::replace, backup, errno);
    for (int attempt = 0; attempt < 10; ++attempt) {
        const std::string name = private_name_for(backup);
        if (::link(reached.value().c_str(), name.c_str()) == 0) {
            int renamed = ::rename(name.c_str(), backup.c_str());
            int error = errno;
            // A rename between two names of one file (a backup that is the
            // file already, left by a run that was killed) leaves both.
            ::unlink(name.c_str());
            return renamed == 0 ? Status() : system_failure(Step::replace, backup, error);
        }
        if (errno == EEXIST)
            continue;
        // Another device (a followed link) cannot be linked to either.
        if (links_unsupported(errno) || errno == EXDEV)
            return copy_backup(reached.value(), info, backup);
        return system_failure(Step::replace, backup, errno);
    }
    return system_failure(Step::replace, backup, EEXIST);
}

} // namespace platform::detail
