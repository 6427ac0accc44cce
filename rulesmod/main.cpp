// rulesmod: the operator's console editor for the rules of the space
// strategy game Vorkanes, through its dialogue or, with options, from a
// script.
#include "rules_script.h"
#include "settings_dialogue.h"

#include "platform/console.h"

#include <array>

namespace {

constexpr std::string_view usage = R"(Usage: rulesmod [-C DIR]
       rulesmod [-C DIR] --show [--json]
       rulesmod [-C DIR] --get KEY...
       rulesmod [-C DIR] --set KEY=VALUE... [--dry-run] [--quiet] [--wait SECONDS]
       rulesmod --help | --version

Edits the rules of the game Vorkanes: game on or off, turns per day, planets
for sale, the bank's starting credits and the score needed to become Space
Lord. Reads vorkane.pth in the working directory (its first line names the
game's data directory) and vorkane.rls in that directory, which it rewrites
in one step when the settings are accepted, unless another program saved it
meanwhile.

Without options, a dialogue on standard input and standard output.
  --show             the settings, one per line: game=on|off, turns=N,
                     planets=N, credits=N, score=N
  --json             with --show: one JSON object with the same keys
  --get KEY          the value of one setting (game, turns, planets,
                     credits, score), one a line; may be given again
  --set KEY=VALUE    change a setting (game=on|off, the others a decimal
                     number); turns and score must stay more than 0
  --dry-run          with --set: the line that would be written, no write
  -q, --quiet        with --set: no result line
  --wait SECONDS     wait up to SECONDS (0 to 3600) for another save's lock
  -C DIR, --directory DIR
                     work in DIR; a second -C is taken from the first
  -h, --help         this text;  -V, --version  the version

Exit status: 0 after a save (or a show); 1 when the rules file could not be
loaded or saved, holds no five numbers (--show, --get), the input ended
first, or standard output could not be written; 2 when the command line or
a value was refused (nothing changed); 75 when another save held the lock
(scripted forms; nothing changed).
The manual is rulesmod(1).
)";

constexpr std::array<platform::KnownOption, 7> options { {
    { "show", '\0', false },
    { "json", '\0', false },
    { "get", '\0', true },
    { "set", '\0', true },
    { "dry-run", '\0', false },
    { "quiet", 'q', false },
    { "wait", '\0', true },
} };

// Jobs whose names, typed without their dashes, are refused rather than
// ignored by the dialogue.
constexpr std::array<std::string_view, 3> jobs { "show", "set", "get" };

int run(const platform::Arguments& arguments, std::istream& in, std::ostream& out, std::ostream& err,
    const std::filesystem::path& dir)
{
    return platform::dialogue_or_script(arguments, in, out, err, dir, "rulesmod", jobs, rulesmod::settings_dialogue,
        rulesmod::run_rules_script);
}

} // namespace

int main(int argc, char** argv)
{
    return platform::run_console_program(argc, argv, { "rulesmod", usage, 1, options, false }, run);
}
