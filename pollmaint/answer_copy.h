// The copies an answer update makes into its temporary file: the records
// with chosen answers cleared, or a backup's bytes as they are.
#pragma once

#include "platform/file.h"
#include "platform/replacement.h"
#include "platform/result.h"

#include <cstdint>
#include <span>

namespace pollmaint {

// What a copy took: its records, the bytes after the last whole one, and
// the identity of the answer file it was made from.
struct Copied {
    std::uint64_t records = 0;
    std::size_t trailing_bytes = 0;
    platform::FileIdentity identity;
};

// Copies every whole record of `data` with the chosen answers cleared; a
// hole in a sparse file stays a hole.
platform::Result<Copied> copy_records(platform::File& data, platform::Replacement& temporary,
    std::span<const std::int16_t> question_indices);

// Copies the backup's bytes, as they are, for a restore; `data` is the
// answer file it replaces.
platform::Result<Copied> copy_backup(platform::File& backup, const platform::File& data,
    platform::Replacement& temporary);

} // namespace pollmaint
