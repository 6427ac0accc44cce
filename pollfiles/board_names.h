// The names of the poll's files in the board directory. The board's own
// programs find pollques.dat and pollresp.dat in any case; the backups
// and locks, which only these programs make, always have these names.
#pragma once

#include "platform/replacement.h"
#include "platform/replacement_pair.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace pollfiles {

inline constexpr std::string_view question_file_name = "pollques.dat";
inline constexpr std::string_view question_backup_name = "pollques.bak";
inline constexpr std::string_view answer_file_name = "pollresp.dat";
inline constexpr std::string_view answer_backup_name = "pollresp.bak";
// The answer update's copy, which is also its lock: every run must agree
// on it.
inline constexpr std::string_view answer_lock_name = "pollresp.tmp";
// Names both new files while a rebuild and a clearing (or both restores)
// change the two files together.
inline constexpr std::string_view pair_record_name = "pollques.dat.~pair";

// The names a replacement of each file in `dir` works with: the file as
// found in any case, its lock and its backup.
// Whether `dir` holds neither of the poll's files, in any case: asked only
// where the answer file was not found, so that the reason can say the run
// is in no board directory.
bool holds_no_poll(const std::filesystem::path& dir);

// The end of a reason for a missing file where `dir` holds no poll:
// "; this is no board directory: run PROGRAM in the board's directory, or
// give it with -C"; nothing otherwise.
std::string where_to_run(const std::filesystem::path& dir, std::string_view program);

platform::ReplacementNames question_file_names(const std::filesystem::path& dir);
platform::ReplacementNames answer_file_names(const std::filesystem::path& dir);

// The two files as a pair: the question file first, then the answer file.
platform::PairNames poll_pair_names(const std::filesystem::path& dir);

} // namespace pollfiles
