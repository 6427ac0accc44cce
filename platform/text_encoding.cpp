/*
 * Converts text between bytes in one of three encodings, code points and UTF-8, and makes it fit
 * to print on a terminal. decode_one is the single UTF-8 decoder: to_utf8, written_out and
 * next_utf8_character all step through text by the length it returns, which is at least one, so
 * their progress is assured even on malformed input. Board bytes go through to_utf8 first and
 * written_out second, while board_byte takes the opposite way, from a code point back to one byte.
 */
#include "platform/text_encoding.h"

#include <algorithm>
#include <array>
#include <utility>
#include <cstdint>
#include <cstdio>

namespace platform {

namespace {

constexpr char32_t replacement_character = 0xFFFD;

// The characters of code page 437's upper half, 0x80 to 0xFF.
constexpr std::array<char16_t, 128> cp437_upper { {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC,
    0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310,
    0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C,
    0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF,
    0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2,
    0x25A0, 0x00A0,
} };

// Appends `c` in the shortest form, one to four bytes, with the high bits in the lead byte and six
// bits in each later one. U+00E9 becomes 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9. The value is
// not checked, so it must be a real character, not a surrogate or a number above 0x10FFFF.
void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The range the second byte of a sequence that begins with `lead` must lie
// in, as Unicode's table of well-formed UTF-8 gives it; every later byte
// lies in 0x80 to 0xBF.
struct SecondByte {
    std::uint8_t low;
    std::uint8_t high;
};

SecondByte second_byte_range(std::uint8_t lead)
{
    // The narrowed ranges shut out values that have a valid lead byte but no valid meaning: after
    // 0xE0 and 0xF0, forms longer than needed; after 0xED, the surrogates U+D800 to U+DFFF; after
    // 0xF4, values above U+10FFFF.
    switch (lead) {
    case 0xE0:
        return { 0xA0, 0xBF };
    case 0xED:
        return { 0x80, 0x9F };
    case 0xF0:
        return { 0x90, 0xBF };
    case 0xF4:
        return { 0x80, 0x8F };
    default:
        return { 0x80, 0xBF };
    }
}

// The bytes of the sequence that `lead` begins, or 0 where no sequence
// begins with it.
std::size_t sequence_length(std::uint8_t lead)
{
    if (lead < 0x80)
        return 1;
    // 0xC0 and 0xC1 are left out because they could only spell ASCII in two bytes; 0x80 to 0xBF
    // are later bytes and begin nothing.
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

// Decodes the character at the start of `text` into `c`: the bytes it
// took. Where no well-formed character begins there, `c` is U+FFFD and
// the bytes taken are the maximal subpart of a sequence (at least one),
// so that each becomes one U+FFFD, as Unicode recommends.
std::size_t decode_one(std::string_view text, char32_t& c)
{
    // Reads the first byte without a check, so `text` must not be empty.
    const auto lead = static_cast<std::uint8_t>(text[0]);
    const std::size_t length = sequence_length(lead);
    // Set first, so that every early return for a malformed sequence leaves U+FFFD; the decoded
    // value replaces it only after the last byte has passed.
    c = replacement_character;
    if (length == 0)
        return 1;
    if (length == 1) {
        c = lead;
        return 1;
    }
    // Keeps the lead byte's payload bits: the mask is 0x1F for two bytes, 0x0F for three and 0x07
    // for four.
    char32_t value = lead & (0xFF >> (length + 1));
    const SecondByte second = second_byte_range(lead);
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= text.size())
            return i;
        const auto byte = static_cast<std::uint8_t>(text[i]);
        const std::uint8_t low = i == 1 ? second.low : 0x80;
        const std::uint8_t high = i == 1 ? second.high : 0xBF;
        // The offending byte is not counted, so it is decoded afresh as a possible start. For 0xE2
        // 0x82 0x41 this returns 2, and the "A" survives.
        if (byte < low || byte > high)
            return i;
        value = (value << 6) | (byte & 0x3F);
    }
    c = value;
    return length;
}

// Characters that make a terminal act rather than show: C1 controls, and
// the controls that reorder bidirectional text.
bool acts_on_terminal(char32_t c)
{
    return (c >= 0x80 && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E)
        || (c >= 0x2066 && c <= 0x2069);
}

} // namespace

// The match is exact, case included: "UTF-8" in capitals is no known name.
std::optional<Encoding> encoding_named(std::string_view name)
{
    if (name == "cp437")
        return Encoding::cp437;
    if (name == "latin1")
        return Encoding::latin1;
    if (name == "utf-8")
        return Encoding::utf8;
    return std::nullopt;
}

Utf8Character next_utf8_character(std::string_view utf8)
{
    Utf8Character character;
    character.length = decode_one(utf8, character.code_point);
    // U+FFFD stands for an error but can also be written in the text itself. Only its own three
    // bytes, 0xEF 0xBF 0xBD, count as well formed; a stray 0x80 yields the same code point and
    // does not.
    character.well_formed = character.code_point != replacement_character
        || utf8.substr(0, character.length) == std::string_view("\xEF\xBF\xBD");
    return character;
}

std::optional<std::uint8_t> board_byte(char32_t c, Encoding encoding)
{
    if (c < 0x80)
        return static_cast<std::uint8_t>(c);
    switch (encoding) {
    case Encoding::latin1:
        // Latin-1 bytes equal their code points, so only the range matters: U+00E9 is 0xE9, while
        // U+20AC has no byte.
        return c <= 0xFF ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(c)) : std::nullopt;
    case Encoding::cp437:
        // The table's index is the byte less 0x80: U+00E9 stands at index 2, so its byte is 0x82.
        for (std::size_t i = 0; i < cp437_upper.size(); ++i) {
            if (cp437_upper[i] == c)
                return static_cast<std::uint8_t>(0x80 + i);
        }
        return std::nullopt;
    // Beyond ASCII, a UTF-8 character takes at least two bytes, so no single byte can stand for
    // it.
    case Encoding::utf8:
        break;
    }
    return std::nullopt;
}

