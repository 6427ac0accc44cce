#include "source_check.h"
#include "named_question_file.h"

#include "program.h"
#include "check_forms.h"
#include "pollfiles/source_against.h"

#include "pollfiles/question_compiler.h"
#include "pollfiles/utf8_source.h"

#include "platform/console.h"
#include "platform/json.h"
#include "platform/file.h"
#include "platform/text_encoding.h"

#include <algorithm>
#include <istream>
#include <memory>
#include <string>
#include <vector>

namespace polltool {

namespace {

// A source can have a problem on every line; beyond this many, only their
// number is told, so that memory stays bounded.
constexpr std::size_t diagnostics_kept = 10000;

struct Diagnostic {
    std::size_t line = 0;
    bool is_error = false;
    pollfiles::CompileResult result = pollfiles::CompileResult::compiled;
    std::string text;
};

class Collector : public pollfiles::CompileListener {
public:
    explicit Collector(platform::Encoding encoding) : encoding_(encoding) { }
    pollfiles::AfterError error(std::size_t line, pollfiles::CompileResult result, const std::string& fault) override
    {
        ++errors_;
        keep({ line, true, result, fault });
        return pollfiles::AfterError::go_on;
    }
    void warning(std::size_t line, const std::string& text) override
    {
        keep({ line, false, pollfiles::CompileResult::compiled, text });
    }
    [[nodiscard]] bool keeps_texts() const override { return diagnostics_.size() < diagnostics_kept; }
    void warnings_not_kept(std::size_t count) override { not_kept_ += count; }
    [[nodiscard]] bool texts_are_utf8() const override { return encoding_ == platform::Encoding::utf8; }
    [[nodiscard]] std::size_t errors() const { return errors_; }
    [[nodiscard]] std::size_t not_kept() const { return not_kept_; }
    std::vector<Diagnostic>& diagnostics() { return diagnostics_; }

private:
    void keep(Diagnostic diagnostic)
    {
        if (diagnostics_.size() < diagnostics_kept)
            diagnostics_.push_back(std::move(diagnostic));
        else
            ++not_kept_;
    }

