// The worked examples of docs/file-formats.md are what the programs produce:
// each example's input files are made from the document, the program runs
// with the standard input shown, and the result must match the dump.
#include "program_run.h"

#include "platform/arguments.h"
#include "pollmaint/options.h"
#include "polltool/options.h"
#include "rulesmod/options.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <span>
#include <sstream>
#include <vector>

using namespace test_support;
namespace fs = std::filesystem;

namespace {

// A fenced block: info is what follows the opening back-quotes, and lines are the text between the
// fences, without line ends.
struct Block {
    std::string info;
    std::vector<std::string> lines;
};

struct Example {
    std::string title;
    std::vector<Block> blocks;
};

// Walks the document line by line in two states: inside a block while the pointer is set, outside
// it otherwise. A heading is recognised only outside a block, and a fence counts only after the
// first example's heading.
std::vector<Example> worked_examples(const std::string& document)
{
    std::vector<Example> examples;
    std::istringstream in(document);
    std::string line;
    // Points into the last example's blocks. A push_back could move what it points to, but both
    // happen only while it is null, so it does not dangle.
    Block* block = nullptr;
    while (std::getline(in, line)) {
        if (block != nullptr) {
            if (line == "```")
                block = nullptr;
            else
                block->lines.push_back(line);
        } else if (line.starts_with("### Worked example")) {
            examples.push_back({ line, {} });
        } else if (line.starts_with("```") && !examples.empty() && line.size() > 3) {
            // A fence without info opens no block, because the info is what tells the test how to
            // use one.
            examples.back().blocks.push_back({ line.substr(3), {} });
            block = &examples.back().blocks.back();
        }
    }
    return examples;
}

// Rebuilds a file from a dump laid out as hexdump -C prints it: an eight-digit offset, two spaces,
// byte pairs, then the characters between bars.
std::string bytes_of_hexdump(const std::vector<std::string>& lines)
{
    std::string bytes;
    std::string previous;
    bool repeat = false;
    for (const std::string& line : lines) {
        if (line == "*") {
            repeat = true;
            continue;
        }
        const std::size_t offset = std::stoul(line.substr(0, 8), nullptr, 16);
        // A star stands for repeats of the line before it, and the next offset tells how many.
        // After 16 bytes at 00000000, a star and then 00000030, the 16 bytes are added twice more
        // to reach 48. A line of bytes must therefore come before a star.
        while (repeat && bytes.size() < offset)
            bytes += previous;
        repeat = false;
        // Each offset must equal the bytes gathered so far, which catches a line lost or mistyped
        // in the document.
        EXPECT_EQ(bytes.size(), offset) << line;
        // An offset alone closes the dump and gives the file's length.
        if (line.size() == 8)
            break;
        // The pairs start at column 10 and end at the first bar, so the character column is not
        // read as hex.
        std::istringstream hex(line.substr(10, line.find('|') - 10));
        std::string pair;
        previous.clear();
        while (hex >> pair)
            previous.push_back(static_cast<char>(std::stoi(pair, nullptr, 16)));
        bytes += previous;
    }
    return bytes;
}

// Ends every line in CR LF, the last one included, since getline left the lines without their
// ends.
std::string text_file_of(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

std::vector<std::string> words_of(const std::string& info)
{
    std::istringstream in(info);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// The info words direct each block: stdin and a program name, or a kind, input or another word for
// a result, and a file name. Inputs are written at once, while results are held back and compared
// after the run.
TEST(FileFormatsDocument, WorkedExamplesMatchThePrograms)
{
    const std::vector<Example> examples = worked_examples(read_file(DOCS_FILE_FORMATS));
    // Without this count, a changed heading style would leave no examples and the loop would pass
    // having tested nothing.
    ASSERT_EQ(examples.size(), 3u);
    for (const Example& example : examples) {
        TempDir dir;
        std::string program;
        std::string input;
        std::vector<std::pair<std::string, std::string>> expected;
        for (const Block& block : example.blocks) {
            std::vector<std::string> words = words_of(block.info);
            ASSERT_GE(words.size(), 2u) << example.title;
            if (words[0] == "stdin") {
                // A name other than rulesmod selects pollmaint.
                program = words[1] == "rulesmod" ? RULESMOD_EXE : POLLMAINT_EXE;
                for (const std::string& line : block.lines)
                    input += line + "\n";
                continue;
            }
            ASSERT_EQ(words.size(), 3u) << block.info;
            // A kind other than hexdump is taken as plain text.
            const std::string content = words[0] == "hexdump" ? bytes_of_hexdump(block.lines) : text_file_of(block.lines);
            if (words[1] == "input") {
                // The name may include a folder, which has to exist before the file is written.
                fs::create_directories((dir / words[2]).parent_path());
                write_file(dir / words[2], content);
            } else {
                expected.emplace_back(words[2], content);
            }
        }
        // An example that names no program or no result would otherwise prove nothing.
        ASSERT_FALSE(program.empty()) << example.title;
        ASSERT_FALSE(expected.empty()) << example.title;
        RunResult run = run_program(program, dir.path(), input);
        EXPECT_EQ(run.status, 0) << example.title << run.output;
        for (const auto& [name, content] : expected)
            EXPECT_EQ(read_file(dir / name), content) << example.title << ": " << name;
    }
}

// The version and the release date come from one place in the build: the
// programs' --version, the manuals' headers and the changelog's top entry
// (which the package's version is) agree with it; a build from a checkout
// names its commit after the release.
TEST(Versions, ProgramsAndManualsAgree)
{
    EXPECT_TRUE(std::regex_match(BOARD_VERSION, std::regex(R"([0-9]+\.[0-9]+\.[0-9]+(\+git[0-9]+\.[0-9a-f]{7,})?)")))
        << BOARD_VERSION;
    EXPECT_TRUE(std::string_view(BOARD_VERSION).starts_with(BOARD_RELEASE)) << BOARD_VERSION;
    EXPECT_TRUE(read_file(BOARD_CHANGELOG).starts_with("board-maintenance (" BOARD_VERSION ") "));
    for (const auto& [program, name] : { std::pair { RULESMOD_EXE, "rulesmod" }, std::pair { POLLMAINT_EXE, "pollmaint" },
             std::pair { POLLTOOL_EXE, "polltool" } }) {
        TempDir dir;
        RunOptions options;
        options.arguments = { "--version" };
        const std::string version = run_program(program, dir.path(), "", options).output;
        EXPECT_TRUE(version.starts_with(std::string(name) + " " BOARD_VERSION "\nCopyright (C) 2026 the board maintenance "
                                                            "tools authors\nLicense: MIT"))
            << version;
        const std::string manual = read_file(fs::path(BOARD_MAN_DIR) / (std::string(name) + ".1"));
        std::string upper(name);
        for (char& c : upper)
            c = static_cast<char>(c - 'a' + 'A');
        EXPECT_TRUE(manual.starts_with(".TH " + upper + " 1 " BOARD_RELEASE_DATE " \"board maintenance tools " BOARD_VERSION
                                       "\" \"User Commands\"\n"))
            << manual.substr(0, 80);
    }
}

// The example board's question file is what its source compiles to, so
// that a report on the example board shows the questions' labels.
TEST(ExampleBoard, QuestionFileAgreesWithItsSource)
{
    // The files are copied and named from the run's own directory: under
    // Wine an absolute Unix path would be taken as one on the drive of the
    // temporary directory.
    TempDir dir;
    for (const char* name : { "questions.txt", "pollques.dat" })
        write_file(dir.path() / name, read_file(fs::path(EXAMPLE_BOARD) / name));
    RunOptions options;
    options.arguments = { "check", "questions.txt", "--against", "pollques.dat" };
    RunResult run = run_program(POLLTOOL_EXE, dir.path(), "", options);
    // Agreement is judged by the exit status alone; the output is shown to explain a failure.
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
}

// The three programs with the options they declare.
struct DocumentedProgram {
    const char* executable;
    std::string name;
    std::span<const platform::KnownOption> options;
};

std::vector<DocumentedProgram> documented_programs()
{
    return { { RULESMOD_EXE, "rulesmod", rulesmod::options }, { POLLMAINT_EXE, "pollmaint", pollmaint::options },
        { POLLTOOL_EXE, "polltool", polltool::options } };
}

// What a program's --help prints.
std::string help_of(const char* executable)
{
    TempDir dir;
    RunOptions options;
    options.arguments = { "--help" };
    return run_program(executable, dir.path(), "", options).output;
}

// Every option a program declares, and the standard ones, is in its --help
// and its manual, with its short spelling where it has one.
TEST(Options, EveryDeclaredOptionIsDocumented)
{
    for (const DocumentedProgram& program : documented_programs()) {
        const std::string help = help_of(program.executable);
        const std::string manual = read_file(fs::path(BOARD_MAN_DIR) / (program.name + ".1"));
        std::vector<platform::KnownOption> declared(program.options.begin(), program.options.end());
        declared.insert(declared.end(), platform::standard_options().begin(), platform::standard_options().end());
        for (const platform::KnownOption& option : declared) {
            const std::string name(option.long_name);
            EXPECT_NE(help.find("--" + name), std::string::npos) << program.name << " --help lacks --" << name;
            std::string in_manual = "\\-\\-";
            for (char c : name)
                in_manual += c == '-' ? std::string("\\-") : std::string(1, c);
            EXPECT_NE(manual.find(in_manual), std::string::npos) << program.name << "(1) lacks --" << name;
            if (option.short_name != '\0') {
                EXPECT_NE(help.find(std::string("  -") + option.short_name), std::string::npos)
                    << program.name << " --help lacks -" << option.short_name;
            }
        }
    }
}

// The long options a text names: --name in --help, \-\-name in a manual.
std::set<std::string> long_options_in(const std::string& text, bool manual)
{
    static const std::regex in_help(R"(--([a-z][a-z-]*[a-z]))");
    static const std::regex in_manual(R"(\\-\\-([a-z](?:[a-z]|\\-)*[a-z]))");
    std::set<std::string> names;
    const std::regex& form = manual ? in_manual : in_help;
    for (auto found = std::sregex_iterator(text.begin(), text.end(), form); found != std::sregex_iterator(); ++found) {
        std::string name = (*found)[1].str();
        if (manual)
            name = std::regex_replace(name, std::regex(R"(\\-)"), "-");
        names.insert(name);
    }
    return names;
}

// A manual's section, from its .SH line to the next.
std::string manual_section(const std::string& manual, const std::string& title)
{
    const std::size_t start = manual.find(".SH " + title + "\n");
    if (start == std::string::npos)
        return {};
    const std::size_t end = manual.find("\n.SH ", start + 1);
    return manual.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// --help and the manual name the same options, the other way round too:
// every --help line fits 79 columns; every option has a line of its own
// that starts with it, two blanks or the line's end after its spelling
// (as help2man reads it), and no such line names an undeclared one; the
// manual's SYNOPSIS and OPTIONS name exactly the declared ones; and for
// each polltool command, its usage lines and its SYNOPSIS lines name
// exactly the options it takes.
TEST(Options, HelpAndManualNameTheDeclaredOptionsEachOnItsOwnLine)
{
    for (const DocumentedProgram& program : documented_programs()) {
        const std::string help = help_of(program.executable);
        std::set<std::string> declared;
        for (const platform::KnownOption& option : program.options)
            declared.insert(std::string(option.long_name));
        for (const platform::KnownOption& option : platform::standard_options())
            declared.insert(std::string(option.long_name));

        std::set<std::string> on_own_line;
        std::istringstream lines(help);
        std::string line;
        static const std::regex option_line(R"(  (?:-[A-Za-z], )?--([a-z-]+)(?: [A-Za-z=.|0-9-]+)?(?:, --[a-z-]+(?: [A-Z]+)?)?(  .*)?\r?)");
        while (std::getline(lines, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            EXPECT_LE(line.size(), 79u) << program.name << " --help: " << line;
            std::smatch match;
            if (std::regex_match(line, match, option_line))
                on_own_line.insert(match[1].str() == "C" ? "directory" : match[1].str());
        }
        // "-C DIR, --directory DIR" starts with the short form.
        if (help.find("\n  -C DIR, --directory DIR\n") != std::string::npos)
            on_own_line.insert("directory");
        EXPECT_EQ(on_own_line, declared) << program.name << " --help";

        const std::string manual = read_file(fs::path(BOARD_MAN_DIR) / (program.name + ".1"));
        // The SYNOPSIS spells -C DIR in its short form.
        const std::string program_synopsis = manual_section(manual, "SYNOPSIS");
        std::set<std::string> in_synopsis = long_options_in(program_synopsis, true);
        if (program_synopsis.find("\\-C\n") != std::string::npos)
            in_synopsis.insert("directory");
        EXPECT_EQ(in_synopsis, declared) << program.name << "(1) SYNOPSIS";
        std::string tags;
        const std::string options_section = manual_section(manual, "OPTIONS");
        for (std::size_t tp = options_section.find(".TP\n"); tp != std::string::npos;
             tp = options_section.find(".TP\n", tp + 1)) {
            const std::size_t start = tp + 4;
            tags += options_section.substr(start, options_section.find('\n', start) - start) + "\n";
        }
        EXPECT_EQ(long_options_in(tags, true), declared) << program.name << "(1) OPTIONS";
    }

    // polltool, command by command.
    const std::string help = help_of(POLLTOOL_EXE);
    const std::string usage = help.substr(0, help.find("\n\n"));
    const std::string synopsis = manual_section(read_file(fs::path(BOARD_MAN_DIR) / "polltool.1"), "SYNOPSIS");
    for (const std::string_view command : polltool::commands) {
        std::set<std::string> takes { "directory" };
        for (const platform::KnownOption& option : polltool::options) {
            std::istringstream words { std::string(option.commands) };
            for (std::string word; words >> word;) {
                if (word == command)
                    takes.insert(std::string(option.long_name));
            }
        }
        // The usage lines from "polltool [-C DIR] COMMAND" to the next form.
        const std::string head = "polltool [-C DIR] " + std::string(command) + " ";
        const std::size_t start = usage.find(head);
        ASSERT_NE(start, std::string::npos) << command;
        std::size_t end = usage.find("\n       polltool ", start);
        std::set<std::string> in_usage = long_options_in(usage.substr(start, end - start), false);
        in_usage.insert("directory");
        EXPECT_EQ(in_usage, takes) << "polltool --help, " << command;
        // The SYNOPSIS lines of the command, between two .br.
        const std::size_t named = synopsis.find(".B " + std::string(command) + "\n");
        ASSERT_NE(named, std::string::npos) << command;
        const std::size_t form_start = synopsis.rfind(".B polltool\n", named);
        const std::size_t form_end = synopsis.find(".br\n", named);
        std::set<std::string> in_synopsis = long_options_in(synopsis.substr(form_start, form_end - form_start), true);
        in_synopsis.insert("directory");
        EXPECT_EQ(in_synopsis, takes) << "polltool(1) SYNOPSIS, " << command;
    }
}

} // namespace

namespace {

// The architecture document names every unit the build compiles: a new
// unit that it does not name fails here.
TEST(ArchitectureDocument, NamesEveryUnitTheBuildCompiles)
{
    const fs::path root(PROJECT_ROOT);
    const std::string document = read_file(root / "docs" / "architecture.md");
    // A fixed list: a new folder of units is checked only once it is added here.
    for (const char* folder : { "platform", "pollfiles", "rulesmod", "pollmaint", "polltool", "completions" }) {
        std::istringstream lists(read_file(root / folder / "CMakeLists.txt"));
        std::string word;
        while (lists >> word) {
            // The lists are split at white space, so a source is counted when its name stands as a
            // word of its own, without a bracket.
            if (!word.ends_with(".cpp") || word.find('(') != std::string::npos)
                continue;
            const std::string unit = word.substr(0, word.size() - 4);
            std::string base = unit;
            // A unit split by system may be named by its common part: a name such as x_posix also
            // passes as x.
            for (const char* system : { "_posix", "_windows" }) {
                if (base.ends_with(system))
                    base.resize(base.size() - std::string_view(system).size());
            }
            // The back-quotes make the match a whole name, so a unit called options is not
            // satisfied by that word in running text.
            const bool named = document.find("`" + unit + ".cpp`") != std::string::npos
                || document.find("`" + unit + "`") != std::string::npos
                || (base != unit && document.find("`" + base + "`") != std::string::npos);
            // A failed expectation does not end the loop, so one run lists all the units that are
            // not named.
            EXPECT_TRUE(named) << folder << "/" << word << " is not named in docs/architecture.md";
        }
    }
}

} // namespace
