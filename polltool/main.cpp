// polltool: checks a question source, gives a source back from
// pollques.dat, and reports what users answered. It reads board files and
// never writes one.
#include "answer_report.h"
#include "program.h"
#include "source_check.h"
#include "source_recovery.h"

#include "pollfiles/question_file.h"

#include "platform/console.h"

#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using polltool::program_name;


constexpr std::string_view usage = R"(Usage: polltool check SOURCE
       polltool source [FILE]
       polltool report [FILE] [--csv | --json] [--questions FILE]
       polltool --help | --version

Reads the poll booth's files and never writes one.

  check SOURCE   compiles a question source as pollmaint does and reports
                 every error and warning, one per line, then a summary.
                 Exit status 0 without errors, 1 with errors, 2 when the
                 source cannot be read.
  source [FILE]  writes a question source (CR LF line ends) that pollmaint
                 compiles back into FILE (default pollques.dat) byte for
                 byte. Exit status 0; 1 with a warning for each place where
                 the file is one pollmaint could not have written; 2 when
                 FILE is no question file.
  report [FILE]  counts the answers in FILE (default pollresp.dat): for each
                 question, how many users answered it and how many gave each
                 answer. Labels and titles come from pollques.dat, or the
                 file named with --questions. --csv and --json choose the
                 form. Exit status 0, or 2 when a file cannot be read.

The manual is polltool(1).
)";

int usage_error(std::ostream& err, std::string_view what)
{
    err << program_name << ": " << what << "\n" << program_name << ": see polltool --help\n" << std::flush;
    return 2;
}

int give_source(const fs::path& path, std::ostream& out, std::ostream& err)
{
    platform::Result<std::vector<std::uint8_t>> bytes = pollfiles::load_question_file(path);
    if (!bytes) {
        platform::report(err, program_name, bytes.failure());
        return 2;
    }
    auto recovered = polltool::recover_source(bytes.value());
    if (auto* error = std::get_if<std::string>(&recovered)) {
        platform::report(err, program_name, platform::display_name(path), "not a question file: " + *error);
        return 2;
    }
    const auto& source = std::get<polltool::RecoveredSource>(recovered);
    for (const std::string& warning : source.warnings)
        platform::report(err, program_name, platform::display_name(path), "warning: " + warning);
    out << source.text << std::flush;
    return source.warnings.empty() ? 0 : 1;
}

struct ReportRequest {
    fs::path answers = "pollresp.dat";
    fs::path questions = "pollques.dat";
    bool questions_named = false;
    polltool::ReportFormat format = polltool::ReportFormat::text;
};

std::optional<ReportRequest> report_request(std::span<const std::string_view> arguments)
{
    ReportRequest request;
    bool answers_named = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view argument = arguments[i];
        if (argument == "--csv") {
            request.format = polltool::ReportFormat::csv;
        } else if (argument == "--json") {
            request.format = polltool::ReportFormat::json;
        } else if (argument == "--questions" && i + 1 < arguments.size()) {
            request.questions = std::string(arguments[++i]);
            request.questions_named = true;
        } else if (!argument.starts_with("--") && !answers_named) {
            request.answers = std::string(argument);
            answers_named = true;
        } else {
            return std::nullopt;
        }
    }
    return request;
}

int run(std::span<const std::string_view> arguments, std::istream&, std::ostream& out, std::ostream& err,
    const fs::path&)
{
    if (arguments.empty())
        return usage_error(err, "a command is needed: check, source or report");
    std::string_view command = arguments[0];
    std::span<const std::string_view> rest = arguments.subspan(1);
    if (command == "check") {
        if (rest.size() != 1)
            return usage_error(err, "check needs the name of one question source");
        return polltool::check_source(std::string(rest[0]), rest[0], out, err);
    }
    if (command == "source") {
        if (rest.size() > 1 || (!rest.empty() && rest[0].starts_with("--")))
            return usage_error(err, "source takes at most the name of one question file");
        return give_source(rest.empty() ? fs::path("pollques.dat") : fs::path(std::string(rest[0])), out, err);
    }
    if (command == "report") {
        std::optional<ReportRequest> request = report_request(rest);
        if (!request)
            return usage_error(err, "report takes [FILE] [--csv | --json] [--questions FILE]");
        return polltool::report_answers(request->answers, request->questions, request->questions_named,
            request->format, out, err);
    }
    return usage_error(err, "unknown command " + platform::printable(command));
}

} // namespace

int main(int argc, char** argv)
{
    // Output that could not be written leaves the job undone: status 2.
    return platform::run_console_program(argc, argv, { program_name, usage, 2 }, run);
}
