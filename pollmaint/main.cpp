// pollmaint: keeps the poll booth's data files in order. It compiles the
// operator's question source file into pollques.dat and clears chosen
// questions' answers in pollresp.dat. Arguments other than --help and
// --version are ignored.
#include "maintenance_dialogue.h"
#include "maintenance_script.h"

#include "platform/console.h"

#include <array>


namespace {

constexpr std::string_view usage = R"(Usage: pollmaint [--help | --version]

Keeps the poll booth's files in the current directory in order, through a
dialogue on standard input and standard output: compiles a question source
file that the operator names into pollques.dat, and clears the answers to
chosen questions in every record of pollresp.dat, through the temporary
copy pollresp.tmp, which also keeps a second update out while one runs.

Exit status: 0 when everything asked for was done; 1 when a rebuild that
was asked for gave no new pollques.dat, the answer update failed, or
standard output could not be written.
The manual is pollmaint(1).
)";

constexpr std::array<platform::OptionSpec, 4> options { {
    { "source", '\0', true },
    { "clear", '\0', true },
    { "restore", '\0', false },
    { "dry-run", '\0', false },
} };

// Without options, the dialogue, which ignores words (a menu may pass a node
// number); with them, the job they ask for, and a stray word is refused.
int run(const platform::Arguments& arguments, std::istream& in, std::ostream& out, std::ostream& err,
    const std::filesystem::path& dir)
{
    if (arguments.options.empty())
        return pollmaint::maintenance_dialogue(in, out, err, dir);
    if (!arguments.words.empty())
        return platform::usage_error(err, "pollmaint",
            "unexpected argument " + platform::quoted_argument(arguments.words.front()));
    if (arguments.has_only("directory"))
        return pollmaint::maintenance_dialogue(in, out, err, dir);
    return pollmaint::run_maintenance_script(arguments, out, err, dir);
}

} // namespace

int main(int argc, char** argv)
{
    return platform::run_console_program(argc, argv, { "pollmaint", usage, 1, options }, run);
}
