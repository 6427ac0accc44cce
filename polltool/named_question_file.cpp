/*
 * Reads a question file for a command, turning both a failed read and contents that are no
 * question file into a message on `err` and an empty result, so callers need only choose their
 * exit status.
 */
#include "named_question_file.h"
#include "program.h"

#include "platform/console.h"

namespace polltool {

std::optional<pollfiles::LoadedQuestionFile> read_named_question_file(const std::filesystem::path& path,
    std::ostream& err)
{
    auto read = pollfiles::read_question_file(path);
    if (!read) {
        platform::report(err, program_name, read.failure());
        return std::nullopt;
    }
    if (!read.value()) {
        platform::report(err, program_name, platform::display_name(path), "not a question file: " + read.value().reason());
        return std::nullopt;
    }
    return std::move(read.value().value());
}

} // namespace polltool
