// The rebuild of pollques.dat: asking for the operator's question source,
// compiling it, and writing the question file, with the dialogue's
// messages for each outcome.
#pragma once

#include "line_input.h"

#include "platform/file.h"
#include "platform/replacement.h"
#include "platform/result.h"
#include "platform/text_encoding.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>

namespace pollmaint {

// created_without_backup: the new file is in place, but the file it
// replaced could not be made the backup; the run fails.
enum class BuildOutcome { created, created_without_backup, changed_mind, failed };

// Opens the question source that the operator names.
using SourceOpener
    = std::function<platform::Result<std::unique_ptr<platform::ByteSource>>(const std::filesystem::path&)>;

// A regular file, as the builder reads its sources.
platform::Result<std::unique_ptr<platform::ByteSource>> open_source_file(const std::filesystem::path& path);

// Asks for the source file on `console`, opens it with `open_source`,
// compiles it and writes pollques.dat in `dir`, printing each outcome on
// `out` and the reason for each failure on `err`. A source that cannot be
// opened or read to its end is asked for again. Returns to the caller in
// every case.
BuildOutcome build_question_file(LineReader& console, std::ostream& out, std::ostream& err,
    const std::filesystem::path& dir, LineBuffer& line_buffer, const SourceOpener& open_source = open_source_file);

struct RebuildOutcome {
    int status = 0;
    std::size_t questions = 0;
    std::size_t text_bytes = 0;
    // The compiled file differs from the current one's bytes.
    bool changed = true;
    // It failed because another run held the lock.
    bool busy = false;
    // The questions the new file changes against the one it replaces, read
    // under the lock: those whose answers --clear-changed clears.
    std::set<int> changed_questions = {};
    // Why the current file, which exists, could not be compared with the
    // new one: --clear-changed cannot tell which questions changed then.
    std::optional<std::string> uncomparable = std::nullopt;
    // The new file, written under the question file's lock and not yet in
    // place: the caller commits it, or installs it with another job and
    // settles or puts it back. None for a dry run, a failure or no change.
    std::optional<platform::Replacement> replacement;
};

// A script's rebuild: compiles `source_name` (relative to `dir`) and,
// unless it is a dry run, prepares the new pollques.dat in `dir`, which
// keeps the file it replaces as pollques.bak. Prints nothing but the
// reason for a failure and notes on `err`; status 1 when no new question
// file was (or could be) prepared. A dry run checks what the real run
// would meet: a file it may not replace, a live lock.
RebuildOutcome prepare_rebuild(const std::filesystem::path& dir, const std::string& source_name, bool dry_run,
    std::chrono::milliseconds patience, std::ostream& err, std::optional<platform::Encoding> from_utf8_to = std::nullopt);

// Says on `err` where a replacement of pollques.dat kept no backup.
void report_backup_note(std::ostream& err, const std::filesystem::path& dir, const platform::Commit& committed);

} // namespace pollmaint
