// Taking a replacement's lock and putting back what a dead run left on
// its way to the backup (see replacement.cpp): the sequence's first steps,
// written once for every system.
#pragma once

#include "platform/file.h"
#include "platform/replacement.h"
#include "platform/result.h"

#include <filesystem>
#include <initializer_list>

namespace platform::detail {

// The lock taken: the file, or why not (a busy failure while a live run
// holds it). A dead run's lock is removed, with the private names that
// dead runs left.
Result<File> take_lock(const ReplacementNames& names);

// Refuses a name this run makes (a lock, a record) that reaches one of
// `board_files` itself: a file system that shortens long names.
Status made_name_apart(const std::filesystem::path& made, std::initializer_list<std::filesystem::path> board_files);

// What a dead run left under the intermediate name, put where it belongs:
// removed when the target still holds it, else renamed over the backup.
Status recover_intermediate(const ReplacementNames& names);

} // namespace platform::detail
