// The three forms of the answer report: text with bars, CSV rows, and one
// JSON object; control bytes defused in each.
#pragma once

#include "poll_view.h"

#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace polltool {

// What a report shows: the counts, the questions to show, and the names of
// the two files it read.
struct Report {
    const Counts& counts;
    const std::vector<QuestionView>& questions;
    std::string answers_name;
    std::optional<std::string> questions_name;
    // The display columns the text form's chart fits in.
    std::size_t columns = 80;
};

// A text field of the CSV form: the text with what a terminal acts on
// written out, a leading ' where a spreadsheet would take it for a
// formula, and CSV's quotes where it holds a comma or a quote.
std::string csv_field(std::string_view utf8);

// The answer values a question's figures show: every option line's number
// (a count of 0 included), and every other value someone gave.
std::vector<std::size_t> values_shown(const Report& report, const QuestionView& question);

void write_text(const Report& report, std::ostream& out);
void write_csv(const Report& report, std::ostream& out);
void write_json(const Report& report, std::ostream& out);

// A form of the report: the option that chooses it (none for the
// default), its writer, and whether it names a trailing partial record
// itself (otherwise a warning on standard error does). A new form is one
// entry here, with its option declared in options.h.
struct ReportForm {
    std::string_view option;
    void (*write)(const Report& report, std::ostream& out);
    bool names_trailing_bytes;
};

inline constexpr std::array<ReportForm, 3> report_forms { {
    { "", write_text, true },
    { "csv", write_csv, false },
    { "json", write_json, false },
} };

} // namespace polltool
