#include "source_check.h"

#include "program.h"
#include "source_against.h"

#include "pollfiles/question_compiler.h"

#include "platform/console.h"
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

    std::vector<Diagnostic> diagnostics_;
    std::size_t errors_ = 0;
    std::size_t not_kept_ = 0;
};

std::string plural(std::size_t count, std::string_view one, std::string_view many)
{
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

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
    return platform::written_out(platform::to_utf8(text, encoding));
}

void print_diagnostics(const std::string& name, Collector& collector, const pollfiles::CompileOutcome& outcome,
    platform::Encoding encoding, std::ostream& out)
{
    std::vector<Diagnostic>& diagnostics = collector.diagnostics();
    std::stable_sort(diagnostics.begin(), diagnostics.end(),
        [](const Diagnostic& a, const Diagnostic& b) { return a.line < b.line; });
    for (const Diagnostic& diagnostic : diagnostics) {
        std::string place = name;
        if (diagnostic.line != 0 && diagnostic.result != pollfiles::CompileResult::no_questions) {
            place += ':';
            place += std::to_string(diagnostic.line);
        }
        std::string text = diagnostic.result == pollfiles::CompileResult::no_questions ? "no questions: " : "";
        text += diagnostic.text;
        if (diagnostic.result == pollfiles::CompileResult::texts_too_long)
            text += ": the whole source needs " + std::to_string(outcome.bytes_needed) + " bytes";
        out << place << (diagnostic.is_error ? ": error: " : ": warning: ") << shown_text(text, encoding)
            << platform::line_end;
    }
    if (collector.not_kept() != 0)
        out << name << ": " << plural(collector.not_kept(), "more problem", "more problems") << " not shown"
            << platform::line_end;
}

// With --against: whether the compiled source gives the same file.
int compare_with(const std::filesystem::path& against, const std::string& name, const pollfiles::QuestionFile& file,
    platform::Encoding encoding, std::ostream& out, std::ostream& err)
{
    platform::Result<std::vector<std::uint8_t>> bytes = pollfiles::load_question_file(against);
    if (!bytes) {
        platform::report(err, program_name, bytes.failure());
        return 2;
    }
    auto parsed = pollfiles::parse_question_file(bytes.value());
    if (const std::string* error = std::get_if<std::string>(&parsed)) {
        platform::report(err, program_name, platform::display_name(against), "not a question file: " + *error);
        return 2;
    }
    const std::string shown = platform::printable(platform::display_name(against));
    std::vector<std::string> found
        = differences(file.contents(), std::get<pollfiles::ReadQuestionFile>(parsed), bytes.value());
    for (const std::string& difference : found)
        out << name << ": " << shown_text(difference, encoding) << platform::line_end;
    out << name << (found.empty() ? ": gives the same file as " : ": gives another file than ") << shown
        << platform::line_end;
    return found.empty() ? 0 : 1;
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
    Collector collector;
    platform::Result<pollfiles::CompileOutcome> compiled = pollfiles::compile_source(opened.value(), *file, collector);
    if (!compiled) {
        platform::report(err, program_name, request.name, compiled.failure());
        return 2;
    }
    const pollfiles::CompileOutcome& outcome = compiled.value();
    const std::string name = platform::printable(request.name);
    print_diagnostics(name, collector, outcome, request.encoding, out);
    const std::size_t warnings = collector.diagnostics().size() + collector.not_kept() - collector.errors();
    out << name << ": " << plural(collector.errors(), "error", "errors") << ", " << plural(warnings, "warning", "warnings")
        << ": ";
    if (collector.errors() != 0)
        out << "pollmaint refuses this source";
    else
        out << plural(outcome.questions_defined, "question", "questions") << ", " << outcome.bytes_needed << " of "
            << pollfiles::text_area_size << " bytes of text";
    out << platform::line_end << std::flush;
    // Refused as pollmaint would refuse it: errors, or warnings under
    // --strict. With --against that is trouble, as for cmp.
    const bool refused = collector.errors() != 0 || (request.strict && warnings != 0);
    if (request.against)
        return refused ? 2 : compare_with(*request.against, name, *file, request.encoding, out, err);
    return refused ? 1 : 0;
}

} // namespace polltool
