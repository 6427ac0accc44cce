// The questions of a --clear LIST, as maintenance_script.h has them.
#include "maintenance_script.h"

#include "pollfiles/question_file.h"

#include "platform/console.h"

#include <algorithm>
#include <charconv>

namespace pollmaint {

namespace {

// The whole text must be digits that from_chars can read: a trailing letter leaves end short of
// the text, and a leading space, plus sign or overflow gives an error. Leading zeros pass, so 07
// is 7.
std::optional<int> question_number(std::string_view text)
{
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 1
        || value > static_cast<int>(pollfiles::question_count))
        return std::nullopt;
    return value;
}

} // namespace

// Walks the list one comma at a time. For 3,5-7 it inserts 3, then 5, 6 and 7; numbers named twice
// merge in the set.
platform::Parsed<std::set<int>> parse_question_list(std::string_view list)
{
    std::set<int> questions;
    // With <= an empty list or a trailing comma still yields one empty item, which is refused
    // below.
    for (std::size_t start = 0; start <= list.size();) {
        std::size_t comma = std::min(list.find(',', start), list.size());
        std::string_view item = list.substr(start, comma - start);
        std::size_t dash = item.find('-');
        std::optional<int> first = question_number(item.substr(0, dash));
        std::optional<int> last = dash == std::string_view::npos ? first : question_number(item.substr(dash + 1));
        // Tested before the general refusal, so that 7-5 is answered with 5-7.
        if (first && last && *last < *first)
            return platform::quoted_argument(item) + " is a reversed range; give it as " + std::to_string(*last) + "-"
                + std::to_string(*first);
        if (!first || !last)
            return platform::quoted_argument(item) + " is no question number from 1 to 20 and no range of them";
        for (int question = *first; question <= *last; ++question)
            questions.insert(question);
        start = comma + 1;
    }
    return questions;
}

} // namespace pollmaint
