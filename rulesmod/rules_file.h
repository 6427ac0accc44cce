// The rules editor's file work: finding the game's data directory through
// the path file, and reading and rewriting the one-line rules file in it.
// Nothing here prints; every outcome goes back to the settings dialogue.
#pragma once

#include "platform/dos_names.h"
#include "platform/file.h"
#include "platform/replacement.h"
#include "platform/result.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <istream>
#include <string>
#include <string_view>

namespace rulesmod {

inline constexpr std::string_view path_file_name = "vorkane.pth";
inline constexpr std::string_view rules_file_name = "vorkane.rls";

// At most this many characters of the path file's first line are taken.
inline constexpr std::size_t directory_text_limit = 57;

struct GameRules {
    std::int32_t turns_per_day = 0;
    std::int32_t planets_for_sale = 0;
    std::int32_t bank_credits = 0;
    std::int32_t winning_score = 0;
    std::int32_t game_off = 0;
};

// The data directory's DOS text from the first line of `path_file` in
// `work_dir`, ending in a backslash, or empty for the working directory:
// also when the path file is missing, is not a regular file, or its first
// line is empty. A path file that cannot be opened or read, or that is a
// symbolic link of another user, fails.
platform::Result<std::string> read_data_dir(const std::filesystem::path& work_dir, std::string_view path_file);

// The directory text taken from the path file's bytes, before the
// backslash is appended: the first line, cut at 57 characters, without its
// line end, up to a zero byte.
std::string first_line_of_path_file(std::istream& in);

// The rules file in the directory that `data_dir` names, found in any case.
platform::FixedName rules_path(const std::filesystem::path& work_dir, const std::string& data_dir);

// What was read of the rules file: its bytes, to tell whether another
// program changed them before the save, and its owner, group and bits,
// which a save gives the new file where the old one has gone.
struct LoadedRules {
    std::string bytes;
    platform::FileMode mode;
    // What keeps the file from holding five numbers, or empty.
    std::string fault;
    // The directory the rules file was found in, as it was judged when it
    // was found: a save refuses one moved or replaced since.
    std::optional<platform::FileIdentity> directory = std::nullopt;
};

// Fills the fields that the rules file supplies, in file order, stopping at
// the first that is not a number. Fails only when the file cannot be
// opened for reading or reading it fails.
platform::Result<LoadedRules> load_rules(const std::filesystem::path& path, GameRules& rules);

// Reads the rules from any stream; the part of load_rules that parses.
// What keeps the text from holding five numbers ("'abc' is no number",
// "holds 3 numbers, not 5", "is empty"), or empty; the fields before it
// are filled all the same.
std::string read_rules(std::istream& in, GameRules& rules);

// The rules file's one line, with its carriage return and line feed.
std::string format_rules(const GameRules& rules);

// The lock beside the rules file at `path`, in lower case whatever the
// case of the file found: every run must agree on it.
std::filesystem::path rules_lock(const std::filesystem::path& path);

// The names a save of the rules file at `path` works with: no backup.
platform::ReplacementNames rules_names(const std::filesystem::path& path);

// The rules file's lock, taken for a save: a save of another rulesmod
// that holds it for up to `patience` is waited for.
platform::Result<platform::Lock> lock_rules(const std::filesystem::path& path, std::chrono::milliseconds patience);

// Whether the record's line is what the rules file holds already.
bool rules_unchanged(const GameRules& rules, const LoadedRules& loaded);

// Replaces the rules file with the record's line under `lock` (from
// lock_rules), unless its bytes are no longer those `loaded` (another
// program saved it meanwhile); where it is not done the file on disk is as
// it was.
platform::FileOutcome save_rules(platform::Lock lock, const std::filesystem::path& path, const GameRules& rules,
    const LoadedRules& loaded);

// A failure to load the rules file, with what to do where neither it nor
// vorkane.pth is in the working directory.
platform::Failure with_what_to_do(platform::Failure failure, const std::filesystem::path& work_dir);

// Where the rules file of the board in `work_dir` is: the data directory
// named by its path file, and the rules file found there in any case. A
// directory on the way that is a symbolic link of another user is refused.
platform::Result<platform::FixedName> find_rules_file(const std::filesystem::path& work_dir);

// The rules file's directory as it is when the file is found, and judged
// (a path file of another user leads only where that user could write),
// held from then on: the save writes in the directory held.
platform::Result<platform::FileIdentity> judged_directory(const std::filesystem::path& rules);

// Refuses where the rules file's directory is no longer `judged`: moved
// or replaced (by a link to another board's) since it was checked.
platform::Status directory_as_judged(const std::filesystem::path& rules, const platform::FileIdentity& judged);

} // namespace rulesmod
