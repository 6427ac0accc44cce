// polltool: checks a question source, gives a source back from
// pollques.dat, and reports what users answered. It reads board files and
// never writes one.
#include "answer_report.h"
#include "poll_history.h"
#include "named_question_file.h"
#include "options.h"
#include "program.h"
#include "source_check.h"

#include "pollfiles/board_names.h"
#include "pollfiles/source_recovery.h"
#include "pollfiles/utf8_source.h"

#include "platform/console.h"
#include "platform/text_encoding.h"

#include <algorithm>
#include <iostream>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using polltool::program_name;


int usage_error(std::ostream& err, std::string_view what)
{
    return platform::usage_error(err, program_name, what);
}

// A stream that writes the board's bytes given to it as UTF-8, each byte
// decoded from the board's code page (the utf-8 code page passes them on).
class Utf8Output : public std::streambuf {
public:
    // Keeps a reference, so `out` must outlive this object. No put area is ever set up, so each
    // write goes straight to overflow or xsputn and nothing waits in a buffer here.
    Utf8Output(std::ostream& out, platform::Encoding board) : out_(out), board_(board) { }

protected:
    // Receives single characters. In cp437, byte 0x82 goes out as the two UTF-8 bytes of é. Called
    // with eof there is nothing to write, and not_eof turns that into a value that does not read
    // as a failure.
    int_type overflow(int_type c) override
    {
        if (c != traits_type::eof()) {
            const char byte = traits_type::to_char_type(c);
            out_ << (board_ == platform::Encoding::utf8 ? std::string(1, byte)
                                                         : platform::to_utf8(std::string_view(&byte, 1), board_));
        }
        return out_ ? traits_type::not_eof(c) : traits_type::eof();
    }
    // Converts a whole run at once. The return value counts the board bytes taken, not the UTF-8
    // bytes written, which may be more: the calling stream compares it with `count` and sets its
    // bad bit when they differ, which is how 0 passes on a failure of `out_`.
    std::streamsize xsputn(const char* text, std::streamsize count) override
    {
        const std::string_view bytes(text, static_cast<std::size_t>(count));
        out_ << (board_ == platform::Encoding::utf8 ? std::string(bytes) : platform::to_utf8(bytes, board_));
        return out_ ? count : 0;
    }
    // Passes a flush of the wrapping stream on to `out_`; -1 makes that stream set its bad bit.
    int sync() override
    {
        out_.flush();
        return out_ ? 0 : -1;
    }

private:
    std::ostream& out_;
    platform::Encoding board_;
};

// The source of the question file at `path`: the board's bytes, or with
// `as_utf8` the same text in UTF-8, which pollmaint --source-encoding
// utf-8 compiles back into the same bytes.
int give_source(const fs::path& path, std::optional<platform::Encoding> as_utf8, std::ostream& out, std::ostream& err)
{
    // The reader is given `err`, so this function adds no message of its own before it returns 2.
    auto read = polltool::read_named_question_file(path, err);
    if (!read)
        return 2;
    // Asked only for the utf-8 code page, where Utf8Output passes bytes on unchecked; with the
    // other code pages each byte is decoded.
    const std::vector<std::string> not_utf8
        = as_utf8 == platform::Encoding::utf8 ? pollfiles::fields_no_utf8(read->file) : std::vector<std::string>();
    // Without `as_utf8` this stream is set up but gets no text, since the source is then written
    // directly to `out`.
    Utf8Output converted(out, as_utf8.value_or(platform::Encoding::utf8));
    std::ostream utf8(&converted);
    auto written = pollfiles::write_recovered_source(read->bytes, as_utf8 ? utf8 : out);
    // Flushed before `out`, as its text has to pass through to `out` first. The flush of `out`
    // itself is for the direct case.
    utf8 << std::flush;
    out << std::flush;
    // Warnings of the recovery come first, then the fields that are not UTF-8. They are printed
    // after the source has been flushed, and any one of them makes the status 1 although the
    // source was written.
    std::vector<std::string> warnings = written.value();
    warnings.insert(warnings.end(), not_utf8.begin(), not_utf8.end());
    for (const std::string& warning : warnings)
        platform::report(err, program_name, platform::display_name(path), "warning: " + warning);
    return warnings.empty() ? 0 : 1;
}

