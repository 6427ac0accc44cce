#include "line_input.h"

#include <algorithm>

namespace pollmaint {

void LineBuffer::assign(std::string_view text)
{
    bytes_.fill('\0');
    std::size_t length = std::min(text.size(), capacity - 1);
    std::copy_n(text.begin(), length, bytes_.begin());
}

std::string_view LineBuffer::text() const
{
    return std::string_view(bytes_.data());
}

void LineReader::read_answer(LineBuffer& buffer)
{
    std::string line;
    for (int c = get(); c != end_of_text && c != '\n'; c = get()) {
        if (line.size() < LineBuffer::capacity - 1)
            line.push_back(static_cast<char>(c));
    }
    buffer.assign(line);
}

std::int16_t text_to_int(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        negative = text[at++] == '-';
    std::uint32_t sum = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
        sum = sum * 10u + static_cast<std::uint32_t>(text[at] - '0');
    if (negative)
        sum = 0u - sum;
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(sum & 0xFFFFu));
}

} // namespace pollmaint
