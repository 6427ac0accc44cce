#include "platform/console.h"

#include "platform/json.h"

#include "platform/file.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <vector>
#include <iostream>
#include <numeric>

namespace platform {

void write_line(std::ostream& out, std::string_view text)
{
    out << text << line_end << std::flush;
}

void write_prompt(std::ostream& out, std::string_view text)
{
    // A prompt has no line end, so it is flushed here to be seen before the answer is waited for.
    out << text << std::flush;
}

bool ConsoleOutput::wrote_anything() const
{
    return written_ || pptr() != pbase();
}

bool ConsoleOutput::drain()
{
    std::string_view pending(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    written_ = written_ || !pending.empty();
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    if (error_ != 0)
        return false;
    error_ = write_standard_output(pending);
    return error_ == 0;
}

ConsoleOutput::int_type ConsoleOutput::overflow(int_type c)
{
    if (!drain())
        return traits_type::eof();
    // Called with eof there is no character to store, only the buffer to drain; not_eof then gives
    // a result that does not read as failure.
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

std::streamsize ConsoleOutput::xsputn(const char* text, std::streamsize count)
{
    const auto room = [this] { return static_cast<std::streamsize>(epptr() - pptr()); };
    if (count > room() && !drain())
        return 0;
    if (count <= room()) {
        std::copy(text, text + count, pptr());
        pbump(static_cast<int>(count));
        return count;
    }
    written_ = true;
    error_ = write_standard_output(std::string_view(text, static_cast<std::size_t>(count)));
    return error_ == 0 ? count : 0;
}

int ConsoleOutput::sync()
{
    return drain() ? 0 : -1;
}

std::string display_name(const std::filesystem::path& path)
{
    // Windows' prefixes for long names and for devices (\\?\, \\.\) are
    // part of the name, which normalizing would cut to one backslash.
    const std::string whole = path.string();
    for (const std::string_view prefix : { std::string_view("\\\\?\\"), std::string_view("\\\\.\\") }) {
        if (whole.starts_with(prefix) && whole.size() > prefix.size())
            return std::string(prefix) + std::filesystem::path(whole.substr(prefix.size())).lexically_normal().string();
    }
    std::string name = path.lexically_normal().string();
    return name.empty() ? whole : name;
}

std::size_t output_columns(const char* columns_value)
{
    constexpr std::size_t narrowest = 40;
    std::size_t columns = 0;
    const std::string_view text(columns_value != nullptr ? columns_value : "");
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), columns);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        const std::optional<std::size_t> terminal = terminal_columns();
        columns = terminal ? *terminal : 80;
    }
    return std::max(columns, narrowest);
}

std::string report_line(std::string_view program, std::string_view file, std::string_view text)
{
    std::string line(program);
    line += ": ";
    line += printable(file);
    line += ": ";
    line += escaped(text);
    line += '\n';
    return line;
}

void report(std::ostream& err, std::string_view program, std::string_view file, std::string_view text)
{
    // Made whole first and written at once, so that the lines of runs that
    // share one log (cron's, a board's) do not cut into each other.
    err << report_line(program, file, text) << std::flush;
}

void ReportBatch::add(std::string_view line)
{
    if (!pending_.empty() && pending_.size() + line.size() > most_in_one_write)
        flush();
    pending_ += line;
    if (pending_.size() >= most_in_one_write)
        flush();
}

void ReportBatch::flush()
{
    if (pending_.empty())
        return;
    err_ << pending_ << std::flush;
    pending_.clear();
}

void report(std::ostream& err, std::string_view program, std::string_view file, const Failure& failure)
{
    std::string text(describe(failure.step));
    if (!failure.reason.empty()) {
        text += ": ";
        text += failure.reason;
    }
    report(err, program, file, text);
}

void report(std::ostream& err, std::string_view program, const Failure& failure)
{
    report(err, program, display_name(failure.file), failure);
}

