// POSIX only: the locks that tell a live run's temporary files from those
// of a run that died. Each is taken twice over: flock, which a checker can
// take on a file it may only read, and a record lock, whose holder's
// process id a checker can learn.
#pragma once

#include "platform/file.h"
#include "platform/result.h"

#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <sys/types.h>

namespace platform::detail {

// Why a lock could not be created, for the reason line: the lock's name,
// the system's reason, and where the directory is what refuses it (no
// write permission, a read-only file system), which directory.
Failure lock_not_created(const std::filesystem::path& lock, int error);

// Whether `name` (zero-terminated) names the open file `descriptor` now.
bool names_descriptor(const char* name, int descriptor);

// Takes both locks on this run's own new file; false when another run
// holds it (one that sweeps dead temporaries may, for a moment).
bool lock_own_file(int descriptor);

enum class Holder { none, live, cannot_tell };

struct LockTest {
    Holder holder = Holder::none;
    std::optional<pid_t> process;
};

// Whether a live run holds the file open as `descriptor`; when none does,
// this run holds it from now on (until the descriptor is closed), so that
// no run can start to use it while it is removed.
LockTest take_if_unheld(int descriptor);

// The file `name` opened for a look, if it is still the regular file
// `named` that lstat saw; nothing when it changed or went away meanwhile.
std::optional<File> open_as_seen(const std::filesystem::path& name, const struct stat& named);

} // namespace platform::detail
