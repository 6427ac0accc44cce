// The rebuild of pollques.dat: asking for the operator's question source,
// compiling it, and writing the question file, with the dialogue's
// messages for each outcome.
#pragma once

#include "line_input.h"

#include "platform/file.h"
#include "platform/result.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace pollmaint {

enum class BuildOutcome { created, changed_mind, failed };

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
};

// A script's rebuild: compiles `source_name` (relative to `dir`) and,
// unless it is a dry run, writes pollques.dat in `dir`, keeping the file it
// replaces as pollques.bak. Prints nothing but the reason for a failure on
// `err`; status 1 when no new question file was (or could be) written.
RebuildOutcome rebuild_question_file(const std::filesystem::path& dir, const std::string& source_name, bool dry_run,
    std::ostream& err);

} // namespace pollmaint
