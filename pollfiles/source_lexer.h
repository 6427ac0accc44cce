// The question source as the builder reads it: text as DOS programs wrote
// it (platform/dos_text.h), taken line by line with the lines counted, and
// header lines (those that begin with '#') taken apart.
#pragma once

#include "platform/dos_text.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace pollfiles {

inline constexpr int end_of_text = platform::DosText::end_of_text;

// The parts of a header line: the number, the label and title as they are
// kept (cut to 10 and 28 characters), and their lengths in the line.
struct HeaderLine {
    std::int16_t number = 0;
    std::string label;
    std::string title;
    std::size_t label_length = 0;
    std::size_t title_length = 0;
    bool holds_zero_byte = false;
    // The first field after its '#' (the number, and whatever stands
    // before the first blank or comma), at most 16 characters of it.
    std::string first_field;
};

// Whether the first field of `header` says something else than its number
// alone (a blank right after the #, a sign, a point, a base prefix, text
// behind the digits): what an operator would be told, or nothing.
std::string header_form_warning(const HeaderLine& header);

// Takes a header line apart one character at a time, so that a line of any
// length needs no more room than what is kept of it.
class HeaderScanner {
public:
    // The characters of the line after its '#', without the line end.
    void take(char c);
    [[nodiscard]] const HeaderLine& header() const { return header_; }

private:
    void take_number(char c);
    void take_field(char c);

    enum class NumberState { leading, after_sign, digits, done };
    enum class FieldState { first, separators, label, title };
    HeaderLine header_;
    NumberState number_state_ = NumberState::leading;
    FieldState field_state_ = FieldState::first;
    bool negative_ = false;
    std::uint32_t sum_ = 0;
};

// The whole line, '#' first, without its line end.
HeaderLine parse_header_line(std::string_view line);

// The number of an option line (its first non-blank text a number of up
// to three digits followed by ')' or '.'), read as the line comes.
class OptionNumber {
public:
    void take(char c)
    {
        if (state_ == State::option || state_ == State::none)
            return;
        if (state_ == State::leading && (c == ' ' || c == '\t'))
            return;
        if ((state_ == State::leading || state_ == State::digits) && c >= '0' && c <= '9' && digits_ < 3) {
            value_ = value_ * 10 + (c - '0');
            ++digits_;
            state_ = State::digits;
            return;
        }
        state_ = state_ == State::digits && (c == ')' || c == '.') ? State::option : State::none;
    }
    [[nodiscard]] int number() const { return state_ == State::option ? value_ : -1; }

private:
    enum class State { leading, digits, option, none };
    State state_ = State::leading;
    int value_ = 0;
    int digits_ = 0;
};

// The source's characters, with each line end as '\n', and the number of
// the line being read (from 1).
class SourceLines {
public:
    explicit SourceLines(platform::DosText& text) : text_(text) { }

    // Takes the first character of the next line; end_of_text if none.
    int start_line()
    {
        int c = text_.get();
        if (c != end_of_text)
            ++number_;
        return c;
    }
    // Takes the next character of the line being read.
    int next() { return text_.get(); }
    [[nodiscard]] std::size_t number() const { return number_; }

private:
    platform::DosText& text_;
    std::size_t number_ = 0;
};

} // namespace pollfiles
