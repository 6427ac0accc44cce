// POSIX only: giving a file the owner, group and bits of another.
#pragma once

#include "platform/file.h"
#include "platform/result.h"

#include <filesystem>
#include <sys/stat.h>

namespace platform::detail {

// The owner and group of `info` where the system allows it (as root,
// always; otherwise the group where this user belongs to it), and its
// permission bits without set-user-ID, set-group-ID and sticky; a new
// file's bits without `info`. File systems without owners or modes (FAT
// mounts) refuse; their files have fixed ones, so that is no failure.
Status give_stat(File& file, const struct stat* info);

// As root, a file that this run makes at `name` in a directory of another
// owner becomes that owner's, with the directory's group, so that the
// board's own runs can replace, sweep and remove it.
void give_directory_owner(const File& file, const std::filesystem::path& name);

} // namespace platform::detail
