/*
 * Reads answers into the fixed line buffer, cut to 99 characters, and turns them into 16-bit
 * numbers.
 */
#include "line_input.h"

#include "platform/dos_number.h"

#include <algorithm>

namespace pollmaint {

void LineBuffer::assign(std::string_view text)
{
    // Clearing all 100 bytes first leaves a zero after the copied text, which text() needs to find
    // its end.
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
    return platform::read_dos_number(text).value();
}

} // namespace pollmaint
