// What `check` found, as text lines or as one JSON object.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace polltool {

struct CheckFinding {
    // The source's line, or 0 where the finding is about the whole source.
    std::size_t line = 0;
    bool is_error = false;
    // Valid UTF-8, with what a terminal acts on written out.
    std::string message;
};

struct CheckReport {
    std::string name;
    std::vector<CheckFinding> findings;
    std::size_t not_shown = 0;
    std::size_t errors = 0;
    std::size_t warnings = 0;
    std::size_t questions = 0;
    std::size_t text_bytes = 0;
    // With --against, once the question file was read: its name and how
    // the source's file differs from it (nothing when it is the same).
    struct Against {
        std::string file;
        std::vector<std::string> differences;
    };
    std::optional<Against> against;
    // What went to standard error while the comparison was made.
    std::vector<std::string> messages;
};

// The findings and the summary; the comparison, where one was made.
void write_check_text(const CheckReport& report, std::ostream& out);
void write_check_comparison_text(const CheckReport& report, std::ostream& out);

// {"ok", "file", "diagnostics": [{"line", "severity", "message"}],
// "not_shown", "errors", "warnings", "accepted", "questions", "text_bytes",
// "text_area", "against": null or {"file", "same", "differences"},
// "messages"}; "ok" is false where the check could not be made (status 2).
void write_check_json(const CheckReport& report, bool ok, std::ostream& out);

} // namespace polltool
