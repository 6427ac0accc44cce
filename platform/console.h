// The console: the line end the programs write, one message line at a time
// and on the screen before the work it announces, standard output that
// remembers a failed write instead of ending the program, and the reason
// lines on standard error.
#pragma once

#include "platform/arguments.h"
#include "platform/file.h"
#include "platform/quoting.h"
#include "platform/result.h"

#include <array>
#include <istream>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <streambuf>
#include <string_view>
#include <vector>

namespace platform {

// The exit status of a scripted job that found another run holding the
// lock it needs: a temporary failure, as sysexits.h has it.
inline constexpr int busy_status = 75;

// "\n" on POSIX, "\r\n" on Windows.
extern const std::string_view line_end;

// Writes `text` and a line end, and flushes, so that the message is on the
// console before the work that follows it starts.
void write_line(std::ostream& out, std::string_view text);

// Writes a prompt, which has no line end, and flushes.
void write_prompt(std::ostream& out, std::string_view text);

// The words of the command line after the program's name: as given on
// POSIX (bytes); on Windows from the wide command line, in UTF-8, so that
// a name in any script reaches the program whole, whatever the ANSI code
// page.
std::vector<std::string> command_line_words(int argc, const char* const* argv);

// Makes the console carry bytes unchanged, so that the programs' own rules
// for line ends and Ctrl-Z apply to standard input and output.
void use_binary_console();

// A closed pipe on standard output, or a file grown past the size limit
// (RLIMIT_FSIZE), must not end the program in the middle of a file
// replacement: the write fails instead (EPIPE, EFBIG), and is reported as
// any failed write.
void ignore_signals_of_failed_writes();

// Standard output as a buffered stream that the dialogue flushes. The first
// failed write is remembered; the stream then goes bad and writes nothing
// more, while the program finishes its work.
class ConsoleOutput : public std::streambuf {
public:
    ConsoleOutput() { setp(buffer_.data(), buffer_.data() + buffer_.size()); }
    // The system's error number of the first failed write, or 0.
    [[nodiscard]] int error() const { return error_; }
    // Whether anything was written to it (or waits in its buffer).
    [[nodiscard]] bool wrote_anything() const;

protected:
    int_type overflow(int_type c) override;
    // A part larger than the buffer goes out in one write of its own.
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

private:
    bool drain();

    std::array<char, 4096> buffer_ {};
    int error_ = 0;
    bool written_ = false;
};

// The reason line "program: file: what failed: reason". The file's name is
// made printable, and so are control bytes in the text.
void report(std::ostream& err, std::string_view program, const Failure& failure);
// The same, naming the file as the operator typed it.
void report(std::ostream& err, std::string_view program, std::string_view file, const Failure& failure);
void report(std::ostream& err, std::string_view program, std::string_view file, std::string_view text);
// The reason line itself, with its line end.
std::string report_line(std::string_view program, std::string_view file, std::string_view text);

// Many reason lines (a long source's warnings) written in few writes: each
// write ends at a line end and holds at most 4 KiB, a longer line alone,
// so that runs that share a log still never cut each other's lines. What
// is kept goes out on flush() and when the batch goes.
class ReportBatch {
public:
    explicit ReportBatch(std::ostream& err) : err_(err) { }
    ReportBatch(const ReportBatch&) = delete;
    ReportBatch& operator=(const ReportBatch&) = delete;
    ~ReportBatch() { flush(); }
    void add(std::string_view line);
    void flush();

private:
    static constexpr std::size_t most_in_one_write = 4096;
    std::ostream& err_;
    std::string pending_;
};

// How every line names a file: as a path from where the program was
// started (with -C board, "board/pollresp.dat"; without, "pollresp.dat",
// not "./pollresp.dat"), in the system's own separators, so that a script
// can use the name as it stands.
std::string display_name(const std::filesystem::path& path);

// A console program's name, its --help text (the head, each option's
// lines, the standard options' lines with their texts at `help_column`,
// the tail), the exit status it gives when its standard output cannot be
// written, and the options it knows besides the ones every program has:
// -h/--help, -V/--version and -C DIR (work in DIR, as make and git do).
struct ProgramFrame {
    std::string_view name;
    std::string_view usage_head;
    std::string_view usage_tail;
    std::size_t help_column = 17;
    int output_failure_status = 1;
    std::span<const KnownOption> options = {};
    // A reader that closes the pipe before the end (`| head`) is no failure
    // of a run that only reports: such a run ends quietly with its own
    // status. Whether this command line only reports; --help and --version
    // always do.
    bool (*only_reports)(const Arguments& arguments) = nullptr;
};

// The whole --help text of the program.
std::string usage_text(const ProgramFrame& frame);

// A refused command line: the reason and where to find the usage, on
// `err`; gives the exit status 2.
int usage_error(std::ostream& err, std::string_view program, std::string_view reason);

// Ends a run: flushes `out`; when standard output could not be written,
// says so on `err` and gives the frame's status for that (not for a closed
// pipe after a run that only reports), otherwise `status`.
int finish_run(std::ostream& out, const ConsoleOutput& console, std::ostream& err, const ProgramFrame& frame,
    bool only_reports, int status);

// Standard input as a source of bytes, read straight from the system, so
// that a standard input that is closed or cannot be read ends the input
// with a reason instead of ending the program.
class StandardInput : public ByteSource {
public:
    Result<std::size_t> read(std::span<std::uint8_t> buffer) override;
};

// A program's work on its command line, standard input, standard output
// and standard error, in a working directory; it gives the exit status.
using Program = int(const Arguments& arguments, std::istream& in, std::ostream& out, std::ostream& err,
    const std::filesystem::path& dir);

// A program that is a dialogue without options and a script with them:
// the dialogue ignores words (a menu may pass a node number), except a
// first word that names one of the jobs among `options` (an option's name
// without its dashes, in any case: a typed script line), which is refused
// with status 2 before anything is read; the script refuses a stray word.
// -C alone still runs the dialogue, in its directory.
using Dialogue = int(std::istream& in, std::ostream& out, std::ostream& err, const std::filesystem::path& dir);
using Script = int(const Arguments& arguments, std::ostream& out, std::ostream& err, const std::filesystem::path& dir);
int dialogue_or_script(const Arguments& arguments, std::istream& in, std::ostream& out, std::ostream& err,
    const std::filesystem::path& dir, std::string_view program, std::span<const KnownOption> options,
    Dialogue* dialogue, Script* script);

// The whole of a console program's main: takes the command line apart
// (an unknown option ends the run with status 2 before anything is read
// or written), answers --help and --version, sets up the console, runs
// `program` in the working directory or the one -C names, and gives its
// exit status; the frame's status when standard output could not be
// written, and at least 1 when standard input could not be read.
int run_console_program(int argc, const char* const* argv, const ProgramFrame& frame, Program* program);

// Writes to standard output directly; 0, or the system's error number.
int write_standard_output(std::string_view bytes);

// The columns of the terminal that standard output is, where it is one and
// the system tells.
std::optional<std::size_t> terminal_columns();

// The width a report is fitted to: COLUMNS where it is a number, else the
// terminal's, else 80; less than 40 is taken as 40 (`columns_value` is
// COLUMNS, null where unset).
std::size_t output_columns(const char* columns_value);

} // namespace platform
