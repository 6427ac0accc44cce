// Line reading for pollmaint, on text as the board's DOS programs wrote it:
// the one line buffer of the dialogue, the reader, and text_to_int.
#pragma once

#include "platform/dos_text.h"

#include <array>
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>

namespace pollmaint {

// Holds the last answer read: at most 99 characters and a terminating zero.
class LineBuffer {
public:
    static constexpr std::size_t capacity = 100;

    // Keeps the first 99 characters of `text`.
    void assign(std::string_view text);
    // The text up to its terminating zero.
    [[nodiscard]] std::string_view text() const;
    [[nodiscard]] bool is_empty() const { return bytes_[0] == '\0'; }

private:
    std::array<char, capacity> bytes_ {};
};

class LineReader {
public:
    static constexpr int end_of_text = platform::DosText::end_of_text;

    explicit LineReader(std::istream& in) : text_(in) { }

    // The next character, with each line end given as '\n', or
    // end_of_text. A line is read one character at a time, so a line of
    // any length takes no memory.
    int get() { return text_.get(); }

    // The next line as an answer: its first 99 characters go to `buffer`,
    // the rest of the line is passed over. The end of the input gives an
    // empty answer.
    void read_answer(LineBuffer& buffer);

private:
    platform::DosText text_;
};

// Leading blanks and tabs, one optional sign, decimal digits up to the
// first non-digit; the sum's lowest 16 bits as a signed number. No digits
// gives 0.
std::int16_t text_to_int(std::string_view text);

} // namespace pollmaint
