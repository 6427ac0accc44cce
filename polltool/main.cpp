// polltool: checks a question source, gives a source back from
// pollques.dat, and reports what users answered. It reads board files and
// never writes one.
#include "answer_report.h"
#include "program.h"
#include "source_check.h"
#include "pollfiles/source_recovery.h"

#include "pollfiles/question_file.h"

#include "platform/console.h"

#include <array>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using polltool::program_name;


constexpr std::string_view usage = R"(Usage: polltool [-C DIR] check SOURCE [--strict] [--against FILE] [--json]
                                [--encoding cp437|latin1|utf-8]
       polltool [-C DIR] source [FILE]
       polltool [-C DIR] report [FILE] [--csv | --json] [--questions FILE] [--all]
                                [--encoding cp437|latin1|utf-8]
       polltool --help | --version

Reads the poll booth's files and never writes one.

  check SOURCE   compiles a question source as pollmaint does and reports
                 every error and warning, one per line, then a line that
                 says whether pollmaint accepts it. SOURCE - is standard
                 input. --strict makes warnings fail; --against FILE says
                 whether the source gives the same question file, and
                 which questions differ. Exit status 0 when pollmaint
                 accepts the source, 1 when it refuses it (errors, or
                 warnings with --strict), 2 when it cannot be read; with
                 --against, as cmp: 0 the same file, 1 another file, 2 a
                 file that cannot be read or a source pollmaint refuses.
                 Quoted texts are decoded as for report; --json gives the
                 diagnostics and the summary as one JSON object.
  source [FILE]  writes a question source (CR LF line ends) that pollmaint
                 compiles back into FILE (default pollques.dat) byte for
                 byte. Exit status 0; 1 with a warning for each place where
                 the file is one pollmaint could not have written; 2 when
                 FILE is no question file.
  report [FILE]  counts the answers in FILE (default pollresp.dat; - for
                 standard input): for each question the poll defines
                 (--all: all 20), how many users answered it and how many
                 gave each answer, with the option lines' texts. The
                 questions come from the pollques.dat beside FILE, or the
                 file named with --questions; texts are decoded from code
                 page 437 (--encoding) to UTF-8. --csv and --json choose
                 the form. Exit status 0, or 2 when a file cannot be read
                 or is not what it is given as.
  -C DIR, --directory DIR
                 work in DIR; a second -C is taken from the first
  -h, --help     this text;  -V, --version  the version

The manual is polltool(1).
)";

int usage_error(std::ostream& err, std::string_view what)
{
    return platform::usage_error(err, program_name, what);
}

int give_source(const fs::path& path, std::ostream& out, std::ostream& err)
{
    platform::Result<std::vector<std::uint8_t>> bytes = pollfiles::load_question_file(path);
    if (!bytes) {
        platform::report(err, program_name, bytes.failure());
        return 2;
    }
    auto written = pollfiles::write_recovered_source(bytes.value(), out);
    out << std::flush;
    if (auto* error = std::get_if<std::string>(&written)) {
        platform::report(err, program_name, platform::display_name(path), "not a question file: " + *error);
        return 2;
    }
    const auto& warnings = std::get<std::vector<std::string>>(written);
    for (const std::string& warning : warnings)
        platform::report(err, program_name, platform::display_name(path), "warning: " + warning);
    return warnings.empty() ? 0 : 1;
}

constexpr std::array<platform::KnownOption, 7> options { {
    { "strict", '\0', false },
    { "against", '\0', true },
    { "csv", '\0', false },
    { "json", '\0', false },
    { "questions", '\0', true },
    { "all", '\0', false },
    { "encoding", '\0', true },
} };

// Options that only `report` takes.
bool has_report_options(const platform::Arguments& arguments)
{
    return arguments.has("csv") || arguments.has("questions") || arguments.has("all");
}

// The --encoding given, or the default; nothing when the name is unknown.
std::optional<platform::Encoding> chosen_encoding(const platform::Arguments& arguments)
{
    std::optional<std::string> name = arguments.value("encoding");
    return name ? platform::encoding_named(*name) : platform::Encoding::cp437;
}

int report(const platform::Arguments& arguments, std::ostream& out, std::ostream& err, const fs::path& dir)
{
    if (arguments.words.size() > 2)
        return usage_error(err, "report takes [FILE] [--csv | --json] [--questions FILE] [--all] [--encoding NAME]");
    if (arguments.has("csv") && arguments.has("json"))
        return usage_error(err, "report takes one of --csv and --json");
    polltool::ReportRequest request;
    request.format = arguments.has("csv") ? polltool::ReportFormat::csv
        : arguments.has("json")             ? polltool::ReportFormat::json
                                            : polltool::ReportFormat::text;
    request.encoding = *chosen_encoding(arguments);
    const std::string answers = arguments.words.size() == 2 ? arguments.words[1] : "pollresp.dat";
    request.answers = answers == "-" ? fs::path("-") : dir / fs::path(answers);
    if (std::optional<std::string> questions = arguments.value("questions"))
        request.questions = dir / fs::path(*questions);
    request.dir = dir;
    request.all = arguments.has("all");
    return polltool::report_answers(request, out, err);
}

int run(const platform::Arguments& arguments, std::istream&, std::ostream& out, std::ostream& err, const fs::path& dir)
{
    const std::vector<std::string>& words = arguments.words;
    if (words.empty())
        return usage_error(err, "a command is needed: check, source or report");
    const std::string& command = words[0];
    if (command != "report" && has_report_options(arguments))
        return usage_error(err, "--csv, --questions and --all are options of report");
    if (command == "source" && arguments.has("json"))
        return usage_error(err, "--json is an option of check and report");
    if (command == "source" && arguments.has("encoding"))
        return usage_error(err, "--encoding is an option of check and report");
    if (!chosen_encoding(arguments))
        return usage_error(err, "--encoding " + platform::quoted_argument(*arguments.value("encoding"))
                + ": it is cp437, latin1 or utf-8");
    if (command != "check" && (arguments.has("strict") || arguments.has("against")))
        return usage_error(err, "--strict and --against are options of check");
    if (command == "check") {
        if (words.size() != 2)
            return usage_error(err, "check needs the name of one question source");
        const bool from_input = words[1] == "-";
        polltool::CheckRequest request { from_input ? fs::path("-") : dir / fs::path(words[1]),
            from_input ? "standard input" : words[1], arguments.has("strict"), std::nullopt,
            *chosen_encoding(arguments), arguments.has("json") };
        if (std::optional<std::string> against = arguments.value("against"))
            request.against = dir / fs::path(*against);
        return polltool::check_source(request, out, err);
    }
    if (command == "source") {
        if (words.size() > 2)
            return usage_error(err, "source takes at most the name of one question file");
        return give_source(dir / (words.size() == 2 ? fs::path(words[1]) : fs::path("pollques.dat")), out, err);
    }
    if (command == "report")
        return report(arguments, out, err, dir);
    return usage_error(err, "unknown command " + platform::printable(command));
}

} // namespace

int main(int argc, char** argv)
{
    // Output that could not be written leaves the job undone: status 2; a
    // reader that stopped early (`| head`) is no failure.
    return platform::run_console_program(argc, argv, { program_name, usage, 2, options, true }, run);
}
