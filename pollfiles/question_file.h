// The layout of pollques.dat, the question file the poll module reads: a
// table of 20 fixed-size entries, then the questions' texts. One definition
// for the builder that writes it and the tools that read it.
#pragma once

#include "platform/result.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pollfiles {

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

struct QuestionFile {
    std::array<QuestionEntry, question_count> question_table {};
    std::array<std::uint8_t, text_area_size> text_area {};
    std::uint16_t bytes_stored = 0;

    // The whole pollques.dat: the table, then the used part of text_area.
    [[nodiscard]] std::vector<std::uint8_t> contents() const;
};

// A question file as read back: its table and its texts (the bytes after
// the table). Checked only so far that every use of it stays in bounds.
struct ReadQuestionFile {
    std::array<QuestionEntry, question_count> question_table {};
    std::vector<std::uint8_t> texts;
};

// The entry of 48 bytes read back.
QuestionEntry entry_from_bytes(std::span<const std::uint8_t, question_entry_size> bytes);

// Takes a question file's bytes apart. Fails, saying what is wrong, when
// they cannot be a question file: too short for the table, or an entry
// whose text lies outside the texts or does not end in its zero byte.
platform::Parsed<ReadQuestionFile> parse_question_file(std::span<const std::uint8_t> bytes);

// The bytes of the question file at `path`. A FIFO or device is never
// waited on; a file larger than any question file can be (its table and
// 20 texts of 65,535 bytes) is not read into memory but refused.
platform::Result<std::vector<std::uint8_t>> load_question_file(const std::filesystem::path& path);

// A question file's bytes and what they hold.
struct LoadedQuestionFile {
    std::vector<std::uint8_t> bytes;
    ReadQuestionFile file;
};

// The question file at `path`, loaded and taken apart: a failure where it
// cannot be read; where its bytes are no question file, the reason why
// (for the caller's own words around it).
platform::Result<platform::Parsed<LoadedQuestionFile>> read_question_file(const std::filesystem::path& path);

// Whether an entry belongs to a question that is defined (any byte set).
bool is_defined(const QuestionEntry& entry);

// A label or title field's text, up to its terminating zero.
template<std::size_t N>
std::string field_text(const std::array<char, N>& field)
{
    std::size_t length = 0;
    while (length < N && field[length] != '\0')
        ++length;
    return std::string(field.data(), length);
}

// A defined entry's stored text in a file that was read, its zero byte
// included.
std::string_view stored_text(const ReadQuestionFile& file, const QuestionEntry& entry);

} // namespace pollfiles
