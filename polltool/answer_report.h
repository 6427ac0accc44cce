// What users answered: for each of the 20 questions, how many answered it
// and how many gave each answer value, read from pollresp.dat in one pass.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>

namespace polltool {

enum class ReportFormat { text, csv, json };

// Reports on `out` the answers in `answers`, with each question's label and
// title from `questions` where it can be read. `questions_named` says that
// the operator named that file, so that it must be readable. Returns the
// exit status: 0, or 2 when a file cannot be read (the reason goes to
// `err`).
int report_answers(const std::filesystem::path& answers, const std::filesystem::path& questions,
    bool questions_named, ReportFormat format, std::ostream& out, std::ostream& err);

} // namespace polltool
