/*
 * Prints a finished CheckReport, either as text lines or as one JSON object. The text comes in two
 * independent parts, the findings with their summary and the comparison, while the JSON form holds
 * both at once. The totals are taken from the report's own counters and not from the length of its
 * findings list, which leaves room for problems that are counted but not shown. Each writer
 * flushes `out` when it has written something.
 */
#include "check_forms.h"

#include "pollfiles/question_file.h"

#include "platform/console.h"
#include "platform/json.h"

namespace polltool {

namespace {

// Only a count of exactly 1 takes the singular, so 0 gives "0 errors".
std::string plural(std::size_t count, std::string_view one, std::string_view many)
{
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

} // namespace

// A finding reads "name:12: error: ...", or "name: error: ..." when its line is 0. The last line's
// ending depends on errors alone: a source with warnings only still gets its question count and
// text size.
void write_check_text(const CheckReport& report, std::ostream& out)
{
    const std::string& name = report.name;
    for (const CheckFinding& finding : report.findings) {
        out << name;
        if (finding.line != 0)
            out << ':' << finding.line;
        out << (finding.is_error ? ": error: " : ": warning: ") << finding.message << platform::line_end;
    }
    if (report.not_shown != 0)
        out << name << ": " << plural(report.not_shown, "more problem", "more problems") << " not shown"
            << platform::line_end;
    out << name << ": " << plural(report.errors, "error", "errors") << ", "
        << plural(report.warnings, "warning", "warnings") << ": ";
    if (report.errors != 0)
        out << "pollmaint refuses this source";
    else
        out << plural(report.questions, "question", "questions") << ", " << report.text_bytes << " of "
            << pollfiles::text_area_size << " bytes of text";
    out << platform::line_end << std::flush;
}

void write_check_comparison_text(const CheckReport& report, std::ostream& out)
{
    // Without a comparison nothing is written, so a caller need not test for one first.
    if (!report.against)
        return;
    for (const std::string& difference : report.against->differences)
        out << report.name << ": " << difference << platform::line_end;
    // An empty list of differences is what says that the files are the same; there is no separate
    // flag.
    out << report.name << (report.against->differences.empty() ? ": gives the same file as " : ": gives another file than ")
        << report.against->file << platform::line_end << std::flush;
}

// Built by hand in a fixed order of keys. Every text from the report goes through json_string or
// json_strings, which quote it; numbers and true or false are written bare. `ok` comes from the
// caller, while "accepted" follows from the error count, so the two can differ.
void write_check_json(const CheckReport& report, bool ok, std::ostream& out)
{
    using platform::json_string;
    out << "{\"ok\": " << (ok ? "true" : "false") << ", \"file\": " << json_string(report.name)
        << ", \"diagnostics\": [";
    for (std::size_t i = 0; i < report.findings.size(); ++i) {
        const CheckFinding& finding = report.findings[i];
        // The comma goes before each item but the first, so an empty list gives [] and no comma
        // trails.
        out << (i == 0 ? "" : ", ") << "{\"line\": " << finding.line << ", \"severity\": \""
            << (finding.is_error ? "error" : "warning") << "\", \"message\": " << json_string(finding.message) << '}';
    }
    out << "], \"not_shown\": " << report.not_shown << ", \"errors\": " << report.errors << ", \"warnings\": "
        << report.warnings << ", \"accepted\": " << (report.errors == 0 ? "true" : "false")
        << ", \"questions\": " << report.questions << ", \"text_bytes\": " << report.text_bytes
        << ", \"text_area\": " << pollfiles::text_area_size << ", \"against\": ";
    // "against" is always present: null tells a reader that no comparison was made, as opposed to
    // one that found no difference.
    if (!report.against) {
        out << "null";
    } else {
        out << "{\"file\": " << json_string(report.against->file) << ", \"same\": "
            << (report.against->differences.empty() ? "true" : "false") << ", \"differences\": [";
        for (std::size_t i = 0; i < report.against->differences.size(); ++i)
            out << (i == 0 ? "" : ", ") << json_string(report.against->differences[i]);
        out << "]}";
    }
    out << ", \"messages\": " << platform::json_strings(report.messages) << '}' << platform::line_end << std::flush;
}

} // namespace polltool
