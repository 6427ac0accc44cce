// POSIX only: the backup generation of a replaced file: what stands at
// its name, and the replaced file kept aside (see replacement_steps.h).
#include "platform/links_posix.h"
#include "platform/owner_posix.h"
#include "platform/replacement_steps.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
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

// Where the system has no hard links: a copy of `original`, with its
// owner, group and bits. The intermediate name only ever holds a complete
// file, since recovery takes what it holds for a generation: the copy is
// written and synced under a private name of the backup's (which the next
// run sweeps away if this one dies meanwhile), and only then renamed.
Status copy_intermediate(const fs::path& original, const struct stat& info, const fs::path& intermediate)
{
    fs::path backup = intermediate;
    backup.replace_extension();
    std::string partial = backup.native() + std::string(temporary_infix) + "XXXXXX";
    int descriptor = ::mkostemp(partial.data(), O_CLOEXEC);
    if (descriptor < 0)
        return system_failure(Step::replace, intermediate, errno);
    File copy = File::adopt(descriptor, intermediate);
    Status status = copy_bytes(original, copy);
    if (status)
        status = give_stat(copy, &info);
    if (status)
        status = copy.sync();
    if (status && ::rename(partial.c_str(), intermediate.c_str()) != 0)
        status = system_failure(Step::replace, intermediate, errno);
    if (!status)
        (void)::unlink(partial.c_str());
    return status;
}

} // namespace

Result<bool> keep_as_intermediate(const fs::path& target, const fs::path& intermediate)
{
    Result<fs::path> reached = trusted_link_target(target, Step::replace);
    if (!reached)
        return reached.failure();
    struct stat info {};
    if (::stat(reached.value().c_str(), &info) != 0)
        return errno == ENOENT ? Result<bool>(false) : Result<bool>(system_failure(Step::replace, target, errno));
    if (::link(reached.value().c_str(), intermediate.c_str()) == 0)
        return true;
    // Another device (a followed link) cannot be linked to either.
    if (links_unsupported(errno) || errno == EXDEV) {
        if (Status copied = copy_intermediate(reached.value(), info, intermediate); !copied)
            return copied.failure();
        return true;
    }
    return system_failure(Step::replace, intermediate, errno);
}

} // namespace platform::detail
