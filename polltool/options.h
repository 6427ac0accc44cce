// polltool's command line: its commands, its options, each declared once
// with the commands that take it, and the text of --help.
#pragma once

#include "platform/arguments.h"

#include <array>
#include <string_view>

namespace polltool {

using platform::ValueKind;

// The commands, the first word of every run.
inline constexpr std::array<std::string_view, 4> commands { "check", "source", "report", "history" };

// The literal is raw, so its line breaks and blanks reach the reader as typed, and it ends at the
// first closing parenthesis followed directly by a quote, a pair the text itself must not hold. It
// closes with the "Options:" line and a line break, so the help strings of the options array can
// follow as they are. The synopsis repeats by hand which command takes which option: a change to
// an entry's command list, to a default file name or to an exit status has to be made here too.
// -C, --help and --version stand here but not in that array.
inline constexpr std::string_view usage_head = R"(Usage: polltool [-C DIR] check SOURCE [--strict] [--against FILE] [--json]
                [--source-encoding utf-8] [--encoding CODE]
       polltool [-C DIR] source [FILE] [--source-encoding utf-8]
                [--encoding CODE]
       polltool [-C DIR] report [FILE] [--csv | --json] [--questions FILE]
                [--all] [--encoding CODE]
       polltool [-C DIR] history [--archive-dir DIR] [--question N]
                [--csv | --json] [--encoding CODE]
       polltool --help | --version

Reads the poll booth's files and never writes one.

  check SOURCE   compiles a question source as pollmaint does and reports
                 every error and warning, one per line, then a line that
                 says whether pollmaint accepts it. SOURCE - is standard
                 input. Exit status 0 when pollmaint accepts the source, 1
                 when it refuses it (errors, or warnings with --strict), 2
                 when it cannot be read; with --against, as cmp: 0 the
                 same file, 1 another file, 2 a file that cannot be read or
                 a source pollmaint refuses. Quoted texts are decoded as
                 for report.
  source [FILE]  writes a question source (CR LF line ends) that pollmaint
                 compiles back into FILE (default pollques.dat) byte for
                 byte. Exit status 0; 1 with a warning for each place where
                 the file is one pollmaint could not have written; 2 when
                 FILE is no question file.
  report [FILE]  counts the answers in FILE (default pollresp.dat; - for
                 standard input): for each question the poll defines, how
                 many users answered it and how many gave each answer,
                 with the option lines' texts. The questions come from the
                 pollques.dat beside FILE; texts are decoded from the
                 board's code page to UTF-8. Exit status 0, or 2 when a
                 file cannot be read or is not what it is given as.
  history        the answers of every poll pollmaint --archive kept in the
                 archive directory, oldest first, and the board's last:
                 for each question one block per version of it (a new one
                 where its label, title or text differs), one line per
                 poll. Exit status 0, or 1 when an archive was left out.

Options:
)";

// An option that some commands take is refused with the others: the
// options that follow one another with the same commands are named
// together in the refusal.
inline constexpr std::array<platform::KnownOption, 10> options { {
    { .long_name = "strict",
        .help = "  --strict       check: a source with warnings is refused too\n", .commands = "check" },
    { .long_name = "against", .kind = ValueKind::file,
        .help = "  --against FILE\n"
                "                 check: whether the source gives FILE byte for byte, and\n"
                "                 which questions' labels, titles or texts differ\n",
        .commands = "check" },
    { .long_name = "json",
        .help = "  --json         check, report, history: the results as one JSON object\n",
        .commands = "check report history" },
    { .long_name = "csv",
        .help = "  --csv          report, history: one CSV row for each answer value\n",
        .commands = "report history" },
    { .long_name = "questions", .kind = ValueKind::file,
        .help = "  --questions FILE\n"
                "                 report: the question file to take instead of the\n"
                "                 pollques.dat beside FILE\n",
        .commands = "report" },
    { .long_name = "all",
        .help = "  --all          report: all 20 questions, not only those the poll defines\n", .commands = "report" },
    { .long_name = "archive-dir", .kind = ValueKind::file,
        .help = "  --archive-dir DIR\n"
                "                 history: the archive directory (polls in the board\n"
                "                 directory)\n",
        .commands = "history" },
    { .long_name = "question", .kind = ValueKind::text,
        .help = "  --question N   history: question N (1 to 20) only\n", .commands = "history" },
    { .long_name = "source-encoding", .kind = ValueKind::text, .choices = "utf-8",
        .help = "  --source-encoding utf-8\n"
                "                 check, source: the source is UTF-8, read as or written\n"
                "                 from the bytes of the board's code page (--encoding)\n",
        .commands = "check source" },
    { .long_name = "encoding", .kind = ValueKind::text, .choices = "cp437 latin1 utf-8",
        .help = "  --encoding CODE\n"
                "                 the board's code page: cp437 (the default), latin1 or\n"
                "                 utf-8\n",
        .commands = "check source report history" },
} };

// Where the standard options' help texts start.
inline constexpr std::size_t help_column = 17;

// The line break right after the opening parenthesis is part of the text: each option's help ends
// its own line, so this one leaves a blank line before the sentence about the manual. The last
// line break ends the output on a whole line. Text added here follows the options, while a
// description of a command belongs in usage_head, before its "Options:" line.
inline constexpr std::string_view usage_tail = R"(
The manual is polltool(1).
)";

} // namespace polltool
