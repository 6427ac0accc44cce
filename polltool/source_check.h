// Checking a question source: every problem the builder would meet or an
// operator may not mean, compiler-style, one per line.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <ostream>
#include <string_view>

namespace polltool {

// Compiles the source at `path` as the builder does, writing nothing, and
// reports on `out` every error and warning as `name:line: error: ...`,
// then a summary line. Returns the exit status: 0 without errors, 1 with
// errors, 2 when the source cannot be read (the reason goes to `err`).
struct CheckRequest {
    // The source, or "-" for standard input, and its name as given.
    std::filesystem::path path;
    std::string name;
    // Warnings fail the check.
    bool strict = false;
    // A question file to compare the compiled source with.
    std::optional<std::filesystem::path> against;
};

// Exit status: 0 without errors (and without warnings when strict), 1 with
// them, 2 when the source cannot be read. With `against`: 0 when the
// source gives the same file, 1 when it differs, 2 when a file cannot be
// read or the source is refused.
int check_source(const CheckRequest& request, std::ostream& out, std::ostream& err);

} // namespace polltool
