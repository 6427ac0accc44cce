// Getting a question source back from pollques.dat: a source that the
// builder compiles into the same bytes, for every file the builder can
// write, questions defined twice and what they left in the label and
// title fields included.
#pragma once

#include "platform/result.h"

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace pollfiles {

struct RecoveredSource {
    // The source text, with CR LF line ends.
    std::string text;
    // One for each place where compiling the source will not give the
    // same bytes, because the builder could not have written them.
    std::vector<std::string> warnings;
};

// Writes the source for a question file's bytes to `out` as it is made, in
// memory that does not grow with what it writes: its warnings, or what
// makes the bytes no question file at all (then nothing is written).
platform::Parsed<std::vector<std::string>> write_recovered_source(
    std::span<const std::uint8_t> question_file, std::ostream& out);

// The same, as one text.
platform::Parsed<RecoveredSource> recover_source(std::span<const std::uint8_t> question_file);

} // namespace pollfiles