int finish_run(std::ostream& out, const ConsoleOutput& console, std::ostream& err, const ProgramFrame& frame,
    bool only_reports, int status)
{
    // Flushed before the error is asked for, as the last bytes may fail only now.
    out << std::flush;
    // A reader that closes the pipe early, as head does, is no failure for a run that only
    // reports. Any other write error replaces `status`, whatever it was.
    if ((console.error() == 0 && out.good()) || (console.error() == EPIPE && only_reports))
        return status;
    std::string text = "cannot write: ";
    text += console.error() != 0 ? std::strerror(console.error()) : "the stream failed";
    report(err, frame.name, "standard output", text);
    return frame.output_failure_status;
}

// The reason is written as it stands, so callers quote the arguments they put in it.
int usage_error(std::ostream& err, std::string_view program, std::string_view reason)
{
    err << program << ": " << reason << '\n' << program << ": see " << program << " --help\n" << std::flush;
    return 2;
}

namespace {

// --help or --version: the usage or the version on standard output.
int answer_standard_option(bool help, const ProgramFrame& frame)
{
    ConsoleOutput console;
    std::ostream out(&console);
    if (help) {
        const std::string text = usage_text(frame);
        std::string_view usage = text;
        // Each '\n' of the text becomes line_end; what follows the last one is written after the
        // loop.
        for (std::size_t end = usage.find('\n'); end != std::string_view::npos; end = usage.find('\n')) {
            out << usage.substr(0, end) << line_end;
            usage.remove_prefix(end + 1);
        }
        out << usage;
    } else {
        out << frame.name << ' ' << BOARD_VERSION << line_end
            << "Copyright (C) " << BOARD_COPYRIGHT_YEAR << " the board maintenance tools authors" << line_end
            << "License: MIT (the Expat licence); this is free software, and there is NO WARRANTY." << line_end;
    }
    return finish_run(out, console, std::cerr, frame, true, 0);
}

} // namespace

std::string usage_text(const ProgramFrame& frame)
{
    std::string text(frame.usage_head);
    for (const KnownOption& option : frame.options)
        text += option.help;
    text += standard_options_help(frame.help_column);
    text += frame.usage_tail;
    return text;
}

Result<std::size_t> StandardInput::read(std::span<std::uint8_t> buffer)
{
    // One read: a console gives a line at a time, which is taken as it
    // comes rather than waited on until the buffer is full.
    long got = detail::read_some(0, buffer.data(), buffer.size());
    // Tested before the cast, which would turn a negative result into a huge count.
    if (got < 0)
        return system_failure(Step::read, "standard input", errno);
    return static_cast<std::size_t>(got);
}

