// Taking a replacement's lock and putting back what a dead run left on
// its way to the backup (see replacement.cpp): the sequence's first steps,
// written once for every system.
#pragma once

#include "platform/file.h"
#include "platform/replacement.h"
#include "platform/result.h"

namespace platform::detail {

// The lock taken: the file, or why not (a busy failure while a live run
// holds it). A dead run's lock is removed, with the private names that
// dead runs left.
Result<File> take_lock(const ReplacementNames& names);

// What a dead run left under the intermediate name, put where it belongs:
// removed when the target still holds it, else renamed over the backup.
Status recover_intermediate(const ReplacementNames& names);

} // namespace platform::detail
