// rulesmod: the operator's console editor for the rules of the space
// strategy game Vorkanes, through its dialogue or, with options, from a
// script.
#include "options.h"
#include "program.h"
#include "rules_script.h"
#include "settings_dialogue.h"

#include "platform/console.h"

namespace {

int run(const platform::Arguments& arguments, std::istream& in, std::ostream& out, std::ostream& err,
    const std::filesystem::path& dir)
{
    return platform::dialogue_or_script(arguments, in, out, err, dir, rulesmod::program_name, rulesmod::options, rulesmod::settings_dialogue,
        rulesmod::run_rules_script);
}

// --show and --get change nothing: a reader that stops early is no failure.
bool only_reports(const platform::Arguments& arguments)
{
    return (arguments.has("show") || arguments.has("get")) && !arguments.has("set");
}

} // namespace

int main(int argc, char** argv)
{
    return platform::run_console_program(argc, argv, { .name = rulesmod::program_name,
                                                       .usage_head = rulesmod::usage_head,
                                                       .usage_tail = rulesmod::usage_tail,
                                                       .help_column = rulesmod::help_column,
                                                       .output_failure_status = 1,
                                                       .options = rulesmod::options,
                                                       .only_reports = only_reports },
        run);
}
