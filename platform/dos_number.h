// A number read as the board's DOS programs read one: blanks (space, tab)
// first, one sign, then the digits; no digit reads as 0, and the value
// wraps at 16 bits. Read a character at a time, so that a line of any
// length needs no room.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

class DosNumber {
public:
    // Takes the next character; false once the number has ended (the
    // character that ends it is not part of it).
    bool take(char c)
    {
        switch (state_) {
        case State::leading:
            if (c == ' ' || c == '\t') {
                ++taken_;
                return true;
            }
            if (c == '+' || c == '-') {
                negative_ = c == '-';
                state_ = State::after_sign;
                ++taken_;
                return true;
            }
            [[fallthrough]];
        case State::after_sign:
        case State::digits:
            if (c < '0' || c > '9') {
                state_ = State::done;
                return false;
            }
            sum_ = sum_ * 10u + static_cast<std::uint32_t>(c - '0');
            magnitude_ = std::min<std::uint64_t>(magnitude_ * 10 + static_cast<std::uint64_t>(c - '0'), 1u << 31);
            ++digits_;
            ++taken_;
            state_ = State::digits;
            return true;
        case State::done:
            return false;
        }
        return false;
    }

    // The value as the DOS programs have it, wrapped at 16 bits.
    [[nodiscard]] std::int16_t value() const
    {
        return static_cast<std::int16_t>(static_cast<std::uint16_t>((negative_ ? 0u - sum_ : sum_) & 0xFFFFu));
    }
    [[nodiscard]] bool negative() const { return negative_; }
    [[nodiscard]] std::size_t digits() const { return digits_; }
    // The digits' own value, up to 2^31, which a note compares with value().
    [[nodiscard]] std::uint64_t magnitude() const { return magnitude_; }
    // How many characters belong to the number: blanks, sign and digits.
    [[nodiscard]] std::size_t taken() const { return taken_; }

private:
    enum class State { leading, after_sign, digits, done };
    State state_ = State::leading;
    bool negative_ = false;
    std::uint32_t sum_ = 0;
    std::uint64_t magnitude_ = 0;
    std::size_t digits_ = 0;
    std::size_t taken_ = 0;
};

// The number at the start of `text`.
inline DosNumber read_dos_number(std::string_view text)
{
    DosNumber number;
    std::size_t at = 0;
    while (at < text.size() && number.take(text[at]))
        ++at;
    return number;
}

} // namespace platform
