// The three forms of the answer report: text with bars, CSV rows, and one
// JSON object; control bytes defused in each.
#pragma once

#include "poll_view.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace polltool {

// What a report shows: the counts, the questions to show, and the names of
// the two files it read.
struct Report {
    const Counts& counts;
    const std::vector<QuestionView>& questions;
    std::string answers_name;
    std::optional<std::string> questions_name;
};

void write_text(const Report& report, std::ostream& out);
void write_csv(const Report& report, std::ostream& out);
void write_json(const Report& report, std::ostream& out);

} // namespace polltool
