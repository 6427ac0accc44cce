// pollmaint's command line: its options, each declared once with its help
// lines, and the text of --help around them.
#pragma once

#include "platform/arguments.h"

#include <array>
#include <string_view>

namespace pollmaint {

using platform::ValueKind;

inline constexpr std::string_view usage_head = R"(Usage: pollmaint [-C DIR]
       pollmaint [-C DIR] [--source FILE [--source-encoding utf-8
                 [--encoding CODE]]] [--clear LIST]... [--clear-changed]
                 [--dry-run] [--quiet | --json] [--wait SECONDS]
       pollmaint [-C DIR] [--restore] [--restore-questions] [--dry-run]
                 [--quiet | --json] [--wait SECONDS]
       pollmaint [-C DIR] --edit [--strict] [--clear LIST]... [--clear-changed]
                 [--source-encoding utf-8 [--encoding CODE]] [--quiet]
                 [--wait SECONDS]
       pollmaint [-C DIR] --archive [--archive-dir DIR] [--archive-name NAME]
                 [--source FILE ... | --edit ...] [--clear LIST]...
                 [--clear-changed] [--dry-run] [--quiet | --json]
                 [--wait SECONDS]
       pollmaint --help | --version

Keeps the poll booth's files in the current directory in order: compiles a
question source file into pollques.dat, and clears the answers to chosen
questions in every record of pollresp.dat, through the temporary copy
pollresp.tmp, which also keeps a second update out while one runs. The file
each step replaces is kept as pollques.bak or pollresp.bak.

Without options, a dialogue on standard input and standard output.
)";

inline constexpr std::array<platform::KnownOption, 16> options { {
    { .long_name = "source", .kind = ValueKind::file,
        .help = "  --source FILE  rebuild pollques.dat from FILE without asking\n", .job = true },
    { .long_name = "source-encoding", .kind = ValueKind::text, .choices = "utf-8",
        .help = "  --source-encoding utf-8\n"
                "                 with --source or --edit: the source is UTF-8, stored in\n"
                "                 the board's code page; a character it lacks is refused\n"
                "                 with its place\n" },
    { .long_name = "encoding", .kind = ValueKind::text, .choices = "cp437 latin1 utf-8",
        .help = "  --encoding CODE\n"
                "                 with --source-encoding: the board's code page, cp437 (the\n"
                "                 default), latin1 or utf-8; utf-8 alone: a UTF-8 board\n" },
    { .long_name = "clear", .kind = ValueKind::text,
        .help = "  --clear LIST   clear the answers to the questions in LIST: numbers from\n"
                "                 1 to 20 separated by commas, with ranges (3,5-7); given\n"
                "                 twice, both lists count\n",
        .job = true },
    { .long_name = "clear-changed",
        .help = "  --clear-changed\n"
                "                 with --source or --edit: also clear the answers to the\n"
                "                 questions the new question file changes\n" },
    { .long_name = "restore",
        .help = "  --restore      put pollresp.bak back (the file it replaces becomes the\n"
                "                 backup); answers given since it was made are lost\n",
        .job = true },
    { .long_name = "restore-questions",
        .help = "  --restore-questions\n"
                "                 put pollques.bak back the same way; with --restore, both\n"
                "                 or neither\n",
        .job = true },
    { .long_name = "edit",
        .help = "  --edit         change pollques.dat in the editor (VISUAL, else EDITOR, else\n"
                "                 the system's), checked before it is installed; an edit not\n"
                "                 installed is kept as pollques.edt\n",
        .job = true },
    { .long_name = "archive",
        .help = "  --archive      keep pollques.dat, pollresp.dat and the source of the\n"
                "                 questions in a new folder of the archive directory, named\n"
                "                 by today's date, before the other jobs of the run\n",
        .job = true },
    { .long_name = "archive-dir", .kind = ValueKind::file,
        .help = "  --archive-dir DIR\n"
                "                 with --archive: the archive directory (polls in the board\n"
                "                 directory)\n" },
    { .long_name = "archive-name", .kind = ValueKind::text,
        .help = "  --archive-name NAME\n"
                "                 with --archive: the folder's name instead of the date\n" },
    { .long_name = "strict", .help = "  --strict       with --edit: refuse an edit with warnings as well\n" },
    { .long_name = "dry-run", .help = "  --dry-run      every check and read of the same run, nothing written\n" },
    { .long_name = "quiet", .short_name = 'q',
        .help = "  -q, --quiet    no result lines; failures and notes still on standard error\n" },
    { .long_name = "json",
        .help = "  --json         the results as one JSON object: \"ok\", \"dry_run\", \"files\"\n"
                "                 (each with \"file\", \"job\", \"changed\" and its figures) and\n"
                "                 \"messages\" (what went to standard error)\n" },
    { .long_name = "wait", .kind = ValueKind::text,
        .help = "  --wait SECONDS\n"
                "                 wait up to SECONDS (0 to 3600) for another run's lock\n" },
} };

// Where the standard options' help texts start.
inline constexpr std::size_t help_column = 17;

// Begins with a line break, which leaves a blank line before the exit statuses. A script can tell
// the two refusals apart: 2 and 75 both mean that nothing was touched, but after 75 the same
// command can succeed later, once the other run has released its lock.
inline constexpr std::string_view usage_tail = R"(
Exit status: 0 when everything asked for was done; 1 when a rebuild that
was asked for gave no new pollques.dat, the answer update failed, standard
input could not be read, or standard output could not be written; 2 when
the command line was refused (nothing was touched); 75 when another run
held a lock a job needed (nothing was touched).
The manual is pollmaint(1).
)";

} // namespace pollmaint
