/*
 * Runs programs through CreateProcessW with inherited handles as their standard streams, and makes
 * the temporary directories the tests work in. start_process and exit_status serve both kinds of
 * run: run_program reads output from a pipe, while BackgroundRun sends it to a file that can be
 * read as the program goes on. Input and standard error pass through files that Windows deletes
 * when their last handle closes, all in one scratch directory. Captured text goes through
 * lines_from_console before a test sees it.
 */
#include "program_run.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <windows.h>

namespace test_support {

namespace fs = std::filesystem;

namespace {

fs::path make_temp_dir()
{
    std::random_device seed;
    std::mt19937 generator(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = fs::temp_directory_path() / ("boardtest." + std::to_string(generator() % 100000000u));
        // create_directory returns false for a directory that already exists, so a clash of names
        // only costs one of the hundred tries.
        if (fs::create_directory(candidate))
            return candidate;
    }
    throw std::runtime_error("cannot create a temporary directory");
}

// The build system names the programs by their POSIX paths; under Wine
// those are on drive Z:.
std::wstring native_program_path(const std::string& executable)
{
    fs::path path = executable;
    // "/build/app" becomes "Z:\build\app"; a path without a leading slash only has its separators
    // changed.
    if (!executable.empty() && executable.front() == '/')
        path = fs::path("Z:" + executable);
    return path.make_preferred().wstring();
}

// Owns one Windows handle. Both null and INVALID_HANDLE_VALUE count as empty, since Windows calls
// differ in which they use for failure. close() resets the value, so run_program can close a
// handle early and the destructor then does nothing.
struct Handle {
    HANDLE value = INVALID_HANDLE_VALUE;
    Handle() = default;
    explicit Handle(HANDLE h) : value(h) { }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { close(); }
    void close()
    {
        if (value != INVALID_HANDLE_VALUE && value != nullptr)
            CloseHandle(value);
        value = INVALID_HANDLE_VALUE;
    }
};

// A file holding `contents`, open for reading by a child process.
HANDLE inheritable_input(const fs::path& dir, std::string_view contents)
{
    static int made = 0;
    fs::path file = dir / ("stdin." + std::to_string(++made));
    write_file(file, contents);
    // TRUE marks the handle as inheritable; the child gets it because start_process passes TRUE
    // for inheritance too. The caller owns the returned handle.
    SECURITY_ATTRIBUTES inherit { sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE };
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, &inherit, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot open the input file");
    return handle;
}

HANDLE start_process(const std::string& executable, const fs::path& dir, HANDLE input, HANDLE output, HANDLE errors,
    const std::vector<std::string>& arguments = {})
{
    std::wstring program = native_program_path(executable);
    std::wstring command_line = L"\"" + program + L"\"";
    // Arguments are taken as UTF-8: the char8_t string makes fs::path convert them that way,
    // whatever the system's code page.
    for (const std::string& argument : arguments)
        command_line += L" " + fs::path(std::u8string(argument.begin(), argument.end())).wstring();
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = errors;
    PROCESS_INFORMATION process {};
    // Wine now and then fails to start a process while many start at
    // once; a start is tried again before the test is failed for it.
    for (int attempt = 1; !CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
             dir.wstring().c_str(), &startup, &process);
         ++attempt) {
        // The fifth failure is final, after four pauses of 200 ms. The error code is read before
        // the message is built, as other calls may replace it.
        if (attempt == 5) {
            DWORD error = GetLastError();
            throw std::runtime_error("cannot start " + executable + " (error " + std::to_string(error) + ")");
        }
        Sleep(200);
    }
    CloseHandle(process.hThread);
    return process.hProcess;
}

int exit_status(HANDLE process)
{
    // Before the process ends, GetExitCodeProcess would give STILL_ACTIVE, 259, in place of a
    // status. The handle stays open for the caller to close.
    WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    return static_cast<int>(code);
}

// Where the input files of the runs are kept, apart from the directories
// the tests look into.
const fs::path& input_dir()
{
    static const ScratchDir dir;
    return dir.path();
}

// A new file for a child's output, removed when its last handle closes.
HANDLE inheritable_output(const fs::path& dir)
{
    static int made = 0;
    fs::path file = dir / ("output." + std::to_string(++made));
    SECURITY_ATTRIBUTES inherit { sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE };
    // Reading is allowed too, because the output is read back through this same handle.
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit, CREATE_ALWAYS,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot create an output file");
    return handle;
}

std::string contents_of(HANDLE handle)
{
    std::string text;
    // The read leaves the file pointer at the end of what it found. The child writes through the
    // same pointer, so a caller must restore it while the child still runs.
    SetFilePointer(handle, 0, nullptr, FILE_BEGIN);
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(handle, chunk, sizeof chunk, &got, nullptr) && got > 0)
        text.append(chunk, got);
    return text;
}

