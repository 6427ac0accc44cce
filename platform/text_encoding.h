// Board texts in the code page they were written in, turned into UTF-8 by
// the programs' own tables, the same on every system: code page 437's upper
// half, Latin-1, and a strict UTF-8 decoder.
#pragma once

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

// UTF-8 text with what a terminal acts on written out as shown_on_terminal
// writes it, without the quotes.
std::string written_out(std::string_view utf8);

// UTF-8 text as a terminal may be given it: C0 controls and DEL as \xNN,
// C1 controls and the controls that reorder bidirectional text as
// \u{9B}, the whole then in single quotes; other text as it is.
std::string shown_on_terminal(std::string_view utf8);

} // namespace platform
