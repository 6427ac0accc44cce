// Board texts in the code page they were written in, turned into UTF-8 by
// the programs' own tables, the same on every system: code page 437's upper
// half, Latin-1, and a strict UTF-8 decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

enum class Encoding { cp437, latin1, utf8 };

// The encoding named `cp437`, `latin1` or `utf-8`.
std::optional<Encoding> encoding_named(std::string_view name);

// `text` as valid UTF-8. In the utf-8 encoding, what is no well-formed
// UTF-8 (a code point above U+10FFFF, a surrogate, an overlong form, a
// five- or six-byte form, a lone continuation byte, a sequence cut short)
// becomes U+FFFD, one for each maximal subpart, as Unicode recommends.
std::string to_utf8(std::string_view text, Encoding encoding);

// One character of UTF-8 text: its code point, the bytes it takes, and
// whether they are well-formed UTF-8 (a U+FFFD written in the text is; a
// malformed sequence, its maximal subpart, gives U+FFFD and is not).
struct Utf8Character {
    char32_t code_point = 0;
    std::size_t length = 1;
    bool well_formed = true;
};
// The character at the start of `utf8`, which is not empty.
Utf8Character next_utf8_character(std::string_view utf8);

// The board's byte for `c` in its code page: U+0000 to U+007F the same
// byte, code page 437's upper half by the programs' own table (the one
// to_utf8 decodes with), Latin-1's U+0080 to U+00FF the same byte; nothing
// where the code page has no byte for it (the glyphs some fonts show for
// code page 437's control bytes among them). Not for utf8, whose text is
// its own bytes.
std::optional<std::uint8_t> board_byte(char32_t c, Encoding encoding);

// The Unicode name of a character that editors put in by themselves and
// old code pages lack (typographic quotes and dashes, the euro sign and
// the like), for messages; nothing for others, which a message names by
// their code point alone.
std::optional<std::string_view> character_name(char32_t c);

// The encoding as a message names it: "code page 437", "Latin-1", "UTF-8".
std::string_view encoding_title(Encoding encoding);

// UTF-8 text with what a terminal acts on written out as shown_on_terminal
// writes it, without the quotes.
std::string written_out(std::string_view utf8);

// A text of the board's file (or a source in its code page) as a message
// quotes it: decoded to UTF-8 from `encoding`, with what a terminal acts
// on written out.
std::string shown_board_text(std::string_view bytes, Encoding encoding);

// UTF-8 text as a terminal may be given it: C0 controls and DEL as \xNN,
// C1 controls and the controls that reorder bidirectional text as
// \u{9B}, the whole then in single quotes; other text as it is.
std::string shown_on_terminal(std::string_view utf8);

} // namespace platform
