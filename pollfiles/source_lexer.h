// The question source as the builder reads it: text as DOS programs wrote
// it (platform/dos_text.h), taken line by line with the lines counted, and
// header lines (those that begin with '#') taken apart.
#pragma once

#include "platform/dos_number.h"
#include "platform/dos_text.h"
#include "pollfiles/question_file.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pollfiles {

inline constexpr int end_of_text = platform::DosText::end_of_text;

// The parts of a header line: the number, the label and title as they are
// kept (cut to 10 and 28 bytes), and their lengths in the line. The texts
// are views of the line given whole, or of the scanner's own copy of the
// parts it was given: valid while the scanner and that line are.
struct HeaderLine {
    std::int16_t number = 0;
    std::string_view label;
    std::string_view title;
    std::size_t label_length = 0;
    std::size_t title_length = 0;
    // Of the bytes cut off, those that continue a UTF-8 character (80 to
    // BF), counted only for the rare field that is cut: with those of the
    // kept part, what a length on a UTF-8 board is less in characters.
    std::size_t label_cut_continuations = 0;
    std::size_t title_cut_continuations = 0;
    bool holds_zero_byte = false;
    // The first field after its '#' (the number, and whatever stands
    // before the first blank or comma), at most 16 characters of it, and
    // whether that is digits alone (and not empty), told as it is taken.
    std::string_view first_field;
    bool first_field_digits = false;
};

// Whether the first field of `header` says something else than its number
// alone (a blank right after the #, a sign, a point, a base prefix, text
// behind the digits): what an operator would be told, or nothing.
std::string header_form_warning(const HeaderLine& header);

// Whether the header's form is the plain one, which has no such warning:
// its first field digits alone, its title without a blank at either end
// (or cut).
inline bool plain_header_form(const HeaderLine& header)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    return header.first_field_digits
        && (header.title.empty() || (!blank(header.title.front()) && !blank(header.title.back()))
            || header.title_length > title_limit);
}

// Takes a header line apart one character at a time, so that a line of any
// length needs no more room than what is kept of it.
class HeaderScanner {
public:
    // The characters of the line after its '#', without the line end: one
    // at a time, or as many as lie together.
    void take(char c);
    void take(std::string_view text);
    // The whole line at once, with whether it holds a zero byte: taken
    // apart in one pass, the texts left where they are.
    void take_line(std::string_view line, bool holds_zero_byte);
    [[nodiscard]] const HeaderLine& header() const { return header_; }
    // On a board whose texts are UTF-8: a label or title that was cut
    // keeps only whole characters, so that no character is split.
    void keep_whole_characters();
    // Starts on the next line, keeping the room its texts took.
    void reset()
    {
        header_.number = 0;
        header_.label = {};
        header_.title = {};
        label_.clear();
        title_.clear();
        first_field_.clear();
        header_.label_length = 0;
        header_.title_length = 0;
        header_.label_cut_continuations = 0;
        header_.title_cut_continuations = 0;
        header_.holds_zero_byte = false;
        header_.first_field = {};
        header_.first_field_digits = false;
        number_ = platform::DosNumber();
        field_state_ = FieldState::first;
    }

private:
    void take_field(char c);
    void take_runs(std::string_view text);

    enum class FieldState { first, separators, label, title };
    HeaderLine header_;
    // What was kept of the parts given one at a time or in runs.
    std::string label_;
    std::string title_;
    std::string first_field_;
    platform::DosNumber number_;
    FieldState field_state_ = FieldState::first;
};

// Whether `c` is a byte that continues a UTF-8 character.
inline bool continues_utf8(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The length of `text` without a UTF-8 character cut short at its end.
std::size_t whole_characters_length(std::string_view text);

// How many bytes of `text` continue a UTF-8 character.
inline std::size_t continuations_in(std::string_view text)
{
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), continues_utf8));
}

// Called for every character of every header line, so defined here to be
// inlined into the compiler's loop.
inline void HeaderScanner::take_field(char c)
{
    switch (field_state_) {
    case FieldState::first:
        if (c != ' ' && c != ',') {
            if (first_field_.size() < 16) {
                header_.first_field_digits = (first_field_.empty() || header_.first_field_digits) && c >= '0' && c <= '9';
                first_field_.push_back(c);
                header_.first_field = first_field_;
            }
            return;
        }
        field_state_ = FieldState::separators;
        return;
    case FieldState::separators:
        if (c == ' ' || c == ',')
            return;
        field_state_ = FieldState::label;
        [[fallthrough]];
    case FieldState::label:
        if (c == ' ') {
            field_state_ = FieldState::title;
            return;
        }
        if (label_.size() < label_limit) {
            label_.push_back(c);
            header_.label = label_;
        } else if (continues_utf8(c))
            ++header_.label_cut_continuations;
        ++header_.label_length;
        return;
    case FieldState::title:
        if (title_.size() < title_limit) {
            title_.push_back(c);
            header_.title = title_;
        } else if (continues_utf8(c))
            ++header_.title_cut_continuations;
        ++header_.title_length;
        return;
    }
}