// The --encoding given, or the default; nothing when the name is unknown.
std::optional<platform::Encoding> chosen_encoding(const platform::Arguments& arguments)
{
    // An option left out gives cp437, while an unknown name gives an empty optional, so the two
    // cases stay apart and `run` can refuse the second.
    std::optional<std::string> name = arguments.value("encoding");
    return name ? platform::encoding_named(*name) : platform::Encoding::cp437;
}

// Turns the command line into a ReportRequest; the files themselves are first touched in
// report_answers.
int report(const platform::Arguments& arguments, std::ostream& out, std::ostream& err, const fs::path& dir)
{
    // words[0] is the command itself, so two words mean one file.
    if (arguments.words.size() > 2)
        return usage_error(err, "report takes [FILE] [--csv | --json] [--questions FILE] [--all] [--encoding NAME]");
    polltool::ReportRequest request;
    std::size_t chosen = 0;
    std::string choices;
    for (const polltool::ReportForm& form : polltool::report_forms) {
        // A form without an option cannot be asked for; it is reached only as the request's
        // default, the first of report_forms.
        if (form.option.empty())
            continue;
        // Compares addresses, which works because the loop takes each form by reference. For
        // options csv and json, the list for the message becomes "--csv and --json".
        const bool last = &form == &polltool::report_forms.back();
        choices += (choices.empty() ? "" : last ? " and " : ", ") + ("--" + std::string(form.option));
        if (arguments.has(form.option)) {
            ++chosen;
            // Points into report_forms itself, not at a copy, so it stays valid after the loop.
            request.form = &form;
        }
    }
    if (chosen > 1)
        return usage_error(err, "report takes one of " + choices);
    // Dereferenced without a test because `run` has already refused an unknown encoding name.
    request.encoding = *chosen_encoding(arguments);
    const std::string answers = arguments.words.size() == 2 ? arguments.words[1] : std::string(pollfiles::answer_file_name);
    // "-" must not be joined to `dir`, since report_answers recognizes standard input by that
    // exact path. Other names are taken from `dir`, except that joining an absolute path replaces
    // it.
    request.answers = answers == "-" ? fs::path("-") : dir / platform::path_of(answers);
    if (std::optional<std::string> questions = arguments.value("questions"))
        request.questions = dir / platform::path_of(*questions);
    request.dir = dir;
    request.all = arguments.has("all");
    return polltool::report_answers(request, out, err);
}

int history(const platform::Arguments& arguments, std::ostream& out, std::ostream& err, const fs::path& dir)
{
    if (arguments.words.size() > 1)
        return usage_error(err, "history takes no file: [--archive-dir DIR] [--question N] [--csv | --json]");
    // Tested before the form is chosen below, where csv would otherwise win silently over json.
    if (arguments.has("csv") && arguments.has("json"))
        return usage_error(err, "history takes one of --csv and --json");
    polltool::HistoryRequest request { .dir = dir,
        .archive_dir = dir / platform::path_of(arguments.value("archive-dir").value_or(std::string(polltool::default_archive_dir))),
        .question = std::nullopt,
        .form = arguments.has("csv") ? polltool::HistoryForm::csv
            : arguments.has("json")  ? polltool::HistoryForm::json
                                     : polltool::HistoryForm::text,
        .encoding = *chosen_encoding(arguments) };
    if (const std::optional<std::string> question = arguments.value("question")) {
        // At most two characters, all of them digits, so std::stoi can neither throw nor overflow.
        // "07" gives 7; an empty value, "-1" or "007" is not taken as a number, becomes 0 and
        // fails the range test with 0 and 21.
        const bool number = !question->empty() && question->size() <= 2
            && std::all_of(question->begin(), question->end(), [](char c) { return c >= '0' && c <= '9'; });
        const int value = number ? std::stoi(*question) : 0;
        if (value < 1 || value > static_cast<int>(pollfiles::question_count))
            return usage_error(err, "--question " + platform::quoted_argument(*question) + ": give a question number from 1 to 20");
        request.question = value;
    }
    return polltool::report_history(request, out, err);
}

