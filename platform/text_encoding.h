// Board texts in the code page they were written in, turned into UTF-8 by
// the system's own converter.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

enum class Encoding { cp437, latin1, utf8 };

// The encoding named `cp437`, `latin1` or `utf-8`.
std::optional<Encoding> encoding_named(std::string_view name);

// `text` as UTF-8. Bytes that the encoding does not give a character (and
// invalid UTF-8) become U+FFFD.
std::string to_utf8(std::string_view text, Encoding encoding);

} // namespace platform
