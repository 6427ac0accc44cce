#include "pollfiles/source_lexer.h"

#include "pollfiles/question_file.h"

#include <algorithm>

namespace pollfiles {

namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

void HeaderScanner::take_number(char c)
{
    switch (number_state_) {
    case NumberState::leading:
        if (c == ' ' || c == '\t')
            return;
        if (c == '+' || c == '-') {
            negative_ = c == '-';
            number_state_ = NumberState::after_sign;
            return;
        }
        [[fallthrough]];
    case NumberState::after_sign:
    case NumberState::digits:
        if (!is_digit(c)) {
            number_state_ = NumberState::done;
            return;
        }
        sum_ = sum_ * 10u + static_cast<std::uint32_t>(c - '0');
        number_state_ = NumberState::digits;
        header_.number = static_cast<std::int16_t>(static_cast<std::uint16_t>((negative_ ? 0u - sum_ : sum_) & 0xFFFFu));
        return;
    case NumberState::done:
        return;
    }
}

void HeaderScanner::take_field(char c)
{
    switch (field_state_) {
    case FieldState::first:
        if (c != ' ' && c != ',') {
            if (header_.first_field.size() < 16)
                header_.first_field.push_back(c);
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
        if (header_.label.size() < label_limit)
            header_.label.push_back(c);
        ++header_.label_length;
        return;
    case FieldState::title:
        if (header_.title.size() < title_limit)
            header_.title.push_back(c);
        ++header_.title_length;
        return;
    }
}

void HeaderScanner::take(char c)
{
    header_.holds_zero_byte = header_.holds_zero_byte || c == '\0';
    take_number(c);
    take_field(c);
}

namespace {

// A title that begins or ends with a blank keeps it: two blanks between
// label and title, or blanks at the end of the line.
std::string title_blank_warning(const std::string& title)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    if (!title.empty() && blank(title.front()))
        return "the title begins with a blank (more than one blank after the label), which it keeps";
    if (!title.empty() && blank(title.back()))
        return "the title ends with a blank, which it keeps";
    return {};
}

} // namespace

std::string header_form_warning(const HeaderLine& header)
{
    const std::string& field = header.first_field;
    const std::string names = "the label is '" + header.label + "'"
        + (header.title.empty() ? std::string() : " and the title '" + header.title + "'");
    if (field.empty())
        return "a blank follows the # at once, so the number is read from the next word and " + names;
    std::size_t at = field[0] == '+' || field[0] == '-' ? 1 : 0;
    std::size_t digits = at;
    while (digits < field.size() && is_digit(field[digits]))
        ++digits;
    if (digits == at)
        return {};
    const std::string rest = field.substr(digits);
    const std::string number = std::to_string(header.number);
    if (at == 1)
        return "the number is written with a sign; it is read as " + number;
    if (rest.size() > 1 && rest[0] == '.' && is_digit(rest[1]))
        return "the number is written with a point; only " + number + " is read";
    if (field.substr(at, digits - at) == "0" && !rest.empty() && (rest[0] == 'x' || rest[0] == 'X'))
        return "the number is written with a base prefix; only the 0 before it is read";
    if (!rest.empty())
        return "'" + rest + "' after the number belongs to the number's field and is ignored; " + names;
    return title_blank_warning(header.title);
}

HeaderLine parse_header_line(std::string_view line)
{
    HeaderScanner scanner;
    for (char c : line.substr(std::min<std::size_t>(1, line.size())))
        scanner.take(c);
    return scanner.header();
}

} // namespace pollfiles
