#include "pollfiles/utf8_source.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

namespace pollfiles {

namespace {

constexpr std::size_t chunk = 1 << 16;

// "U+20AC EURO SIGN", or "U+263A" where the programs know no name.
std::string code_point_name(char32_t c)
{
    // Room for the prefix, up to eight hex digits and the closing null.
    std::array<char, 16> text {};
    (void)std::snprintf(text.data(), text.size(), "U+%04X", static_cast<unsigned>(c));
    const std::optional<std::string_view> name = platform::character_name(c);
    return name ? std::string(text.data()) + " " + std::string(*name) : std::string(text.data());
}

// Gives two digits a byte with a space between: E2 and 82 become "E2 82".
std::string hex_bytes(std::span<const std::uint8_t> bytes)
{
    std::string text;
    for (std::uint8_t byte : bytes) {
        std::array<char, 4> pair {};
        (void)std::snprintf(pair.data(), pair.size(), "%02X", byte);
        text += (text.empty() ? "" : " ") + std::string(pair.data());
    }
    return text;
}

// The bytes that begin the first sequence of `text` that is no UTF-8;
// nothing where it is all UTF-8.
std::optional<std::string> bytes_no_utf8(std::string_view text)
{
    for (std::string_view rest = text; !rest.empty();) {
        const platform::Utf8Character c = platform::next_utf8_character(rest);
        if (!c.well_formed)
            return hex_bytes(std::span(reinterpret_cast<const std::uint8_t*>(rest.data()), c.length));
        rest.remove_prefix(c.length);
    }
    return std::nullopt;
}

} // namespace

std::vector<std::string> fields_no_utf8(const ReadQuestionFile& file)
{
    std::vector<std::string> warnings;
    for (std::size_t q = 0; q < question_count; ++q) {
        const QuestionEntry& entry = file.question_table[q];
        if (!is_defined(entry))
            continue;
        const std::pair<const char*, std::string> fields[] = { { "label", field_text(entry.label) },
            { "title", field_text(entry.title) }, { "text", std::string(stored_text(file, entry)) } };
        for (const auto& [name, text] : fields) {
            if (const std::optional<std::string> bytes = bytes_no_utf8(text))
                warnings.push_back("question " + std::to_string(q + 1) + ": its " + name + " holds the bytes " + *bytes
                    + ", which are no UTF-8: this source will not compile back to the same file; polltool source "
                      "without --source-encoding gives one that does");
        }
    }
    return warnings;
}

Utf8Source::Utf8Source(std::unique_ptr<platform::ByteSource> utf8, platform::Encoding board)
    : utf8_(std::move(utf8))
    , board_(board)
{
}

platform::Status Utf8Source::fill()
{
    // Four bytes is the longest UTF-8 character, so one split between two chunks is whole before
    // it is decoded: with three bytes left, they move to the front and the next chunk lands behind
    // them.
    while (!ended_ && ahead_.size() - at_ < 4) {
        ahead_.erase(ahead_.begin(), ahead_.begin() + static_cast<long>(at_));
        at_ = 0;
        const std::size_t had = ahead_.size();
        ahead_.resize(had + chunk);
        platform::Result<std::size_t> got = utf8_->read(std::span(ahead_).subspan(had));
        if (!got) {
            // Takes the unfilled zeros off again, or they would pass for text.
            ahead_.resize(had);
            return got.failure();
        }
        ahead_.resize(had + got.value());
        // A read short of a full chunk counts as the end, so the source has to fill the span while
        // it has more.
        ended_ = got.value() < chunk;
    }
    return {};
}

void Utf8Source::found(std::string reason)
{
    if (in_notes_)
        return;
    faults_.push_back(SourceFault { line_, column_, std::move(reason) });
    if (!fault_)
        fault_ = faults_.front();
}

platform::Result<std::size_t> Utf8Source::read(std::span<std::uint8_t> buffer)
{
    std::size_t given = 0;
    while (given < buffer.size()) {
        // The rest of a UTF-8 board's character, already checked.
        if (copy_left_ != 0) {
            buffer[given++] = ahead_[at_++];
            --copy_left_;
            continue;
        }
        if (platform::Status filled = fill(); !filled)
            return filled.failure();
        if (at_ == ahead_.size())
            break;
        const std::string_view text(reinterpret_cast<const char*>(ahead_.data()) + at_, ahead_.size() - at_);
        if (!started_) {
            started_ = true;
            if (text.starts_with("\xEF\xBB\xBF")) {
                at_ += 3;
                continue;
            }
        }
        const platform::Utf8Character c = platform::next_utf8_character(text);
        if (column_ == 1 && c.well_formed && c.code_point == '#')
            in_notes_ = false;
        if (!c.well_formed) {
            found("the bytes " + hex_bytes(std::span(ahead_).subspan(at_, c.length)) + " are no UTF-8");
            buffer[given++] = '?';
            at_ += c.length;
        } else if (board_ == platform::Encoding::utf8) {
            copy_left_ = c.length;
        } else if (const std::optional<std::uint8_t> byte = platform::board_byte(c.code_point, board_)) {
            buffer[given++] = *byte;
            at_ += c.length;
        } else {
            found(code_point_name(c.code_point) + " has no byte in " + std::string(platform::encoding_title(board_)));
            buffer[given++] = '?';
            at_ += c.length;
        }
        if (c.well_formed && c.code_point == '\n') {
            ++line_;
            column_ = 1;
        } else {
            ++column_;
        }
    }
    return given;
}

std::string looks_like_utf8(const Utf8Look& look)
{
    return "this source looks like UTF-8 (" + platform::written_out(look.word) + ")";
}

namespace {

// Where the next byte of 80 or more is, from `at` (the end where none is),
// with the line feeds before it counted into `line_feeds`. A block of 32
// bytes at a time, both in one pass, in a loop of fixed length that the
// compiler does with vector instructions: most of any source is ASCII.
// Once the first character of more than one byte is found, no line is
// counted (`Count`).
template <bool Count>
std::size_t next_high_byte(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t& line_feeds)
{
    constexpr std::size_t block = 32;
    std::size_t count = 0;
    while (at + block <= bytes.size()) {
        const std::uint8_t* from = bytes.data() + at;
        std::uint8_t high = 0;
        std::uint8_t feeds = 0;
        for (std::size_t i = 0; i < block; ++i) {
            high |= from[i];
            feeds += Count && from[i] == '\n' ? 1 : 0;
        }
        if ((high & 0x80) != 0)
            break;
        count += feeds;
        at += block;
    }
    for (; at < bytes.size() && bytes[at] < 0x80; ++at)
        count += Count && bytes[at] == '\n' ? 1 : 0;
    line_feeds += count;
    return at;
}

} // namespace

platform::Result<std::size_t> Utf8Watch::read(std::span<std::uint8_t> buffer)
{
    platform::Result<std::size_t> got = source_->read(buffer);
    if (!got || !valid_)
        return got;
    const std::span<const std::uint8_t> bytes = buffer.first(got.value());
    for (std::size_t at = 0; at < bytes.size() && valid_;) {
        // A run of ASCII between characters: counted and looked at whole.
        if (due_ == 0 && (word_done_ || !multibyte_)) {
            std::size_t line_feeds = 0;
            const std::size_t high = multibyte_ ? next_high_byte<false>(bytes, at, line_feeds)
                                                : next_high_byte<true>(bytes, at, line_feeds);
            if (!multibyte_)
                take_ascii(bytes.subspan(at, high - at), line_feeds);
            at = high;
            if (at == bytes.size())
                break;
        }
        take(bytes[at++]);
    }
    return got;
}

void Utf8Watch::take_ascii(std::span<const std::uint8_t> run, std::size_t line_feeds)
{
    line_ += line_feeds;
    // The word being read: what follows the run's last blank, or the run
    // added to the word before it.
    const auto blank = std::find_if(run.rbegin(), run.rend(),
        [](std::uint8_t byte) { return byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n'; });
    if (blank != run.rend())
        word_.clear();
    const auto start = blank.base();
    const std::size_t room = word_.size() < 40 ? 40 - word_.size() : 0;
    word_.append(start, start + static_cast<long>(std::min<std::size_t>(room, static_cast<std::size_t>(run.end() - start))));
}

void Utf8Watch::take(std::uint8_t byte)
{
    // The word being read, up to the first multibyte character's word end.
    const bool blank = byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n';
    if (!word_done_) {
        if (blank) {
            if (multibyte_) {
                first_.word = word_;
                word_done_ = true;
            }
            word_.clear();
        } else if (word_.size() < 40) {
            word_.push_back(static_cast<char>(byte));
        }
    }
    if (due_ > 0) {
        if (byte < lowest_ || byte > highest_) {
            valid_ = false;
            return;
        }
        lowest_ = 0x80;
        highest_ = 0xBF;
        if (--due_ == 0 && !multibyte_) {
            multibyte_ = true;
            first_.line = line_;
        }
        return;
    }
    if (byte == '\n')
        ++line_;
    if (byte < 0x80)
        return;
    // The lead bytes of well-formed UTF-8, with the bounds of the byte
    // after them that rule out overlong forms, surrogates and code points
    // past U+10FFFF.
    if (byte >= 0xC2 && byte <= 0xDF) {
        due_ = 1;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        due_ = 2;
        lowest_ = byte == 0xE0 ? 0xA0 : 0x80;
        highest_ = byte == 0xED ? 0x9F : 0xBF;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        due_ = 3;
        lowest_ = byte == 0xF0 ? 0x90 : 0x80;
        highest_ = byte == 0xF4 ? 0x8F : 0xBF;
    } else {
        valid_ = false;
    }
}

std::optional<Utf8Look> Utf8Watch::look() const
{
    if (!valid_ || !multibyte_ || due_ != 0)
        return std::nullopt;
    Utf8Look look = first_;
    if (!word_done_)
        look.word = word_;
    return look;
}

std::optional<Utf8Look> Utf8Watch::look_of(std::string_view bytes)
{
    Utf8Watch watch(nullptr);
    for (char c : bytes) {
        if (!watch.valid_)
            break;
        watch.take(static_cast<std::uint8_t>(c));
    }
    return watch.look();
}

} // namespace pollfiles
