/*
 * Compares a freshly compiled question file with an existing one and reports what differs, as
 * sentences or as question numbers. Equal bytes end the comparison at once; otherwise the compiled
 * bytes are parsed and the two question tables are walked entry by entry. The text lines and the
 * set of changed numbers both come from that one list of differences, so they agree on what counts
 * as a change. No state is kept between calls.
 */
#include "pollfiles/source_against.h"

#include "pollfiles/source_lexer.h"

#include "platform/quoting.h"

#include <algorithm>

namespace pollfiles {

namespace {

using pollfiles::field_text;
using pollfiles::stored_text;

// Whether two label or title fields hold the same text: as bytes, or on a
// UTF-8 board where the existing one was cut at `limit` inside a character
// by an older build and ours keeps the whole characters before the cut.
bool same_field(const std::string& ours, const std::string& theirs, std::size_t limit, bool utf8_board)
{
    // The allowance runs one way: only the existing field may end in a split character. With a
    // limit of 10, nine ASCII bytes and a lone C3 have a whole length of 9, so they match our
    // field of just those nine bytes.
    return ours == theirs
        || (utf8_board && theirs.size() == limit && ours == theirs.substr(0, whole_characters_length(theirs)));
}

void compare_question(int number, const pollfiles::ReadQuestionFile& source, const pollfiles::ReadQuestionFile& existing,
    bool utf8_board, std::vector<QuestionDifference>& found)
{
    const pollfiles::QuestionEntry& ours = source.question_table[static_cast<std::size_t>(number - 1)];
    const pollfiles::QuestionEntry& theirs = existing.question_table[static_cast<std::size_t>(number - 1)];
    const std::string where = "question " + std::to_string(number) + ": ";
    const bool defined = pollfiles::is_defined(ours);
    if (defined != pollfiles::is_defined(theirs)) {
        found.push_back({ number, where + (defined ? "the source defines it; the question file does not"
                                                   : "the question file defines it; the source does not") });
        // One entry is enough here: with only one side defined, comparing label, title and text
        // would only repeat the same difference.
        return;
    }
    if (!defined)
        return;
    if (!same_field(field_text(ours.label), field_text(theirs.label), label_limit, utf8_board))
        found.push_back({ number, where + "the label is " + platform::quoted_argument(field_text(ours.label))
                + " in the source, " + platform::quoted_argument(field_text(theirs.label)) + " in the question file" });
    if (!same_field(field_text(ours.title), field_text(theirs.title), title_limit, utf8_board))
        found.push_back({ number, where + "the title is " + platform::quoted_argument(field_text(ours.title))
                + " in the source, " + platform::quoted_argument(field_text(theirs.title)) + " in the question file" });
    if (stored_text(source, ours) != stored_text(existing, theirs))
        found.push_back({ number, where + "the text differs" });
}

} // namespace

std::vector<QuestionDifference> question_differences(std::span<const std::uint8_t> compiled,
    const pollfiles::ReadQuestionFile& existing, std::span<const std::uint8_t> existing_bytes, bool utf8_board)
{
    std::vector<QuestionDifference> found;
    // Given both ends, std::equal also compares the lengths, so a shorter existing file is not
    // read past its end.
    if (std::equal(compiled.begin(), compiled.end(), existing_bytes.begin(), existing_bytes.end()))
        return found;
    auto parsed = pollfiles::parse_question_file(compiled);
    // A reference into `parsed`, which must stay alive through the loop. The value is taken
    // unchecked, so `compiled` has to parse.
    const auto& source = parsed.value();
    for (int number = 1; number <= static_cast<int>(pollfiles::question_count); ++number)
        compare_question(number, source, existing, utf8_board, found);
    // Keeps an empty result meaning identical bytes; question 0 marks a difference that belongs to
    // no question.
    if (found.empty())
        found.push_back({ 0, "the same questions, but stored in other bytes (their order, or what earlier "
                             "definitions left in the fields)" });
    return found;
}

std::vector<std::string> differences(std::span<const std::uint8_t> compiled, const pollfiles::ReadQuestionFile& existing,
    std::span<const std::uint8_t> existing_bytes, bool utf8_board)
{
    std::vector<QuestionDifference> found = question_differences(compiled, existing, existing_bytes, utf8_board);
    std::vector<std::string> lines(found.size());
    std::transform(found.begin(), found.end(), lines.begin(),
        [](QuestionDifference& difference) { return std::move(difference.text); });
    return lines;
}

std::set<int> changed_questions(std::span<const std::uint8_t> compiled, std::span<const std::uint8_t> current_bytes,
    bool utf8_board)
{
    std::set<int> changed;
    auto current = pollfiles::parse_question_file(current_bytes);
    // Past this branch `current` holds a value, which the comparison below relies on. Should
    // `compiled` not parse either, the loop does not run and the set stays empty.
    if (current_bytes.empty() || !current) {
        auto parsed = pollfiles::parse_question_file(compiled);
        for (int number = 1; parsed && number <= static_cast<int>(pollfiles::question_count); ++number) {
            if (pollfiles::is_defined(parsed.value().question_table[static_cast<std::size_t>(number - 1)]))
                changed.insert(number);
        }
        return changed;
    }
    for (const QuestionDifference& difference :
        question_differences(compiled, current.value(), current_bytes, utf8_board)) {
        // Question 0 is no question number, so a file that differs only in how it is stored gives
        // an empty set.
        if (difference.question != 0)
            changed.insert(difference.question);
    }
    return changed;
}

// Lets a caller tell an unreadable file from a missing one, since changed_questions answers both
// with every defined question.
std::optional<std::string> why_not_comparable(std::span<const std::uint8_t> current_bytes)
{
    auto current = pollfiles::parse_question_file(current_bytes);
    if (current)
        return std::nullopt;
    return "it is no question file (" + current.reason() + ")";
}

} // namespace pollfiles
