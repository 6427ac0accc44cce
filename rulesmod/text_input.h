// Reading text as the board's DOS programs wrote it: a carriage return and
// line feed pair, or a line feed alone, is one line end ('\n'); a carriage
// return on its own is an ordinary character; Ctrl-Z (0x1A) ends the text.
// On top of that, the two formatted reads of rulesmod: a word and a number.
#pragma once

#include <array>
#include <cstdint>
#include <istream>

namespace rulesmod {

class TextReader {
public:
    static constexpr int end_of_text = -1;

    explicit TextReader(std::istream& in) : buffer_(in.rdbuf()) { }

    // The next character, without taking it; end_of_text at the end.
    int peek();
    // Takes the next character; end_of_text at the end.
    int get();

private:
    int next_translated();

    std::streambuf* buffer_;
    bool ended_ = false;
    bool has_current_ = false;
    int current_ = end_of_text;
};

bool is_white_space(int c);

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
