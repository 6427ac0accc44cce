// pollmaint: keeps the poll booth's data files in order. It compiles the
// operator's question source file into pollques.dat and clears chosen
// questions' answers in pollresp.dat. Arguments other than --help and
// --version are ignored.
#include "maintenance_dialogue.h"

#include "platform/console.h"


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

// The dialogue takes no arguments; the ones given are ignored.
int dialogue(std::span<const std::string_view>, std::istream& in, std::ostream& out, std::ostream& err,
    const std::filesystem::path& dir)
{
    return pollmaint::maintenance_dialogue(in, out, err, dir);
}

} // namespace

int main(int argc, char** argv)
{
    return platform::run_console_program(argc, argv, { "pollmaint", usage }, dialogue);
}
