// JSON strings as every program writes them: the text made valid UTF-8
// (bytes that are none become U+FFFD), quotes and backslashes escaped,
// control characters as \u00XX.
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::string json_string(std::string_view text);

} // namespace platform
