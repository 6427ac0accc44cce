// Checking a question source: every problem the builder would meet or an
// operator may not mean, compiler-style, one per line.
#pragma once

#include <filesystem>
#include <ostream>
#include <string_view>

namespace polltool {

// Compiles the source at `path` as the builder does, writing nothing, and
// reports on `out` every error and warning as `name:line: error: ...`,
// then a summary line. Returns the exit status: 0 without errors, 1 with
// errors, 2 when the source cannot be read (the reason goes to `err`).
int check_source(const std::filesystem::path& path, std::string_view name, std::ostream& out, std::ostream& err);

} // namespace polltool
