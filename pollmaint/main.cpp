// pollmaint: keeps the poll booth's data files in order. It compiles the
// operator's question source file into pollques.dat and clears chosen
// questions' answers in pollresp.dat, through its dialogue or, with
// options, from a script.
#include "maintenance_dialogue.h"
#include "maintenance_script.h"
#include "options.h"
#include "program.h"

#include "platform/console.h"

namespace {

int run(const platform::Arguments& arguments, std::istream& in, std::ostream& out, std::ostream& err,
    const std::filesystem::path& dir)
{
    return platform::dialogue_or_script(arguments, in, out, err, dir, pollmaint::program_name, pollmaint::options, pollmaint::maintenance_dialogue,
        pollmaint::run_maintenance_script);
}

} // namespace

int main(int argc, char** argv)
{
    return platform::run_console_program(argc, argv, { .name = pollmaint::program_name,
                                                       .usage_head = pollmaint::usage_head,
                                                       .usage_tail = pollmaint::usage_tail,
                                                       .help_column = pollmaint::help_column,
                                                       .output_failure_status = 1,
                                                       .options = pollmaint::options },
        run);
}
