/*
 * Measures text by looking up each character in a table of code point runs, and wraps text by
 * those measures. text_columns walks the UTF-8 and adds up character_columns; wrapped calls it
 * once for each word.
 */
#include "platform/text_columns.h"

#include "platform/text_encoding.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace platform {

namespace {

struct ColumnRun {
    char32_t first;
    // cppcheck-suppress unusedStructMember
    char32_t last;
    std::uint8_t columns;
};

#include "platform/text_columns_table.inc"

} // namespace

std::string_view column_table_version()
{
    return unicode_version;
}

std::size_t character_columns(char32_t c)
{
    // Finds the first run that begins after `c`; the one before it is the only run that can hold
    // `c`. This needs the runs sorted by `first` and not overlapping.
    const auto* run = std::upper_bound(column_runs.begin(), column_runs.end(), c,
        [](char32_t code_point, const ColumnRun& each) { return code_point < each.first; });
    if (run == column_runs.begin())
        return 1;
    --run;
    return c <= run->last ? run->columns : 1;
}

std::size_t text_columns(std::string_view utf8)
{
    std::size_t columns = 0;
    while (!utf8.empty()) {
        // ASCII, most of any text, without a look in the table.
        const auto byte = static_cast<unsigned char>(utf8.front());
        if (byte < 0x80) {
            ++columns;
            utf8.remove_prefix(1);
            continue;
        }
        const Utf8Character c = next_utf8_character(utf8);
        columns += c.well_formed ? character_columns(c.code_point) : 1;
        utf8.remove_prefix(c.length);
    }
    return columns;
}

std::vector<std::string> wrapped(std::string_view utf8, std::size_t width, std::size_t indent)
{
    std::vector<std::string> lines;
    std::string line;
    std::size_t used = 0;
    // Whether the line being made holds no word yet.
    bool fresh = true;
    for (;;) {
        const std::size_t blank = std::min(utf8.find(' '), utf8.size());
        const std::string_view word = utf8.substr(0, blank);
        const std::size_t columns = text_columns(word);
        // The 1 is the blank before the word. With width 5 and indent 2, "ab cd ef" fits "ab cd"
        // (2 + 1 + 2 = 5), then 5 + 1 + 2 = 8 breaks, giving "  ef".
        if (!fresh && used + 1 + columns > width) {
            lines.push_back(line);
            line.assign(indent, ' ');
            used = indent;
            fresh = true;
        }
        if (!fresh) {
            line += ' ';
            ++used;
        }
        line += word;
        used += columns;
        fresh = false;
        if (blank == utf8.size())
            break;
        utf8.remove_prefix(blank + 1);
    }
    lines.push_back(line);
    return lines;
}

} // namespace platform
