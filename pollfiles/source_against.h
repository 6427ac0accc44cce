// Whether a question source gives the same pollques.dat as one that
// exists, and where not, which questions differ and how: what a rebuild
// would change.
#pragma once

#include "pollfiles/question_file.h"

#include <set>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pollfiles {

// One difference between two question files: the question it is about
// (0 where no question differs, only the bytes that store them), and how,
// in the words both programs print.
struct QuestionDifference {
    int question = 0;
    std::string text;
};

// The differences between the file a source compiles to and `existing`,
// question by question; none when the bytes are the same. A question
// differs where one file defines it and the other does not, or where its
// label, title or stored text differs; where only the place of the texts
// or the lines before the first question differ, no question does. Both
// must be question files (`compiled` always is). On a board whose texts
// are UTF-8 (`utf8_board`), a label or title that an older build cut at
// its limit inside a character is the same as the one that keeps the
// whole characters before the cut.
std::vector<QuestionDifference> question_differences(std::span<const std::uint8_t> compiled,
    const pollfiles::ReadQuestionFile& existing, std::span<const std::uint8_t> existing_bytes, bool utf8_board = false);

// The same as text lines, one a difference.
std::vector<std::string> differences(std::span<const std::uint8_t> compiled, const pollfiles::ReadQuestionFile& existing,
    std::span<const std::uint8_t> existing_bytes, bool utf8_board = false);

// The questions (1 to 20) that differ between the file a source compiles
// to and the current question file's bytes (empty where there is none: then
// every question the new file defines).
std::set<int> changed_questions(std::span<const std::uint8_t> compiled, std::span<const std::uint8_t> current_bytes,
    bool utf8_board = false);

// Why the bytes of a current question file that exists cannot be compared
// with a new one (they are no question file: cut short, grown, damaged),
// or nothing where they can: which questions changed is then not known,
// rather than all of them.
std::optional<std::string> why_not_comparable(std::span<const std::uint8_t> current_bytes);

} // namespace pollfiles
