// The copies an answer update makes into its temporary file: the records
// with chosen answers cleared, or a backup's bytes as they are; a hole in
// a sparse file stays a hole in both.
#pragma once

#include "platform/file.h"
#include "platform/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <span>

namespace pollmaint {

// What a copy took: its records, the bytes after the last whole one,
// whether any chosen answer was set, and the identity of the file it was
// made from.
struct Copied {
    std::uint64_t records = 0;
    std::size_t trailing_bytes = 0;
    bool changed = false;
    platform::FileIdentity identity;
};

// What to do with the bytes after the last whole record.
enum class Tail { dropped, kept };

// Copies into `to` every whole record of `from`, with the chosen answers
// cleared (none for a restore), and the bytes after the last whole one
// when `tail` says so.
platform::Result<Copied> copy_records(platform::File& from, platform::File& to,
    std::span<const std::int16_t> question_indices, Tail tail = Tail::dropped);

// What the look at the answer file after a copy found: the file that was
// copied (the copy stands), a changed one (copied again), or what ends the
// copy with its failure.
struct AfterCopy {
    enum class Seen { unchanged, changed, stop } seen = Seen::unchanged;
    std::optional<platform::Failure> failure = std::nullopt;
};

// Copies `data`, found at `data_path`, into `to` as copy_records does, and
// again from the file then at the name while `look` finds it changed
// during the copy (the poll module takes no lock), three copies at most;
// each new copy is said on `err`. The copy that stood.
platform::Result<Copied> copy_until_unchanged(platform::File& data, const std::filesystem::path& data_path,
    platform::File& to, std::span<const std::int16_t> question_indices, Tail tail, std::ostream& err,
    const std::function<AfterCopy(const Copied&)>& look);

// Whether the device that holds `dir` has room for a copy of `source`,
// which takes as much room as `source` does, its holes kept; refused as a
// failure to write `temporary`.
platform::Status room_for_copy(const platform::File& source, const std::filesystem::path& dir,
    const std::filesystem::path& temporary);

} // namespace pollmaint
