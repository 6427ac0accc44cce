#include "source_check.h"

#include "program.h"

#include "pollfiles/question_compiler.h"

#include "platform/console.h"
#include "platform/file.h"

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

int check_source(const std::filesystem::path& path, std::string_view name, std::ostream& out, std::ostream& err)
{
    platform::Result<platform::File> opened = platform::File::open_named(path);
    if (!opened) {
        platform::report(err, program_name, name, opened.failure());
        return 2;
    }
    auto file = std::make_unique<pollfiles::QuestionFile>();
    Collector collector;
    platform::Result<pollfiles::CompileOutcome> compiled = pollfiles::compile_source(opened.value(), *file, collector);
    if (!compiled) {
        platform::report(err, program_name, name, compiled.failure());
        return 2;
    }
    const pollfiles::CompileOutcome& outcome = compiled.value();

    std::vector<Diagnostic>& diagnostics = collector.diagnostics();
    std::stable_sort(diagnostics.begin(), diagnostics.end(),
        [](const Diagnostic& a, const Diagnostic& b) { return a.line < b.line; });
    for (const Diagnostic& diagnostic : diagnostics) {
        std::string place = platform::printable(name);
        if (diagnostic.line != 0 && diagnostic.result != pollfiles::CompileResult::no_questions) {
            place += ':';
            place += std::to_string(diagnostic.line);
        }
        std::string text = diagnostic.result == pollfiles::CompileResult::no_questions ? "no questions: " : "";
        text += diagnostic.text;
        if (diagnostic.result == pollfiles::CompileResult::texts_too_long)
            text += ": the whole source needs " + std::to_string(outcome.bytes_needed) + " bytes";
        out << place << (diagnostic.is_error ? ": error: " : ": warning: ") << platform::printable(text)
            << platform::line_end;
    }
    if (collector.not_kept() != 0)
        out << platform::printable(name) << ": " << plural(collector.not_kept(), "more problem", "more problems") << " not shown"
            << platform::line_end;
    out << platform::printable(name) << ": " << plural(outcome.questions_defined, "question", "questions") << " defined, "
        << outcome.bytes_needed << " bytes of text used of " << pollfiles::text_area_size << platform::line_end
        << std::flush;
    return collector.errors() == 0 ? 0 : 1;
}

} // namespace polltool
