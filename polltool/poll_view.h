// The questions of a poll as a report shows them: which are defined, their
// labels, titles and option lines in UTF-8, and what the answers counted
// say beyond the question file (answers left from an old poll, values that
// no option offers).
#pragma once

#include "pollfiles/question_file.h"
#include "pollfiles/response_file.h"

#include "platform/text_encoding.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace polltool {

// The answers of a whole answer file, counted.
struct Counts {
    std::uint64_t records = 0;
    std::size_t trailing_bytes = 0;
    std::array<std::array<std::uint64_t, 256>, pollfiles::question_count> by_value {};
    std::array<std::uint64_t, pollfiles::question_count> answered {};
};

struct QuestionView {
    int number = 0;
    bool defined = false;
    std::string label;
    std::string title;
    // The option lines of its text: a line whose first non-blank text is a
    // number followed by ')' or '.'; the number and the text after it.
    std::map<int, std::string> options;
    // Answers recorded although the question file does not define it.
    bool stale = false;
    // Answer values with no option line of that number, where there are
    // option lines.
    std::vector<int> unknown_values;
};

// The option lines of a question's stored text (lines ended by CR).
std::map<int, std::string> option_lines(std::string_view text, platform::Encoding encoding);

// The questions to show: with a question file, those it defines and those
// with answers recorded (flagged), or all 20 with `all`; without one, all 20.
std::vector<QuestionView> questions_to_show(const std::optional<pollfiles::ReadQuestionFile>& file,
    const Counts& counts, bool all, platform::Encoding encoding);

} // namespace polltool