// No options, or nothing but -C, leads to the dialogue; any other option leads to the script. The
// dialogue is not passed the words, so without options a word that names no job is passed over,
// while with any option it is refused.
int dialogue_or_script(const Arguments& arguments, std::istream& in, std::ostream& out, std::ostream& err,
    const std::filesystem::path& dir, std::string_view program, std::span<const KnownOption> options,
    Dialogue* dialogue, Script* script)
{
    const bool dialogue_form = arguments.options.empty() || arguments.has_only("directory");
    // Only the first word is compared, with ASCII capitals lowered: if "check" is a job, "Check"
    // is refused with a hint at --check.
    if (dialogue_form && !arguments.words.empty()) {
        std::string word = arguments.words.front();
        std::transform(word.begin(), word.end(), word.begin(),
            [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        if (std::any_of(options.begin(), options.end(),
                [&](const KnownOption& option) { return option.job && option.long_name == word; }))
            return usage_error(err, program,
                quoted_argument(arguments.words.front()) + " is no command; did you mean --" + word + "?");
    }
    if (arguments.options.empty())
        return dialogue(in, out, err, dir);
    if (!arguments.words.empty())
        return usage_error(err, program, "unexpected argument " + quoted_argument(arguments.words.front()));
    if (arguments.has_only("directory"))
        return dialogue(in, out, err, dir);
    return script(arguments, out, err, dir);
}

namespace {

// The directory -C entered, as every line names it: the operator's
// spelling, unless that spelling, read lexically (as the names are made),
// names another directory than the one the system entered (`lnk/..` after
// a symbolic link lnk goes up from where the link leads); then the
// physical path, so that every name shown is that of the file changed.
std::filesystem::path spelled_or_physical(const std::filesystem::path& dir)
{
    std::error_code error;
    const std::filesystem::path spelled = dir.is_absolute() ? dir : std::filesystem::current_path(error) / dir;
    Result<FileIdentity> lexical = identity_of(spelled.lexically_normal());
    Result<FileIdentity> entered = identity_of(dir);
    // If the entered directory cannot be identified, the spelling stays. If only the lexical one
    // cannot, the spelling is misleading and the physical path is used.
    if (!entered || (lexical && lexical.value().device == entered.value().device
                        && lexical.value().index == entered.value().index))
        return dir;
    std::filesystem::path physical = std::filesystem::canonical(dir, error);
    return error ? dir : physical;
}

} // namespace

namespace {

// Whether "--json" stands among the words, before a "--" that ends the
// options.
bool asks_for_json(std::span<const std::string_view> given)
{
    const auto end = std::find(given.begin(), given.end(), "--");
    return std::find(given.begin(), end, "--json") != end;
}

} // namespace

int run_console_program(int argc, const char* const* argv, const ProgramFrame& frame, Program* program)
{
    ignore_signals_of_failed_writes();
    use_binary_console();
    const std::vector<std::string> words = command_line_words(argc, argv);
    const std::vector<std::string_view> given(words.begin(), words.end());
    std::vector<KnownOption> known_options(frame.options.begin(), frame.options.end());
    known_options.insert(known_options.end(), standard_options().begin(), standard_options().end());
    // A run asked for JSON prints one object also when it fails: where the
    // program printed none, the object says what went to standard error.
    const bool json = asks_for_json(given);
    KeptErrors kept(std::cerr.rdbuf());
    std::ostream kept_errors(&kept);
    // Kept only where an object may have to say them: a run of a million
    // warnings keeps none in memory.
    std::ostream& err = json ? kept_errors : std::cerr;
    ConsoleOutput console;
    std::ostream out(&console);
    const auto ended = [&](int status) {
        if (json && !console.wrote_anything()) {
            out << "{\"ok\": " << (status == 0 ? "true" : "false") << ", \"messages\": " << json_strings(kept.lines())
                << '}' << line_end;
        }
        return status;
    };
    Parsed<Arguments> parsed = parse_arguments(given, known_options);
    if (!parsed)
        return finish_run(out, console, err, frame, false, ended(usage_error(err, frame.name, parsed.reason())));
    const Arguments& arguments = parsed.value();
    if (arguments.has("help") || arguments.has("version"))
        return answer_standard_option(arguments.has("help"), frame);
    // Each -C is taken from the one before, as git and make take them.
    const std::vector<std::string> named = arguments.values("directory");
    std::filesystem::path dir = std::accumulate(named.begin(), named.end(), std::filesystem::path(),
        [](const std::filesystem::path& so_far, const std::string& next) { return so_far / path_of(next); });
    if (dir.empty()) {
        dir = ".";
    } else if (Status entered = can_enter(dir); !entered) {
        report(err, frame.name, dir.string(), entered.failure());
        return finish_run(out, console, err, frame, false, ended(2));
    } else {
        dir = spelled_or_physical(dir);
        // Held as it is when the run starts: a replacement in it writes
        // nothing once the path leads elsewhere.
        (void)hold_directory(dir);
    }

    StandardInput standard_input;
    FileInput input(standard_input);
    std::istream in(&input);
    int status = program(arguments, in, out, err, dir);
    if (!input.status()) {
        report(err, frame.name, input.status().failure());
        status = std::max(status, 1);
    }
    const bool only_reports = frame.only_reports != nullptr && frame.only_reports(arguments);
    return finish_run(out, console, err, frame, only_reports, ended(status));
}

} // namespace platform
