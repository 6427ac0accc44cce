// Checking a question source: every problem the builder would meet or an
// operator may not mean, compiler-style, one per line.
#pragma once

#include "platform/text_encoding.h"

#include <filesystem>
#include <optional>
#include <string>
#include <ostream>
#include <string_view>

namespace polltool {

// Compiles the source at `path` as the builder does, writing nothing, and
// reports on `out` every error and warning as `name:line: error: ...`,
// then a summary line; the reason for a failure goes to `err`.
struct CheckRequest {
    // The source, or "-" for standard input, and its name as given.
    std::filesystem::path path;
    std::string name;
    // Warnings fail the check.
    bool strict = false;
    // A question file to compare the compiled source with.
    std::optional<std::filesystem::path> against;
    // The code page of the texts a diagnostic quotes, shown as UTF-8.
    platform::Encoding encoding = platform::Encoding::cp437;
    // One JSON object instead of the lines.
    bool json = false;
    // The source is UTF-8, checked as the bytes it gives in `encoding`,
    // the board's code page.
    bool source_utf8 = false;
};

// Exit status: 0 when pollmaint accepts the source (no errors; and no
// warnings when strict), 1 when it refuses it, 2 when the source cannot be
// read. With `against`, as cmp has them: 0 when the source gives the same
// file, 1 when it gives another, 2 when a file cannot be read or the source
// is refused (errors, or warnings when strict).
int check_source(const CheckRequest& request, std::ostream& out, std::ostream& err);

} // namespace polltool
