/*
 * Turns a stream of characters into words and 32-bit numbers, one character at a time. Characters
 * come from text_ into the queue ahead_ and leave it through get, so looking ahead loses nothing.
 * Both reads skip white space first and leave the character that stopped them for the next call.
 */
#include "text_input.h"

#include <algorithm>
#include <string>

namespace rulesmod {

int TextReader::peek()
{
    if (ahead_.empty())
        ahead_.push_back(text_.get());
    return ahead_.front();
}

int TextReader::get()
{
    int c = peek();
    ahead_.pop_front();
    return c;
}

std::string TextReader::peek_word(std::size_t limit)
{
    std::string word;
    for (std::size_t at = 0; word.size() < limit; ++at) {
        // What is looked at, the ending white space included, stays queued for get.
        if (at == ahead_.size())
            ahead_.push_back(text_.get());
        int c = ahead_[at];
        if (c == end_of_text || is_white_space(c))
            break;
        word.push_back(static_cast<char>(c));
    }
    return word;
}

bool is_white_space(int c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

void skip_white_space(TextReader& reader)
{
    while (is_white_space(reader.peek()))
        reader.get();
}

namespace {

bool is_digit(int c)
{
    return c >= '0' && c <= '9';
}

} // namespace

bool read_word_into(TextReader& reader, char* word, std::size_t capacity)
{
    skip_white_space(reader);
    if (reader.peek() == TextReader::end_of_text)
        return false;
    std::size_t length = 0;
    for (int c = reader.peek(); c != TextReader::end_of_text && !is_white_space(c); c = reader.peek()) {
        reader.get();
        // One place is left for the closing zero: with capacity 4, abcdef is stored as abc and its
        // rest is dropped.
        if (length + 1 < capacity)
            word[length++] = static_cast<char>(c);
    }
    std::fill(word + length, word + capacity, '\0');
    return true;
}

NumberRead read_number(TextReader& reader, std::int32_t& value)
{
    skip_white_space(reader);
    bool negative = false;
    // The sign is taken even when no digit follows, so -x leaves x.
    if (reader.peek() == '+' || reader.peek() == '-')
        negative = reader.get() == '-';
    if (!is_digit(reader.peek()))
        return reader.peek() == TextReader::end_of_text ? NumberRead::end_of_text : NumberRead::no_digits;

    // Unsigned, because overflow of a signed sum would be undefined; 4294967295 ends as -1.
    std::uint32_t sum = 0;
    while (is_digit(reader.peek()))
        sum = sum * 10u + static_cast<std::uint32_t>(reader.get() - '0');
    if (negative)
        sum = 0u - sum;
    value = static_cast<std::int32_t>(sum);
    return NumberRead::stored;
}

} // namespace rulesmod
