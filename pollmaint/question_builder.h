// Compiling the operator's question source file into pollques.dat: a table
// of 20 fixed-size entries followed by the questions' texts.
#pragma once

#include "line_input.h"
#include "question_file.h"

#include "platform/file.h"
#include "platform/result.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace pollmaint {

// The parts of a header line (a line that begins with '#'): the number,
// the label and title as they are kept (cut to 10 and 28 characters), and
// their lengths in the line.
struct HeaderLine {
    std::int16_t number = 0;
    std::string label;
    std::string title;
    std::size_t label_length = 0;
    std::size_t title_length = 0;
    bool holds_zero_byte = false;
};

// Takes a header line apart one character at a time, so that a line of any
// length needs no more room than what is kept of it.
class HeaderScanner {
public:
    // The characters of the line after its '#', without the line end.
    void take(char c);
    [[nodiscard]] const HeaderLine& header() const { return header_; }

private:
    void take_number(char c);
    void take_field(char c);

    enum class NumberState { leading, after_sign, digits, done };
    enum class FieldState { first, separators, label, title };
    HeaderLine header_;
    NumberState number_state_ = NumberState::leading;
    FieldState field_state_ = FieldState::first;
    bool negative_ = false;
    std::uint32_t sum_ = 0;
};

// The whole line, '#' first, without its line end.
HeaderLine parse_header_line(std::string_view line);

enum class CompileResult { compiled, no_questions, improper_format, texts_too_long };

struct CompileOutcome {
    CompileResult result = CompileResult::compiled;
    // The source line that decides a refusal (from 1), and what is wrong.
    std::size_t line = 0;
    std::string fault;
    // Bytes of text the source needs, also beyond the text area, and the
    // questions it defines, as far as it was read.
    std::size_t bytes_needed = 0;
    std::size_t questions_defined = 0;
};

// Hears of every fault and of what is compiled but may not be meant.
class CompileListener {
public:
    CompileListener() = default;
    CompileListener(const CompileListener&) = delete;
    CompileListener& operator=(const CompileListener&) = delete;
    virtual ~CompileListener() = default;
    virtual void error(std::size_t line, CompileResult result, const std::string& fault) = 0;
    virtual void warning(std::size_t line, const std::string& text) = 0;
};

// Reads the source and fills `file`. A line is always read to its end
// before its fault is decided; within a line a zero byte comes first, then
// the number, then the label. Without a listener it stops at the first
// fault, which is the outcome; with one it reports every fault and warning
// to it and reads on to the end, and the first fault is the outcome.
CompileOutcome compile_questions(LineReader& source, QuestionFile& file, CompileListener* listener = nullptr);

enum class BuildOutcome { created, changed_mind, failed };

// Opens the question source that the operator names.
using SourceOpener
    = std::function<platform::Result<std::unique_ptr<platform::ByteSource>>(const std::filesystem::path&)>;

// A regular file, as the builder reads its sources.
platform::Result<std::unique_ptr<platform::ByteSource>> open_source_file(const std::filesystem::path& path);

// Compiles a whole source into `file`; fails when the source cannot be
// read to its end.
platform::Result<CompileOutcome> compile_source(platform::ByteSource& source, QuestionFile& file);

// Asks for the source file on `console`, opens it with `open_source`,
// compiles it and writes pollques.dat in `dir`, printing each outcome on
// `out` and the reason for each failure on `err`. Returns to the caller in
// every case.
BuildOutcome build_question_file(LineReader& console, std::ostream& out, std::ostream& err,
    const std::filesystem::path& dir, LineBuffer& line_buffer, const SourceOpener& open_source = open_source_file);

} // namespace pollmaint
