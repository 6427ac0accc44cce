// POSIX only: symbolic links in a board directory that others can write.
#pragma once

#include "platform/result.h"

#include <filesystem>

namespace platform::detail {

// The path that `path` leads to when each symbolic link on the way (the
// file's own name, and the names its links lead to) belongs to this user
// or to root; `path` itself when it is no link. A link of anyone else is
// refused with `step`: it may have been planted to make this program read
// or replace a file that its owner could not.
Result<std::filesystem::path> trusted_link_target(const std::filesystem::path& path, Step step);

// Whether a failed link() said that the file system has no hard links.
bool links_unsupported(int error);

} // namespace platform::detail
