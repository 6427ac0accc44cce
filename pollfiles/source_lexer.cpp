#include "pollfiles/source_lexer.h"

#include "pollfiles/question_file.h"

#include <algorithm>
#include <cstring>

namespace pollfiles {

namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

namespace {

// A title that begins or ends with a blank keeps it: two blanks between
// label and title, or blanks at the end of the line.
std::string title_blank_warning(std::string_view title)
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
    const std::string_view field = header.first_field;
    if (plain_header_form(header))
        return {};
    const auto names = [&] {
        return "the label is '" + std::string(header.label) + "'"
            + (header.title.empty() ? std::string() : " and the title '" + std::string(header.title) + "'");
    };
    if (field.empty())
        return "a blank follows the # at once, so the number is read from the next word and " + names();
    std::size_t at = field[0] == '+' || field[0] == '-' ? 1 : 0;
    std::size_t digits = at;
    while (digits < field.size() && is_digit(field[digits]))
        ++digits;
    if (digits == at)
        return {};
    // Made only where a warning is due: most headers have none.
    const std::string_view rest = field.substr(digits);
    const auto number = [&header] { return std::to_string(header.number); };
    if (at == 1)
        return "the number is written with a sign; it is read as " + number();
    if (rest.size() > 1 && rest[0] == '.' && is_digit(rest[1]))
        return "the number is written with a point; only " + number() + " is read";
    if (digits - at == 1 && field[at] == '0' && !rest.empty() && (rest[0] == 'x' || rest[0] == 'X'))
        return "the number is written with a base prefix; only the 0 before it is read";
    if (!rest.empty())
        return "'" + std::string(rest) + "' after the number belongs to the number's field and is ignored; " + names();
    // A title that was cut ends where the cut is, not where the operator
    // put a blank.
    return header.title_length > title_limit ? std::string() : title_blank_warning(header.title);
}

namespace {

// Appends of `part` what fits below `limit` bytes; the UTF-8 continuation
// bytes of what does not.
std::size_t append_kept(std::string& kept, std::string_view part, std::size_t limit)
{
    const std::size_t room = kept.size() < limit ? limit - kept.size() : 0;
    kept.append(part.substr(0, room));
    return room < part.size() ? continuations_in(part.substr(room)) : 0;
}

} // namespace

void HeaderScanner::take(std::string_view text)
{
    header_.holds_zero_byte = header_.holds_zero_byte || text.find('\0') != std::string_view::npos;
    take_runs(text);
}

void HeaderScanner::take_line(std::string_view line, bool holds_zero_byte)
{
    header_.holds_zero_byte = holds_zero_byte;
    // The fields as take_field takes them: the first up to a blank or a
    // comma, then blanks and commas, the label up to a blank, the title
    // the rest. A first field that begins with a digit is read as the
    // DOS programs read its digits (wrapping at 16 bits) as it is passed.
    std::size_t at = 0;
    std::size_t digits = 0;
    if (!line.empty() && is_digit(line[0])) {
        std::uint32_t sum = 0;
        for (; at < line.size() && is_digit(line[at]); ++at)
            sum = sum * 10u + static_cast<std::uint32_t>(line[at] - '0');
        header_.number = static_cast<std::int16_t>(static_cast<std::uint16_t>(sum & 0xFFFFu));
        digits = at;
    } else {
        for (std::size_t taken = 0; taken < line.size() && number_.take(line[taken]); ++taken)
            header_.number = number_.value();
    }
    while (at < line.size() && line[at] != ' ' && line[at] != ',')
        ++at;
    header_.first_field = line.substr(0, std::min<std::size_t>(at, 16));
    header_.first_field_digits = digits != 0 && digits >= header_.first_field.size();
    if (at == line.size())
        return;
    field_state_ = FieldState::separators;
    ++at;
    while (at < line.size() && (line[at] == ' ' || line[at] == ','))
        ++at;
    if (at == line.size())
        return;
    // A label is a few characters: looked through without a call.
    std::size_t blank = at;
    while (blank < line.size() && line[blank] != ' ')
        ++blank;
    const std::string_view label = line.substr(at, blank - at);
    header_.label = label.substr(0, label_limit);
    header_.label_length = label.size();
    header_.label_cut_continuations = label.size() > label_limit ? continuations_in(label.substr(label_limit)) : 0;
    field_state_ = FieldState::label;
    if (blank == line.size())
        return;
    const std::string_view title = line.substr(blank + 1);
    header_.title = title.substr(0, title_limit);
    header_.title_length = title.size();
    header_.title_cut_continuations = title.size() > title_limit ? continuations_in(title.substr(title_limit)) : 0;
    field_state_ = FieldState::title;
}

void HeaderScanner::take_runs(std::string_view text)
{
    for (std::size_t at = 0; at < text.size() && number_.take(text[at]); ++at)
        header_.number = number_.value();
    // The label and the title are taken a run of characters at a time;
    // the first field and the separators before the label one by one.
    std::size_t at = 0;
    while (at < text.size()) {
        if (field_state_ == FieldState::label) {
            // A label is a few characters: looked through here, without a
            // call for each.
            std::size_t end = at;
            while (end < text.size() && text[end] != ' ')
                ++end;
            const std::string_view run = text.substr(at, end - at);
            header_.label_cut_continuations += append_kept(label_, run, label_limit);
            header_.label = label_;
            header_.label_length += run.size();
            at = end;
            if (at < text.size()) {
                field_state_ = FieldState::title;
                ++at;
            }
        } else if (field_state_ == FieldState::title) {
            const std::string_view run = text.substr(at);
            header_.title_cut_continuations += append_kept(title_, run, title_limit);
            header_.title = title_;
            header_.title_length += run.size();
            at = text.size();
        } else {
            take_field(text[at++]);
        }
    }
}

std::size_t whole_characters_length(std::string_view text)
{
    // The last character's lead byte, and the bytes its form asks for.
    std::size_t lead = text.size();
    while (lead > 0 && continues_utf8(text[lead - 1]))
        --lead;
    if (lead == 0)
        return text.size();
    const auto byte = static_cast<unsigned char>(text[lead - 1]);
    const std::size_t wanted = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    const std::size_t has = text.size() - (lead - 1);
    return has < wanted ? lead - 1 : text.size();
}

void HeaderScanner::keep_whole_characters()
{
    if (header_.label_length > label_limit)
        header_.label = header_.label.substr(0, whole_characters_length(header_.label));
    if (header_.title_length > title_limit)
        header_.title = header_.title.substr(0, whole_characters_length(header_.title));
}

bool SourceText::refill()
{
    if (ended_ || buffer_ == nullptr)
        return false;
    const std::streamsize got = buffer_->sgetn(chunk_.data(), static_cast<std::streamsize>(chunk_.size()));
    next_ = chunk_.data();
    end_ = next_ + std::max<std::streamsize>(got, 0);
    // The chunk's first Ctrl-Z and zero byte, looked for once for all its
    // lines.
    const auto first = [this](char c) {
        const void* found = std::memchr(next_, c, static_cast<std::size_t>(end_ - next_));
        return found != nullptr ? static_cast<const char*>(found) : end_;
    };
    ctrl_z_at_ = first(static_cast<char>(ctrl_z));
    zero_at_ = first('\0');
    return next_ != end_;
}

bool SourceText::zero_byte_from(std::string_view line)
{
    while (zero_at_ < line.data()) {
        const char* from = zero_at_ + 1;
        const void* found = std::memchr(from, '\0', static_cast<std::size_t>(end_ - from));
        zero_at_ = found != nullptr ? static_cast<const char*>(found) : end_;
    }
    return zero_at_ < line.data() + line.size();
}

int SourceText::get_slowly()
{
    if (next_ == end_ && !refill()) {
        ended_ = true;
        return end_of_text;
    }
    const auto c = static_cast<unsigned char>(*next_++);
    if (c == ctrl_z) {
        ended_ = true;
        next_ = end_;
        return end_of_text;
    }
    if (c != '\r')
        return c;
    // A CR is a line end only with the LF after it, which may be the first
    // character of the next buffer.
    if (next_ == end_ && !refill())
        return '\r';
    if (*next_ == '\n') {
        ++next_;
        return '\n';
    }
    return '\r';
}

ParsedHeaderLine parse_header_line(std::string_view line)
{
    HeaderScanner scanner;
    for (char c : line.substr(std::min<std::size_t>(1, line.size())))
        scanner.take(c);
    const HeaderLine& header = scanner.header();
    return { .number = header.number,
        .label = std::string(header.label),
        .title = std::string(header.title),
        .label_length = header.label_length,
        .title_length = header.title_length };
}

} // namespace pollfiles
