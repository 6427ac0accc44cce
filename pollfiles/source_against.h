// Whether a question source gives the same pollques.dat as one that
// exists, and where not, which questions differ and how: what a rebuild
// would change.
#pragma once

#include "pollfiles/question_file.h"

#include <span>
#include <string>
#include <vector>

namespace pollfiles {

// The differences between the file a source compiles to and `existing`,
// one line each; none when the bytes are the same. Both must be question
// files (`compiled` always is).
std::vector<std::string> differences(std::span<const std::uint8_t> compiled, const pollfiles::ReadQuestionFile& existing,
    std::span<const std::uint8_t> existing_bytes);

} // namespace pollfiles