inline void HeaderScanner::take(char c)
{
    header_.holds_zero_byte = header_.holds_zero_byte || c == '\0';
    if (number_.take(c))
        header_.number = number_.value();
    take_field(c);
}

// A header line's number, label and title, the texts its own.
struct ParsedHeaderLine {
    std::int16_t number = 0;
    std::string label;
    std::string title;
    std::size_t label_length = 0;
    std::size_t title_length = 0;
};

// The whole line, '#' first, without its line end.
ParsedHeaderLine parse_header_line(std::string_view line);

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
    // Whether the characters taken so far decide it: the marker after the
    // number was taken, or the line is no option line.
    [[nodiscard]] bool decided() const { return state_ == State::option || state_ == State::none; }

private:
    enum class State { leading, digits, option, none };
    State state_ = State::leading;
    int value_ = 0;
    int digits_ = 0;
};

// A whole source's text as DOS programs wrote it (the rules of
// platform/dos_text.h), read ahead through a large buffer, as a file or a
// pipe may be but a console answer may not: a CR that ends one buffer and
// an LF that starts the next are one line end, and the ordinary
// characters are taken without a call.
class SourceText {
public:
    explicit SourceText(std::istream& in) : buffer_(in.rdbuf()), chunk_(chunk_size) { }

    // The rest of the line being read, without its line end, taken whole
    // where it lies in the buffer up to its line end with no Ctrl-Z in it;
    // otherwise nothing, and nothing is taken.
    std::optional<std::string_view> rest_of_line()
    {
        if (next_ == end_)
            return std::nullopt;
        const char* lf = line_feed_from(next_);
        if (lf == nullptr || ctrl_z_at_ < lf)
            return std::nullopt;
        const char* stop = lf != next_ && lf[-1] == '\r' ? lf - 1 : lf;
        const std::string_view line(next_, static_cast<std::size_t>(stop - next_));
        next_ = lf + 1;
        return line;
    }

    // Whether a line that rest_of_line gave holds a zero byte: at once
    // where the chunk's next zero byte lies beyond it, as it mostly does.
    bool holds_zero_byte(std::string_view line)
    {
        return zero_at_ < line.data() + line.size() && zero_byte_from(line);
    }

    // Takes the next character; end_of_text at the end.
    int get()
    {
        if (next_ != end_) {
            const auto c = static_cast<unsigned char>(*next_);
            if (c != '\r' && c != ctrl_z) {
                ++next_;
                return c;
            }
        }
        return get_slowly();
    }

private:
    static constexpr std::size_t chunk_size = std::size_t { 64 } * 1024;

    // The first line feed from `from` on in the chunk, or nothing. Most
    // lines are short, so it is looked for eight bytes at a time without a
    // call: the lowest byte of a word that the zero-byte test marks is its
    // first line feed (a borrow can mark only bytes after it).
    const char* line_feed_from(const char* from) const
    {
        if constexpr (std::endian::native == std::endian::little) {
            constexpr std::uint64_t line_feeds = 0x0A0A0A0A0A0A0A0Aull;
            constexpr std::uint64_t low_bits = 0x0101010101010101ull;
            constexpr std::uint64_t high_bits = 0x8080808080808080ull;
            for (int words = 0; words < 8 && end_ - from >= 8; ++words, from += 8) {
                std::uint64_t eight = 0;
                std::memcpy(&eight, from, 8);
                const std::uint64_t x = eight ^ line_feeds;
                if (const std::uint64_t marked = (x - low_bits) & ~x & high_bits; marked != 0)
                    return from + std::countr_zero(marked) / 8;
            }
        }
        return static_cast<const char*>(std::memchr(from, '\n', static_cast<std::size_t>(end_ - from)));
    }
    static constexpr unsigned char ctrl_z = 0x1A;

    int get_slowly();
    bool refill();
    bool zero_byte_from(std::string_view line);

    std::streambuf* buffer_;
    std::vector<char> chunk_;
    const char* next_ = nullptr;
    const char* end_ = nullptr;
    // The chunk's first Ctrl-Z (where its text ends), and the first zero
    // byte from the line last asked about on; end_ where there is none.
    const char* ctrl_z_at_ = nullptr;
    const char* zero_at_ = nullptr;
    bool ended_ = false;
};

// The source's characters, with each line end as '\n', and the number of
// the line being read (from 1).
class SourceLines {
public:
    explicit SourceLines(SourceText& text) : text_(text) { }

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
    // Takes the rest of the line being read at once, where it can.
    std::optional<std::string_view> rest_of_line() { return text_.rest_of_line(); }
    bool holds_zero_byte(std::string_view line) { return text_.holds_zero_byte(line); }
    [[nodiscard]] std::size_t number() const { return number_; }

private:
    SourceText& text_;
    std::size_t number_ = 0;
};

} // namespace pollfiles