std::optional<std::string_view> character_name(char32_t c)
{
    using Named = std::pair<char32_t, std::string_view>;
    // The size is to grow with each added row; one too large would leave rows that give U+0000 an
    // empty name.
    static constexpr std::array<Named, 24> names { {
        { 0x00A9, "COPYRIGHT SIGN" },
        { 0x00AE, "REGISTERED SIGN" },
        { 0x00B4, "ACUTE ACCENT" },
        { 0x00B8, "CEDILLA" },
        { 0x0152, "LATIN CAPITAL LIGATURE OE" },
        { 0x0153, "LATIN SMALL LIGATURE OE" },
        { 0x0160, "LATIN CAPITAL LETTER S WITH CARON" },
        { 0x0161, "LATIN SMALL LETTER S WITH CARON" },
        { 0x0178, "LATIN CAPITAL LETTER Y WITH DIAERESIS" },
        { 0x02C6, "MODIFIER LETTER CIRCUMFLEX ACCENT" },
        { 0x02DC, "SMALL TILDE" },
        { 0x2013, "EN DASH" },
        { 0x2014, "EM DASH" },
        { 0x2018, "LEFT SINGLE QUOTATION MARK" },
        { 0x2019, "RIGHT SINGLE QUOTATION MARK" },
        { 0x201A, "SINGLE LOW-9 QUOTATION MARK" },
        { 0x201C, "LEFT DOUBLE QUOTATION MARK" },
        { 0x201D, "RIGHT DOUBLE QUOTATION MARK" },
        { 0x201E, "DOUBLE LOW-9 QUOTATION MARK" },
        { 0x2022, "BULLET" },
        { 0x2026, "HORIZONTAL ELLIPSIS" },
        { 0x20AC, "EURO SIGN" },
        { 0x2122, "TRADE MARK SIGN" },
        { 0xFEFF, "ZERO WIDTH NO-BREAK SPACE" },
    } };
    const auto* found = std::find_if(names.begin(), names.end(), [c](const Named& named) { return named.first == c; });
    return found == names.end() ? std::nullopt : std::optional<std::string_view>(found->second);
}

std::string_view encoding_title(Encoding encoding)
{
    switch (encoding) {
    case Encoding::cp437:
        return "code page 437";
    case Encoding::latin1:
        return "Latin-1";
    case Encoding::utf8:
        break;
    }
    return "UTF-8";
}

std::string to_utf8(std::string_view text, Encoding encoding)
{
    std::string out;
    // A first guess only: bytes above ASCII grow, as code page 437's 0xB0 becomes U+2591, three
    // bytes.
    out.reserve(text.size());
    while (!text.empty()) {
        // ASCII is the same in every encoding: taken a run at a time.
        const auto ascii_end = std::find_if(
            text.begin(), text.end(), [](char byte) { return static_cast<unsigned char>(byte) >= 0x80; });
        out.append(text.begin(), ascii_end);
        text.remove_prefix(static_cast<std::size_t>(ascii_end - text.begin()));
        if (text.empty())
            break;
        const auto byte = static_cast<std::uint8_t>(text[0]);
        // This is already the answer for Latin-1; the other two encodings replace it below, and
        // only UTF-8 may take more than one byte.
        char32_t c = byte;
        std::size_t taken = 1;
        if (byte >= 0x80) {
            if (encoding == Encoding::cp437)
                c = cp437_upper[byte - 0x80];
            else if (encoding == Encoding::utf8)
                taken = decode_one(text, c);
        }
        append_utf8(out, c);
        text.remove_prefix(taken);
    }
    return out;
}

std::string written_out(std::string_view utf8)
{
    std::string shown;
    shown.reserve(utf8.size());
    while (!utf8.empty()) {
        // Printable ASCII, most of any text, is taken a run at a time.
        const auto plain = std::find_if(utf8.begin(), utf8.end(), [](char byte) {
            return static_cast<unsigned char>(byte) < 0x20 || static_cast<unsigned char>(byte) >= 0x7F;
        });
        shown.append(utf8.begin(), plain);
        utf8.remove_prefix(static_cast<std::size_t>(plain - utf8.begin()));
        if (utf8.empty())
            break;
        char32_t c = 0;
        const std::size_t taken = decode_one(utf8, c);
        std::array<char, 16> code {};
        // Line breaks and tabs are escaped too, so the result stays on one line: a newline shows
        // as \x0a, an escape character as \x1b.
        if (c < 0x20 || c == 0x7F) {
            (void)std::snprintf(code.data(), code.size(), "\\x%02x", static_cast<unsigned>(c));
            shown += code.data();
        } else if (acts_on_terminal(c)) {
            (void)std::snprintf(code.data(), code.size(), "\\u{%X}", static_cast<unsigned>(c));
            shown += code.data();
        } else {
            append_utf8(shown, c);
        }
        utf8.remove_prefix(taken);
    }
    return shown;
}

std::string shown_on_terminal(std::string_view utf8)
{
    std::string shown = written_out(utf8);
    // Quotes appear only where something was changed, which sets altered text apart from text
    // shown as it is.
    return shown == utf8 ? shown : "'" + shown + "'";
}

std::string shown_board_text(std::string_view bytes, Encoding encoding)
{
    return written_out(to_utf8(bytes, encoding));
}

} // namespace platform
