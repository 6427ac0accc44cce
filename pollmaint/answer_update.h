// Clearing chosen questions' answers in every user's record of
// pollresp.dat, through the copy pollresp.tmp that then takes its place.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <span>

namespace pollmaint {

inline constexpr std::size_t answer_record_size = 52;
inline constexpr std::size_t record_head_size = 32;

using AnswerRecord = std::array<std::uint8_t, answer_record_size>;

// Zeroes the answer byte of each chosen question (zero-based, 0 to 19).
void clear_chosen_answers(std::span<std::uint8_t, answer_record_size> record,
    std::span<const std::int16_t> question_indices);

// Rewrites pollresp.dat in `dir` with the chosen answers cleared, through
// pollresp.tmp, which is also the lock that keeps a second update out.
// Prints its progress on `out` and the reason for a failure or a retry on
// `err`. Returns the exit status: 0 when pollresp.dat has been replaced, 1
// when it was left with its old content.
int clear_answers(std::ostream& out, std::ostream& err, const std::filesystem::path& dir,
    std::span<const std::int16_t> question_indices);

} // namespace pollmaint