// Where pollmaint was stopped while it changed both files together, the
// board's files may not agree until its next run, which makes them whole.
void warn_of_cut_short_pair(std::ostream& err, const fs::path& dir)
{
    // Only tells the user: the command goes on whatever is found. An error from the lookup is not
    // reported, and a link counts as a record even if its target is gone.
    std::error_code error;
    const fs::path record = dir / pollfiles::pair_record_name;
    if (fs::exists(fs::symlink_status(record, error)))
        platform::report(err, program_name, platform::display_name(record),
            "warning: pollmaint was stopped while it changed pollques.dat and pollresp.dat together; until its "
            "next run the answers may not be those of these questions");
}

// Checks go from general to particular: a known command, options that belong to it, a known
// encoding, and then the command's own words. The order decides which message a user with several
// mistakes sees, and the later steps rely on the earlier ones.
int run(const platform::Arguments& arguments, std::istream&, std::ostream& out, std::ostream& err, const fs::path& dir)
{
    const std::vector<std::string>& words = arguments.words;
    if (words.empty())
        return usage_error(err, "a command is needed: check, source, report or history");
    const std::string& command = words[0];
    const bool known_command = std::find(polltool::commands.begin(), polltool::commands.end(), command) != polltool::commands.end();
    if (!known_command)
        return usage_error(err, "unknown command " + platform::quoted_argument(command)
                + platform::nearest_word(command, polltool::commands));
    if (std::optional<std::string> refusal = platform::misplaced_option(arguments, command, polltool::options))
        return usage_error(err, *refusal);
    // Every later use of `*chosen_encoding(arguments)` depends on this test; a command handled
    // above it would dereference an empty optional for an unknown name.
    if (!chosen_encoding(arguments))
        return usage_error(err, "--encoding " + platform::quoted_argument(*arguments.value("encoding"))
                + ": it is cp437, latin1 or utf-8");
    if (command == "check") {
        if (words.size() != 2)
            return usage_error(err, "check needs the name of one question source");
        // Standard input keeps the bare "-" as its path and gets a readable name for the messages;
        // a file is named by its path joined to `dir`.
        const bool from_input = words[1] == "-";
        polltool::CheckRequest request { .path = from_input ? fs::path("-") : dir / platform::path_of(words[1]),
            .name = from_input ? "standard input" : platform::display_name(dir / platform::path_of(words[1])),
            .strict = arguments.has("strict"),
            .against = std::nullopt,
            .encoding = *chosen_encoding(arguments),
            .json = arguments.has("json"),
            .source_utf8 = arguments.has("source-encoding") };
        if (std::optional<std::string> against = arguments.value("against"))
            request.against = dir / platform::path_of(*against);
        return polltool::check_source(request, out, err);
    }
    if (command == "source") {
        if (words.size() > 2)
            return usage_error(err, "source takes at most the name of one question file");
        // Called here and again further down, because check returns before either call and does
        // not get this warning from `run`.
        warn_of_cut_short_pair(err, dir);
        // Without --source-encoding the board's bytes are given out as they are, so an --encoding
        // would have no effect; it is refused instead of ignored.
        if (arguments.has("encoding") && !arguments.has("source-encoding"))
            return usage_error(err, "--encoding goes with --source-encoding for source");
        // Empty means no conversion. With --source-encoding alone the board's bytes are read as
        // cp437, the default of chosen_encoding.
        const std::optional<platform::Encoding> as_utf8
            = arguments.has("source-encoding") ? chosen_encoding(arguments) : std::nullopt;
        return give_source(dir / (words.size() == 2 ? platform::path_of(words[1]) : fs::path(pollfiles::question_file_name)),
            as_utf8, out, err);
    }
    warn_of_cut_short_pair(err, dir);
    if (command == "history")
        return history(arguments, out, err, dir);
    // What is left can only be report, as the command was looked up at the start. A command added
    // to polltool::commands needs its own branch above, or it would end up here.
    return report(arguments, out, err, dir);
}

} // namespace

// The option table given here is the same one `run` hands to misplaced_option, so both work from
// one list of options.
int main(int argc, char** argv)
{
    // Output that could not be written leaves the job undone: status 2; a
    // reader that stopped early (`| head`) is no failure.
    return platform::run_console_program(argc, argv, { .name = program_name,
                                                       .usage_head = polltool::usage_head,
                                                       .usage_tail = polltool::usage_tail,
                                                       .help_column = polltool::help_column,
                                                       .output_failure_status = 2,
                                                       .options = polltool::options,
                                                       .only_reports = [](const platform::Arguments&) { return true; } },
        run);
}
