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

enum class BuildOutcome { created, changed_mind, failed };

// What the dialogue's rebuild came to, and the commit of the new file
// where it was made: one done with a later step failed is created, and
// fails the run.
struct Built {
    BuildOutcome outcome = BuildOutcome::failed;
    std::optional<platform::FileOutcome> committed = std::nullopt;

    [[nodiscard]] bool fails_the_run() const
    {
        return outcome == BuildOutcome::failed
            || (committed && committed->state == platform::FileOutcome::State::done_but_a_later_step_failed);
    }
};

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
Built build_question_file(LineReader& console, std::ostream& out, std::ostream& err,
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
};

struct RebuildRequest {
    // The source, relative to the board directory; "-" is standard input.
    std::string source_name;
    // Every check and read, but nothing written, created or locked.
    bool dry_run = false;
    // How long to wait for a lock that another run holds.
    std::chrono::milliseconds patience {};
    // The board's code page, where the source is UTF-8.
    std::optional<platform::Encoding> from_utf8_to = std::nullopt;
};

// A script's rebuild: compiles the source and, unless it is a dry run,
// adds the new pollques.dat in `dir` to `change`, written under the
// question file's lock and not yet in place (nothing where the current
// file holds the same bytes); the file it replaces is kept as
// pollques.bak. Prints nothing but the reason for a failure and notes on
// `err`; status 1 when no new question file was (or could be) prepared. A
// dry run checks what the real run would meet: a file it may not replace,
// a live lock.
RebuildOutcome prepare_rebuild(const RebuildRequest& request, platform::Change& change, std::ostream& err,
    const std::filesystem::path& dir);

// Says on `err` where a replacement of pollques.dat kept no backup.
void report_backup_note(std::ostream& err, const std::filesystem::path& dir, const platform::FileOutcome& committed);

} // namespace pollmaint
