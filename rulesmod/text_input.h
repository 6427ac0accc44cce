// The two formatted reads of rulesmod, a word and a number, on text as the
// board's DOS programs wrote it.
#pragma once

#include "platform/dos_text.h"

#include <array>
#include <deque>
#include <string>
#include <cstdint>
#include <istream>

namespace rulesmod {

class TextReader {
public:
    static constexpr int end_of_text = platform::DosText::end_of_text;

    explicit TextReader(std::istream& in) : text_(in) { }

    // The next character, without taking it; end_of_text at the end.
    int peek();
    // Takes the next character; end_of_text at the end.
    int get();
    // The characters up to the next white space (at most `limit` of them),
    // without taking them.
    std::string peek_word(std::size_t limit);

private:
    platform::DosText text_;
    // Characters looked at but not yet taken.
    std::deque<int> ahead_;
};

bool is_white_space(int c);

void skip_white_space(TextReader& reader);

enum class NumberRead {
    stored,       // digits were taken and `value` holds them
    no_digits,    // stopped at a character that is not a digit; value kept
    end_of_text,  // the text ended before a digit; value kept
};

// White space, one optional sign, then decimal digits, summed in 32-bit
// two's-complement arithmetic so that a long digit string wraps around.
NumberRead read_number(TextReader& reader, std::int32_t& value);

// A word of any length is taken whole; `word` keeps as much of it as fits,
// zero-terminated. Returns false, leaving `word` as it was, when the text
// ends before a word begins.
bool read_word_into(TextReader& reader, char* word, std::size_t capacity);

template<std::size_t N>
bool read_word(TextReader& reader, std::array<char, N>& word)
{
    static_assert(N > 0);
    return read_word_into(reader, word.data(), N);
}

} // namespace rulesmod
