// Windows only: the line end, the binary console, and writes to standard output.
#include "platform/console.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <windows.h>
#include <shellapi.h>

#include <filesystem>
#include <string>
#include <vector>

namespace platform {

// Command line words arrive as wide text and leave as UTF-8, while output goes through the C
// runtime's descriptor 1. use_binary_console() has to come before the first output: in text mode
// the runtime would turn this "\r\n" into "\r\r\n".
const std::string_view line_end = "\r\n";

std::vector<std::string> command_line_words(int, const char* const*)
{
    int count = 0;
    wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> given;
    if (words == nullptr)
        return given;
    for (int i = 1; i < count; ++i) {
        const std::u8string utf8 = std::filesystem::path(words[i]).u8string();
        given.emplace_back(utf8.begin(), utf8.end());
    }
    // The array and its words are one block, freed only after each word was copied.
    LocalFree(static_cast<void*>(words));
    return given;
}

void use_binary_console()
{
    ::_setmode(::_fileno(stdin), _O_BINARY);
    ::_setmode(::_fileno(stdout), _O_BINARY);
}

// Windows has no SIGPIPE: a write to a closed pipe fails by itself.
void ignore_signals_of_failed_writes() { }

int write_standard_output(std::string_view bytes)
{
    while (!bytes.empty()) {
        // _write returns an int, so a piece is at most 1 MiB: 2.5 MiB takes at least three writes.
        auto chunk = static_cast<unsigned int>(std::min<std::size_t>(bytes.size(), 1u << 20));
        int written = ::_write(1, bytes.data(), chunk);
        if (written < 0)
            return errno;
        // No progress without an error would repeat this loop forever, so it ends as EIO.
        if (written == 0)
            return EIO;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

std::optional<std::size_t> terminal_columns()
{
    CONSOLE_SCREEN_BUFFER_INFO info {};
    if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &info) == 0)
        return std::nullopt;
    // Both edges belong to the window: Left 0 and Right 79 make 80 columns.
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 0 ? std::optional<std::size_t>(static_cast<std::size_t>(columns)) : std::nullopt;
}

} // namespace platform