// The console writes "\r\n" line ends here. Tests compare the text with
// "\n" line ends; a line end of any other form fails the test.
std::string lines_from_console(const std::string& raw)
{
    std::string text;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // "a\r\nb" becomes "a\nb". In "a\nb" the bare "\n" at byte 1 is reported and kept. A lone
        // "\r" is kept as well, so a comparison with the expected text shows it.
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')
            continue;
        if (raw[i] == '\n' && (i == 0 || raw[i - 1] != '\r'))
            ADD_FAILURE() << "a line end without its carriage return at byte " << i;
        text.push_back(raw[i]);
    }
    return text;
}

} // namespace

TempDir::TempDir() : path_(make_temp_dir()) { }

// No run here changes user, so there is nobody else to open the directory for.
ScratchDir::ScratchDir(bool) : path_(make_temp_dir()) { }

ScratchDir::~ScratchDir()
{
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

bool has_posix_file_controls()
{
    return false;
}

TempDir::~TempDir()
{
    // Read-only files cannot be removed on Windows until they are writable.
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(path_, ignored))
        fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

bool running_as_root()
{
    return false;
}

RunResult run_program(const std::string& executable, const fs::path& dir, std::string_view input,
    const RunOptions& options)
{
    // Throws rather than running without the limit or device a test relies on.
    if (options.file_size_limit || options.output != RunOptions::Output::collected)
        throw std::logic_error("file-size limits and output devices are tested only on POSIX");
    Handle input_file(inheritable_input(input_dir(), input));
    SECURITY_ATTRIBUTES inherit { sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE };
    Handle read_end;
    Handle write_end;
    if (!CreatePipe(&read_end.value, &write_end.value, &inherit, 0))
        throw std::runtime_error("cannot create a pipe");
    SetHandleInformation(read_end.value, HANDLE_FLAG_INHERIT, 0);
    // With errors in a file, only one pipe has to be drained, so the child cannot block on a
    // second one.
    Handle errors(inheritable_output(input_dir()));
    Handle process(start_process(executable, dir, input_file.value, write_end.value, errors.value, options.arguments));
    // The parent's copy must go once the child has its own: ReadFile reports the end of a pipe
    // only when every writing handle is closed.
    write_end.close();
    input_file.close();

    RunResult result;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(read_end.value, chunk, sizeof chunk, &got, nullptr) && got > 0)
        result.output.append(chunk, got);
    result.status = exit_status(process.value);
    // Converted only when complete, so a "\r\n" split between two chunks is still seen as one.
    result.output = lines_from_console(result.output);
    result.errors = lines_from_console(contents_of(errors.value));
    return result;
}

struct BackgroundRun::Process {
    // Null once wait() has closed it, which tells kill() and the destructor that nothing is left
    // to end.
    HANDLE process = nullptr;
    HANDLE output = INVALID_HANDLE_VALUE;
    HANDLE errors = INVALID_HANDLE_VALUE;
};

BackgroundRun::BackgroundRun(const std::string& executable, const fs::path& dir, std::string_view input,
    const RunOptions& options)
    : process_(std::make_unique<Process>())
{
    Handle input_file(inheritable_input(input_dir(), input));
    process_->output = inheritable_output(input_dir());
    process_->errors = inheritable_output(input_dir());
    process_->process
        = start_process(executable, dir, input_file.value, process_->output, process_->errors, options.arguments);
}

void BackgroundRun::send(int)
{
    throw std::logic_error("signals are sent only on POSIX");
}

std::string BackgroundRun::output_so_far() const
{
    // The child shares the file pointer: it is put back where it was.
    LARGE_INTEGER at {};
    LARGE_INTEGER none {};
    SetFilePointerEx(process_->output, none, &at, FILE_CURRENT);
    std::string text = contents_of(process_->output);
    SetFilePointerEx(process_->output, at, nullptr, FILE_BEGIN);
    return lines_from_console(text);
}

RunResult BackgroundRun::finish()
{
    RunResult result;
    result.status = wait();
    result.output = lines_from_console(contents_of(process_->output));
    result.errors = lines_from_console(contents_of(process_->errors));
    return result;
}

std::string reachable_copy(const std::string& executable)
{
    return executable;
}

BackgroundRun::~BackgroundRun()
{
    if (process_->process != nullptr) {
        kill();
        wait();
    }
    CloseHandle(process_->output);
    CloseHandle(process_->errors);
}

void BackgroundRun::kill()
{
    // 137 is 128 + 9, the status a run killed by SIGKILL has on POSIX.
    if (process_->process != nullptr)
        TerminateProcess(process_->process, 137);
}

int BackgroundRun::wait()
{
    int status = exit_status(process_->process);
    CloseHandle(process_->process);
    process_->process = nullptr;
    return status;
}

void make_read_only(const fs::path& path)
{
    // The read-only attribute.
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
        fs::perm_options::remove);
}

} // namespace test_support
