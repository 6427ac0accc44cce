/*
 * Makes control bytes visible and quotes text for display. printable() calls escaped() only when a
 * control byte is present. The two quoting functions build on printable() and differ only in the
 * quote they put round unchanged text.
 */
#include "platform/quoting.h"

#include <algorithm>

namespace platform {

bool is_control(char c)
{
    // Where char is signed, 0xC3 without the cast would be negative and count as control.
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

std::string escaped(std::string_view text)
{
    std::string result;
    for (char c : text) {
        if (!is_control(c)) {
            result += c;
            continue;
        }
        static constexpr std::string_view digits = "0123456789abcdef";
        auto byte = static_cast<unsigned char>(c);
        result += "\\x";
        result += digits[byte >> 4];
        result += digits[byte & 0x0F];
    }
    return result;
}

std::string printable(std::string_view text)
{
    if (std::none_of(text.begin(), text.end(), is_control))
        return std::string(text);
    std::string quoted(1, '\'');
    quoted += escaped(text);
    quoted += '\'';
    return quoted;
}

namespace {

// The text between `quote`s, or as printable() shows it where that already
// put it in single quotes.
std::string quoted_with(std::string_view text, char quote)
{
    std::string shown = printable(text);
    // A changed text is longer by two quotes and three characters for each control byte (2 bytes
    // with one control become 7), so equal length means it came back unchanged.
    if (shown.size() != text.size())
        return shown;
    std::string quoted(1, quote);
    quoted += shown;
    quoted += quote;
    return quoted;
}

} // namespace

std::string quoted_argument(std::string_view text)
{
    return quoted_with(text, '\'');
}

std::string quoted_answer(std::string_view answer)
{
    return quoted_with(answer, '"');
}

} // namespace platform
