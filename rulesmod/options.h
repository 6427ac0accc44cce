// rulesmod's command line: its options, each declared once with its help
// lines, and the text of --help around them.
#pragma once

#include "platform/arguments.h"

#include <array>
#include <string_view>

namespace rulesmod {

using platform::ValueKind;

// The raw string opens on the Usage line itself, so it begins without an empty line, and its
// closing parenthesis stands on a line of its own, so it ends with a line break. The forms listed
// here are plain text, not derived from the options table: an option added or renamed there has to
// be changed here by hand.
inline constexpr std::string_view usage_head = R"(Usage: rulesmod [-C DIR]
       rulesmod [-C DIR] --show [--json]
       rulesmod [-C DIR] --get KEY...
       rulesmod [-C DIR] --set KEY=VALUE... [--dry-run] [--quiet]
                [--wait SECONDS]
       rulesmod --help | --version

Edits the rules of the game Vorkanes: game on or off, turns per day, planets
for sale, the bank's starting credits and the score needed to become Space
Lord. Reads vorkane.pth in the working directory (its first line names the
game's data directory) and vorkane.rls in that directory, which it rewrites
in one step when the settings are accepted, unless another program saved it
meanwhile.

Without options, a dialogue on standard input and standard output.
)";

// The size is written out, so an added entry needs the 7 raised as well. Names must stay as
// main.cpp asks for them: only_reports looks up show, get and set by these texts. Each help text
// carries its own line breaks and padding, with the description starting after 21 columns: "
// --show" is 8 characters, so 13 spaces follow it.
inline constexpr std::array<platform::KnownOption, 7> options { {
    { .long_name = "show",
        .help = "  --show             the settings, one per line: game=on|off, turns=N,\n"
                "                     planets=N, credits=N, score=N\n",
        .job = true },
    { .long_name = "json", .help = "  --json             with --show: one JSON object with the same keys\n" },
    { .long_name = "get", .kind = ValueKind::text, .choices = "game turns planets credits score",
        .help = "  --get KEY          the value of one setting (game, turns, planets,\n"
                "                     credits, score), one a line; may be given again\n",
        .job = true },
    { .long_name = "set", .kind = ValueKind::text, .choices = "game=on game=off turns= planets= credits= score=",
        .help = "  --set KEY=VALUE    change a setting (game=on|off, the others a decimal\n"
                "                     number); turns and score must stay more than 0\n",
        .job = true },
    { .long_name = "dry-run", .help = "  --dry-run          with --set: the line that would be written, no write\n" },
    { .long_name = "quiet", .short_name = 'q', .help = "  -q, --quiet        with --set: no result line\n" },
    { .long_name = "wait", .kind = ValueKind::text,
        .help = "  --wait SECONDS     wait up to SECONDS (0 to 3600) for another save's lock\n" },
} };

// Where the standard options' help texts start.
inline constexpr std::size_t help_column = 21;

// The line break right after the opening parenthesis belongs to the string and gives an empty line
// before the exit statuses. Status 1 for unwritable output has to agree with output_failure_status
// in main.cpp.
inline constexpr std::string_view usage_tail = R"(
Exit status: 0 after a save (or a show); 1 when the rules file could not be
loaded or saved, holds no five numbers (--show, --get), the input ended
first, or standard output could not be written; 2 when the command line or
a value was refused (nothing changed); 75 when another save held the lock
(scripted forms; nothing changed).
The manual is rulesmod(1).
)";

} // namespace rulesmod
