#include "platform/console.h"

#include <cstring>
#include <iostream>

namespace platform {

void write_line(std::ostream& out, std::string_view text)
{
    out << text << line_end << std::flush;
}

void write_prompt(std::ostream& out, std::string_view text)
{
    out << text << std::flush;
}

bool ConsoleOutput::drain()
{
    std::string_view pending(pbase(), static_cast<std::size_t>(pptr() - pbase()));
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
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

int ConsoleOutput::sync()
{
    return drain() ? 0 : -1;
}

std::string display_name(const std::filesystem::path& path)
{
    std::string name = path.lexically_normal().string();
    return name.empty() ? path.string() : name;
}

void report(std::ostream& err, std::string_view program, std::string_view file, std::string_view text)
{
    err << program << ": " << file << ": " << text << '\n' << std::flush;
}

void report(std::ostream& err, std::string_view program, std::string_view file, const Failure& failure)
{
    std::string text(describe(failure.step));
    text += ": ";
    text += failure.reason;
    report(err, program, file, text);
}

void report(std::ostream& err, std::string_view program, const Failure& failure)
{
    report(err, program, display_name(failure.file), failure);
}

int finish_run(std::ostream& out, const ConsoleOutput& console, std::ostream& err, std::string_view program,
    int status)
{
    out << std::flush;
    if (console.error() == 0 && out.good())
        return status;
    std::string text = "cannot write: ";
    text += console.error() != 0 ? std::strerror(console.error()) : "the stream failed";
    report(err, program, "standard output", text);
    return 1;
}

std::optional<int> answer_standard_option(int argc, const char* const* argv, std::string_view program,
    std::string_view usage)
{
    if (argc < 2)
        return std::nullopt;
    std::string_view option = argv[1];
    if (option != "--help" && option != "--version")
        return std::nullopt;
    ConsoleOutput console;
    std::ostream out(&console);
    if (option == "--help") {
        for (std::size_t end = usage.find('\n'); end != std::string_view::npos; end = usage.find('\n')) {
            out << usage.substr(0, end) << line_end;
            usage.remove_prefix(end + 1);
        }
        out << usage;
    } else
        out << program << ' ' << BOARD_VERSION << line_end;
    return finish_run(out, console, std::cerr, program, 0);
}

int run_console_program(int argc, const char* const* argv, std::string_view program, std::string_view usage,
    Dialogue* dialogue)
{
    ignore_broken_pipe();
    use_binary_console();
    if (std::optional<int> status = answer_standard_option(argc, argv, program, usage))
        return *status;
    std::ios::sync_with_stdio(false);
    ConsoleOutput console;
    std::ostream out(&console);
    int status = dialogue(std::cin, out, std::cerr, ".");
    return finish_run(out, console, std::cerr, program, status);
}

} // namespace platform
