// How the programs quote what they did not write themselves: a file's name
// in a reason line, a word of the command line, an answer typed at a
// prompt, each with its control bytes made visible. JSON strings are
// written by json.h; CSV fields by the report's forms.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Whether the byte is a control byte (below 0x20, or 0x7F).
bool is_control(char c);

// The text with each control byte written as \xNN.
std::string escaped(std::string_view text);

// A name or text as it may reach a terminal: unchanged, unless it holds a
// control byte; then in single quotes, each such byte written as \xNN.
std::string printable(std::string_view text);

// A word from the command line, or a text cited in a reason, in single
// quotes (with its control bytes as \xNN).
std::string quoted_argument(std::string_view text);

// An answer typed at a prompt, as a note cites it: in double quotes, or,
// when it holds control bytes, as printable() shows it.
std::string quoted_answer(std::string_view answer);

} // namespace platform
