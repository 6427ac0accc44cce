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

#include <sstream>
#include <vector>

using namespace test_support;
namespace fs = std::filesystem;

namespace {

struct Block {
    std::string info;
    std::vector<std::string> lines;
};

struct Example {
    std::string title;
    std::vector<Block> blocks;
};

std::vector<Example> worked_examples(const std::string& document)
{
    std::vector<Example> examples;
    std::istringstream in(document);
    std::string line;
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
            examples.back().blocks.push_back({ line.substr(3), {} });
            block = &examples.back().blocks.back();
        }
    }
    return examples;
}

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
        while (repeat && bytes.size() < offset)
            bytes += previous;
        repeat = false;
        EXPECT_EQ(bytes.size(), offset) << line;
        if (line.size() == 8)
            break;
        std::istringstream hex(line.substr(10, line.find('|') - 10));
        std::string pair;
        previous.clear();
        while (hex >> pair)
            previous.push_back(static_cast<char>(std::stoi(pair, nullptr, 16)));
        bytes += previous;
    }
    return bytes;
}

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

TEST(FileFormatsDocument, WorkedExamplesMatchThePrograms)
{
    const std::vector<Example> examples = worked_examples(read_file(DOCS_FILE_FORMATS));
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
                program = words[1] == "rulesmod" ? RULESMOD_EXE : POLLMAINT_EXE;
                for (const std::string& line : block.lines)
                    input += line + "\n";
                continue;
            }
            ASSERT_EQ(words.size(), 3u) << block.info;
            const std::string content = words[0] == "hexdump" ? bytes_of_hexdump(block.lines) : text_file_of(block.lines);
            if (words[1] == "input") {
                fs::create_directories((dir / words[2]).parent_path());
                write_file(dir / words[2], content);
            } else {
                expected.emplace_back(words[2], content);
            }
        }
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
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
}

// Every option a program declares, and the standard ones, is in its --help
// and its manual, with its short spelling where it has one.
TEST(Options, EveryDeclaredOptionIsDocumented)
{
    struct Program {
        const char* executable;
        std::string name;
        std::span<const platform::KnownOption> options;
    };
    for (const Program& program : { Program { RULESMOD_EXE, "rulesmod", rulesmod::options },
             Program { POLLMAINT_EXE, "pollmaint", pollmaint::options }, Program { POLLTOOL_EXE, "polltool", polltool::options } }) {
        TempDir dir;
        RunOptions options;
        options.arguments = { "--help" };
        const std::string help = run_program(program.executable, dir.path(), "", options).output;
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

} // namespace

namespace {

// The architecture document names every unit the build compiles: a new
// unit that it does not name fails here.
TEST(ArchitectureDocument, NamesEveryUnitTheBuildCompiles)
{
    const fs::path root(PROJECT_ROOT);
    const std::string document = read_file(root / "docs" / "architecture.md");
    for (const char* folder : { "platform", "pollfiles", "rulesmod", "pollmaint", "polltool", "completions" }) {
        std::istringstream lists(read_file(root / folder / "CMakeLists.txt"));
        std::string word;
        while (lists >> word) {
            if (!word.ends_with(".cpp") || word.find('(') != std::string::npos)
                continue;
            const std::string unit = word.substr(0, word.size() - 4);
            std::string base = unit;
            for (const char* system : { "_posix", "_windows" }) {
                if (base.ends_with(system))
                    base.resize(base.size() - std::string_view(system).size());
            }
            const bool named = document.find("`" + unit + ".cpp`") != std::string::npos
                || document.find("`" + unit + "`") != std::string::npos
                || (base != unit && document.find("`" + base + "`") != std::string::npos);
            EXPECT_TRUE(named) << folder << "/" << word << " is not named in docs/architecture.md";
        }
    }
}

} // namespace
