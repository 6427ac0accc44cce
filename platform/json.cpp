/*
 * Builds the quoted string in one pass over the bytes, after the input is made valid UTF-8, so
 * multibyte characters pass through whole.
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

} // namespace platform
