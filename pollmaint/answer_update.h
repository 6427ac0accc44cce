// Clearing chosen questions' answers in every user's record of
// pollresp.dat, through the copy pollresp.tmp that then takes its place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <span>

namespace pollmaint {

// Rewrites pollresp.dat in `dir` with the chosen answers cleared, through
// pollresp.tmp, which is also the lock that keeps a second update out.
// Prints its progress on `out` and the reason for a failure or a retry on
// `err`. Returns the exit status: 0 when pollresp.dat has been replaced, 1
// when it was left with its old content.
int clear_answers(std::ostream& out, std::ostream& err, const std::filesystem::path& dir,
    std::span<const std::int16_t> question_indices);

} // namespace pollmaint
