// A question file that the operator names on polltool's command line
// (source FILE, check --against FILE), read whole and taken apart.
#pragma once

#include "pollfiles/question_file.h"

#include <filesystem>
#include <optional>
#include <ostream>

namespace polltool {

// The file, or nothing when it cannot be read or is no question file,
// which is then said on `err`.
std::optional<pollfiles::LoadedQuestionFile> read_named_question_file(const std::filesystem::path& path,
    std::ostream& err);

} // namespace polltool
