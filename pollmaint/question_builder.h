// Compiling the operator's question source file into pollques.dat: a table
// of 20 fixed-size entries followed by the questions' texts.
#pragma once

#include "line_input.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace pollmaint {

inline constexpr std::size_t question_count = 20;
inline constexpr std::size_t question_entry_size = 48;
inline constexpr std::size_t question_table_size = question_count * question_entry_size;
inline constexpr std::size_t text_area_size = 41000;
// No stored text line is longer than this; longer body lines are split.
inline constexpr std::size_t stored_line_limit = 78;
inline constexpr std::size_t label_limit = 10;
inline constexpr std::size_t title_limit = 28;

struct QuestionEntry {
    std::uint32_t text_offset = 0;
    std::uint16_t text_length = 0;
    std::array<char, 30> title {};
    std::array<char, 12> label {};
};

// The entry's 48 bytes as the poll module reads them: offset 0 text_offset
// (32-bit), 4 text_length (16-bit), 6 title, 36 label; little-endian.
std::array<std::uint8_t, question_entry_size> entry_bytes(const QuestionEntry& entry);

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

struct QuestionFile {
    std::array<QuestionEntry, question_count> question_table {};
    std::array<std::uint8_t, text_area_size> text_area {};
    std::uint16_t bytes_stored = 0;

    // The whole pollques.dat: the table, then the used part of text_area.
    [[nodiscard]] std::vector<std::uint8_t> contents() const;
};

enum class CompileResult { compiled, no_questions, improper_format, texts_too_long };

struct CompileOutcome {
    CompileResult result = CompileResult::compiled;
    // The source line that decides a refusal (from 1), and what is wrong.
    std::size_t line = 0;
    std::string fault;
};

// Reads the source to its end or its first fault and fills `file`. A line
// is always read to its end before its fault is decided; within a line a
// zero byte comes first, then the number, then the label.
CompileOutcome compile_questions(LineReader& source, QuestionFile& file);

enum class BuildOutcome { created, changed_mind, failed };

// Asks for the source file on `console`, compiles it and writes
// pollques.dat in `dir`, printing each outcome on `out` and the reason for
// each failure on `err`. Returns to the caller in every case.
BuildOutcome build_question_file(LineReader& console, std::ostream& out, std::ostream& err,
    const std::filesystem::path& dir, LineBuffer& line_buffer);

} // namespace pollmaint