    platform::Encoding encoding_;
    std::vector<Diagnostic> diagnostics_;
    std::size_t errors_ = 0;
    std::size_t not_kept_ = 0;
};

} // namespace

namespace {

platform::Result<platform::File> open_source(const std::filesystem::path& path)
{
    return path == "-" ? platform::File::standard_input() : platform::File::open_named(path);
}

// A text that quotes the source, as valid UTF-8 with what a terminal acts
// on written out.
std::string shown_text(std::string_view text, platform::Encoding encoding)
{
    return platform::shown_board_text(text, encoding);
}

// What the compiler found, in the order of the source's lines.
void take_findings(Collector& collector, const pollfiles::CompileOutcome& outcome, platform::Encoding encoding,
    CheckReport& report)
{
    std::vector<Diagnostic>& diagnostics = collector.diagnostics();
    std::stable_sort(diagnostics.begin(), diagnostics.end(),
        [](const Diagnostic& a, const Diagnostic& b) { return a.line < b.line; });
    for (const Diagnostic& diagnostic : diagnostics) {
        const bool whole_source = diagnostic.result == pollfiles::CompileResult::no_questions;
        std::string text = whole_source ? "no questions: " : "";
        text += diagnostic.text;
        if (diagnostic.result == pollfiles::CompileResult::texts_too_long)
            text += ": the whole source needs " + std::to_string(outcome.bytes_needed) + " bytes";
        report.findings.push_back({ whole_source ? 0 : diagnostic.line, diagnostic.is_error, shown_text(text, encoding) });
    }
    report.not_shown = collector.not_kept();
    report.errors = collector.errors();
    report.warnings = collector.diagnostics().size() + collector.not_kept() - collector.errors();
    report.questions = outcome.questions_defined;
    report.text_bytes = outcome.bytes_needed;
}

// With --against: how the compiled source differs from the question file;
// status 2 when that cannot be read.
int compare_with(const std::filesystem::path& against, const pollfiles::QuestionFile& file,
    platform::Encoding encoding, CheckReport& report, std::ostream& err)
{
    auto read = read_named_question_file(against, err);
    if (!read)
        return 2;
    CheckReport::Against compared { platform::printable(platform::display_name(against)), {} };
    for (const std::string& difference :
        pollfiles::differences(file.contents(), read->file, read->bytes, encoding == platform::Encoding::utf8))
        compared.differences.push_back(shown_text(difference, encoding));
    const int status = compared.differences.empty() ? 0 : 1;
    report.against = std::move(compared);
    return status;
}

} // namespace

int check_source(const CheckRequest& request, std::ostream& out, std::ostream& err)
{
    platform::Result<platform::File> opened = open_source(request.path);
    if (!opened) {
        platform::report(err, program_name, request.name, opened.failure());
        return 2;
    }
    auto file = std::make_unique<pollfiles::QuestionFile>();
    Collector collector(request.encoding);
    // A UTF-8 source is checked as the board's bytes it gives; where a
    // character has none, that is an error at its line and column, and the
    // check goes on with the character read as '?'.
    std::unique_ptr<pollfiles::Utf8Source> utf8;
    // A source read as the board's bytes is watched for the look of UTF-8,
    // where the board's code page is not UTF-8 itself.
    std::unique_ptr<pollfiles::Utf8Watch> watch;
    platform::ByteSource* source = &opened.value();
    if (request.source_utf8) {
        utf8 = std::make_unique<pollfiles::Utf8Source>(
            std::make_unique<platform::File>(std::move(opened.value())), request.encoding);
        source = utf8.get();
    } else if (request.encoding != platform::Encoding::utf8) {
        watch = std::make_unique<pollfiles::Utf8Watch>(std::make_unique<platform::File>(std::move(opened.value())));
        source = watch.get();
    }
    platform::Result<pollfiles::CompileOutcome> compiled = pollfiles::compile_source(*source, *file, collector);
    if (!compiled) {
        platform::report(err, program_name, request.name, compiled.failure());
        return 2;
    }
    if (utf8) {
        // Told among the others in the order of their lines.
        for (const pollfiles::SourceFault& fault : utf8->faults())
            (void)collector.error(fault.line, pollfiles::CompileResult::improper_format,
                fault.reason + " (column " + std::to_string(fault.column) + ")");
    }
    CheckReport report;
    report.name = platform::printable(request.name);
    take_findings(collector, compiled.value(), request.encoding, report);
    if (const std::optional<pollfiles::Utf8Look> look = watch ? watch->look() : std::nullopt) {
        const auto later = std::find_if(report.findings.begin(), report.findings.end(),
            [&look](const CheckFinding& finding) { return finding.line > look->line; });
        report.findings.insert(later,
            { look->line, false, pollfiles::looks_like_utf8(*look) + "; " + std::string(pollfiles::store_utf8_scripted) });
        ++report.warnings;
    }
    if (!request.json)
        write_check_text(report, out);
    // Refused as pollmaint would refuse it: errors, or warnings under
    // --strict. With --against that is trouble, as for cmp.
    const bool refused = report.errors != 0 || (request.strict && report.warnings != 0);
    int status = refused ? 1 : 0;
    if (request.against) {
        // With --json, what goes to standard error is also said in the object.
        platform::KeptErrors kept(err.rdbuf());
        std::ostream errors(&kept);
        status = refused ? 2 : compare_with(*request.against, *file, request.encoding, report, request.json ? errors : err);
        if (!request.json)
            write_check_comparison_text(report, out);
        report.messages = kept.lines();
    }
    if (request.json)
        write_check_json(report, status != 2, out);
    return status;
}

} // namespace polltool
