// pollmaint: keeps the poll booth's data files in order. It compiles the
// operator's question source file into pollques.dat and clears chosen
// questions' answers in pollresp.dat, through its dialogue or, with
// options, from a script.
#include "maintenance_dialogue.h"
#include "maintenance_script.h"

#include "platform/console.h"

#include <array>


namespace {

constexpr std::string_view usage = R"(Usage: pollmaint [-C DIR]
       pollmaint [-C DIR] [--source FILE] [--clear LIST]... [--dry-run]
                 [--quiet | --json] [--wait SECONDS]
       pollmaint [-C DIR] [--restore] [--restore-questions] [--dry-run]
                 [--quiet | --json] [--wait SECONDS]
       pollmaint [-C DIR] --edit [--strict] [--clear LIST]... [--quiet]
                 [--wait SECONDS]
       pollmaint --help | --version

Keeps the poll booth's files in the current directory in order: compiles a
question source file into pollques.dat, and clears the answers to chosen
questions in every record of pollresp.dat, through the temporary copy
pollresp.tmp, which also keeps a second update out while one runs. The file
each step replaces is kept as pollques.bak or pollresp.bak.

Without options, a dialogue on standard input and standard output.
  --source FILE  rebuild pollques.dat from FILE without asking
  --clear LIST   clear the answers to the questions in LIST: numbers from
                 1 to 20 separated by commas, with ranges (3,5-7); given
                 twice, both lists count
  --restore      put pollresp.bak back (the file it replaces becomes the
                 backup); answers given since it was made are lost
  --restore-questions
                 put pollques.bak back the same way; with --restore, both
                 or neither
  --edit         change pollques.dat in the editor (VISUAL, EDITOR, else vi),
                 checked before it is installed; an edit not installed is
                 kept as pollques.edt; --strict refuses warnings too
  --dry-run      every check and read of the same run, nothing written
  -q, --quiet    no result lines; failures and notes still on standard error
  --json         the results as one JSON object: "ok", "dry_run", "files"
                 (each with "file", "job", "changed" and its figures) and
                 "messages" (what went to standard error)
  --wait SECONDS wait up to SECONDS (0 to 3600) for another run's lock
  -C DIR, --directory DIR
                 work in DIR; a second -C is taken from the first
  -h, --help     this text;  -V, --version  the version

Exit status: 0 when everything asked for was done; 1 when a rebuild that
was asked for gave no new pollques.dat, the answer update failed, standard
input could not be read, or standard output could not be written; 2 when
the command line was refused (nothing was touched); 75 when another run
held a lock a job needed (nothing was touched).
The manual is pollmaint(1).
)";

constexpr std::array<platform::KnownOption, 10> options { {
    { "source", '\0', true },
    { "clear", '\0', true },
    { "restore", '\0', false },
    { "restore-questions", '\0', false },
    { "edit", '\0', false },
    { "strict", '\0', false },
    { "quiet", 'q', false },
    { "json", '\0', false },
    { "wait", '\0', true },
    { "dry-run", '\0', false },
} };

// Jobs whose names, typed without their dashes, are refused rather than
// ignored by the dialogue.
constexpr std::array<std::string_view, 5> jobs { "source", "clear", "restore", "restore-questions", "edit" };

int run(const platform::Arguments& arguments, std::istream& in, std::ostream& out, std::ostream& err,
    const std::filesystem::path& dir)
{
    return platform::dialogue_or_script(arguments, in, out, err, dir, "pollmaint", jobs, pollmaint::maintenance_dialogue,
        pollmaint::run_maintenance_script);
}

} // namespace

int main(int argc, char** argv)
{
    return platform::run_console_program(argc, argv, { "pollmaint", usage, 1, options, false }, run);
}
