// The layout of pollresp.dat, the answer file: one 52-byte record per user,
// 32 bytes that belong to the poll module, then one answer byte for each of
// the 20 questions; and one reader of it in chunks, for every tool.
#pragma once

#include "platform/file.h"
#include "platform/result.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace pollfiles {

inline constexpr std::size_t answer_record_size = 52;
inline constexpr std::size_t record_head_size = 32;
inline constexpr std::size_t answers_per_record = answer_record_size - record_head_size;

using AnswerRecord = std::array<std::uint8_t, answer_record_size>;

// Whether a file meant as an answer file is a question file: its size is
// no whole number of answer records and its bytes read as a question file.
bool looks_like_question_file(const std::filesystem::path& path, std::uint64_t size);

// Zeroes the answer byte of each chosen question (zero-based, 0 to 19).
// Whether any of them was set.
bool clear_chosen_answers(std::span<std::uint8_t, answer_record_size> record,
    std::span<const std::int16_t> question_indices);

// Reads an answer file's whole records in chunks of about 1 MiB, in the same
// memory for any size of file: large enough that reading costs little more
// than the disk's own time. The whole records that lie in a hole of a
// sparse file come as a count, not as bytes, so a hole is never read.
class RecordChunks {
public:
    struct Chunk {
        // Records of zero bytes before `records`.
        std::uint64_t hole_records = 0;
        // Whole records read, which the caller may change in place.
        std::span<std::uint8_t> records;
        // Bytes at the start and at the end of `records` that lie in a hole
        // of the file (zeros), which a copy leaves as holes.
        std::size_t leading_hole = 0;
        std::size_t trailing_hole = 0;
        // Nothing follows.
        bool last = false;
    };

    // The most records a chunk holds.
    static constexpr std::size_t most_records = 20164;

    // `size` is the file's size when the reading starts.
    RecordChunks(platform::File& file, std::uint64_t size);

    platform::Result<Chunk> next();
    // Whole records so far, holes included.
    [[nodiscard]] std::uint64_t records() const { return records_; }
    // The bytes after the last whole record, once the last chunk is read.
    [[nodiscard]] std::size_t trailing_bytes() const { return trailing_bytes_; }
    // Those bytes as read; empty where they lie in a hole (zeros).
    [[nodiscard]] std::span<const std::uint8_t> trailing() const { return trailing_; }

private:
    platform::File& file_;
    std::uint64_t size_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t at_ = 0;
    // Where the file's own position is, so that a pipe is never asked to
    // seek.
    std::uint64_t position_ = 0;
    std::uint64_t records_ = 0;
    std::size_t trailing_bytes_ = 0;
    std::span<const std::uint8_t> trailing_;
    bool done_ = false;
};

} // namespace pollfiles
