/*
 * Turns text into JSON strings and arrays, and keeps a copy of a stream's output while passing it
 * on. KeptErrors sets no buffer of its own, so characters reach overflow or xsputn directly, and
 * both append to kept_, which lines() later splits.
 */
#include "platform/json.h"

#include "platform/text_encoding.h"

#include <array>
#include <cstdio>

namespace platform {

std::string json_string(std::string_view text)
{
    const std::string valid = to_utf8(text, Encoding::utf8);
    std::string quoted = "\"";
    for (char c : valid) {
        // Where char is signed, the bytes of a multibyte character would be negative and pass the
        // test for below 0x20.
        auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            std::array<char, 8> escaped {};
            (void)std::snprintf(escaped.data(), escaped.size(), "\\u%04x", byte);
            quoted += escaped.data();
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

std::vector<std::string> KeptErrors::lines() const
{
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < kept_.size();) {
        std::size_t end = kept_.find('\n', start);
        if (end == std::string::npos)
            end = kept_.size();
        lines.push_back(kept_.substr(start, end - start));
        // Steps over the line end, so "a\n" gives one line, while "a\n\nb" gives an empty one
        // between.
        start = end + 1;
    }
    return lines;
}

KeptErrors::int_type KeptErrors::overflow(int_type c)
{
    // An end-of-file argument carries no character, so nothing is kept and success is reported.
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    kept_ += traits_type::to_char_type(c);
    return target_->sputc(traits_type::to_char_type(c));
}

std::streamsize KeptErrors::xsputn(const char* text, std::streamsize count)
{
    kept_.append(text, static_cast<std::size_t>(count));
    return target_->sputn(text, count);
}

int KeptErrors::sync()
{
    return target_->pubsync();
}

std::string json_strings(const std::vector<std::string>& texts)
{
    std::string array = "[";
    for (const std::string& text : texts)
        array += (array.size() == 1 ? "" : ", ") + json_string(text);
    return array + "]";
}

} // namespace platform
