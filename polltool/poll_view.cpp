/*
 * Joins a question file with the counted answers into the rows a report prints. questions_to_show
 * walks the table by question index, which also indexes the counts, and hands each defined
 * question's text to option_lines. The option numbers found there then decide which counted values
 * are listed as unknown.
 */
#include "poll_view.h"

#include "pollfiles/source_lexer.h"

#include <algorithm>

namespace polltool {

std::map<int, std::string> option_lines(std::string_view text, platform::Encoding encoding)
{
    std::map<int, std::string> options;
    while (!text.empty()) {
        std::size_t end = std::min(text.find('\r'), text.size());
        std::string_view line = text.substr(0, end);
        // The last line may lack its CR: end is then the whole size, and the clamp keeps
        // remove_prefix within the text.
        text.remove_prefix(std::min(end + 1, text.size()));
        // The same rule as the compiler's, which reads the line as it comes.
        pollfiles::OptionNumber option;
        std::size_t at = 0;
        while (at < line.size() && !option.decided())
            option.take(line[at++]);
        const int number = option.number();
        if (number < 0)
            continue;
        std::string_view rest = line.substr(at);
        rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
        // emplace keeps the first line when a number comes twice.
        options.emplace(number, platform::to_utf8(rest, encoding));
    }
    return options;
}

std::vector<QuestionView> questions_to_show(const std::optional<pollfiles::ReadQuestionFile>& file,
    const Counts& counts, bool all, platform::Encoding encoding)
{
    std::vector<QuestionView> shown;
    for (std::size_t q = 0; q < pollfiles::question_count; ++q) {
        QuestionView view;
        view.number = static_cast<int>(q + 1);
        if (file) {
            const pollfiles::QuestionEntry& entry = file->question_table[q];
            view.defined = pollfiles::is_defined(entry);
            view.stale = !view.defined && counts.answered[q] != 0;
            if (!view.defined && !view.stale && !all)
                continue;
            if (view.defined) {
                view.label = platform::to_utf8(pollfiles::field_text(entry.label), encoding);
                view.title = platform::to_utf8(pollfiles::field_text(entry.title), encoding);
                std::string_view text = pollfiles::stored_text(*file, entry);
                // Leaves out the text's last byte, which its stored length counts.
                view.options = option_lines(text.substr(0, text.size() - 1), encoding);
            }
        }
        // Without option lines no value is unknown; with options 1 and 2 and answers 1 and 5, only
        // 5 is added.
        for (int value = 1; value < 256 && !view.options.empty(); ++value) {
            if (counts.by_value[q][static_cast<std::size_t>(value)] != 0 && !view.options.contains(value))
                view.unknown_values.push_back(value);
        }
        shown.push_back(std::move(view));
    }
    return shown;
}

} // namespace polltool
