// polltool's command line: its commands, its options, each declared once
// with the commands that take it, and the text of --help.
#pragma once

#include "platform/arguments.h"

#include <array>
#include <string_view>

namespace polltool {

using platform::ValueKind;

// The commands, the first word of every run.
inline constexpr std::array<std::string_view, 3> commands { "check", "source", "report" };

// The text is printed as it stands here, so its line breaks and indents are part of the output.
// The descriptions start after 17 characters, the same number as help_column below, so that the
// standard options line up with them; change both together. Nothing here is derived from code: a
// new command or option must be added to the tables and to this text. The same goes for the
// default file names, the 20 questions and the exit statuses, which other code decides, such as
// status 1 for a source given back with warnings.
inline constexpr std::string_view usage_head = R"(Usage: polltool [-C DIR] check SOURCE [--strict] [--against FILE] [--json]
                                [--encoding cp437|latin1|utf-8] [--source-encoding utf-8]
       polltool [-C DIR] source [FILE] [--source-encoding utf-8 [--encoding CODE]]
       polltool [-C DIR] report [FILE] [--csv | --json] [--questions FILE] [--all]
                                [--encoding cp437|latin1|utf-8]
       polltool --help | --version

Reads the poll booth's files and never writes one.

  check SOURCE   compiles a question source as pollmaint does and reports
                 every error and warning, one per line, then a line that
                 says whether pollmaint accepts it. SOURCE - is standard
                 input. --strict makes warnings fail; --against FILE says
                 whether the source gives the same question file, and
                 which questions differ. Exit status 0 when pollmaint
                 accepts the source, 1 when it refuses it (errors, or
                 warnings with --strict), 2 when it cannot be read; with
                 --against, as cmp: 0 the same file, 1 another file, 2 a
                 file that cannot be read or a source pollmaint refuses.
                 Quoted texts are decoded as for report; --json gives the
                 diagnostics and the summary as one JSON object.
                 --source-encoding utf-8: SOURCE is UTF-8, checked as the
                 bytes it gives in the board's code page (--encoding).
  source [FILE]  writes a question source (CR LF line ends) that pollmaint
                 compiles back into FILE (default pollques.dat) byte for
                 byte; with --source-encoding utf-8 in UTF-8, from the
                 board's code page (--encoding). Exit status 0; 1 with a
                 warning for each place where
                 the file is one pollmaint could not have written; 2 when
                 FILE is no question file.
  report [FILE]  counts the answers in FILE (default pollresp.dat; - for
                 standard input): for each question the poll defines
                 (--all: all 20), how many users answered it and how many
                 gave each answer, with the option lines' texts. The
                 questions come from the pollques.dat beside FILE, or the
                 file named with --questions; texts are decoded from code
                 page 437 (--encoding) to UTF-8. --csv and --json choose
                 the form. Exit status 0, or 2 when a file cannot be read
                 or is not what it is given as.
)";

// An option that some commands take is refused with the others: the
// options that follow one another with the same commands are named
// together in the refusal.
inline constexpr std::array<platform::KnownOption, 8> options { {
    { .long_name = "csv", .commands = "report" },
    { .long_name = "questions", .kind = ValueKind::file, .commands = "report" },
    { .long_name = "all", .commands = "report" },
    { .long_name = "json", .commands = "check report" },
    { .long_name = "strict", .commands = "check" },
    { .long_name = "against", .kind = ValueKind::file, .commands = "check" },
    { .long_name = "encoding", .kind = ValueKind::text, .choices = "cp437 latin1 utf-8", .commands = "check source report" },
    { .long_name = "source-encoding", .kind = ValueKind::text, .choices = "utf-8", .commands = "check source" },
} };

// Where the standard options' help texts start.
inline constexpr std::size_t help_column = 17;

// The line break right after the opening parenthesis belongs to the text. It puts an empty line
// between the last help line and this closing one, provided that the text before it has ended its
// own line. The final break ends the help with a complete line.
inline constexpr std::string_view usage_tail = R"(
The manual is polltool(1).
)";

} // namespace polltool
