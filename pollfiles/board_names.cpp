#include "pollfiles/board_names.h"

#include "platform/dos_names.h"

#include <algorithm>
#include <array>
#include <memory>

namespace pollfiles {

namespace {

platform::ReplacementNames question_names_alone(const std::filesystem::path& dir)
{
    return { .target = platform::fixed_file(dir, question_file_name).path,
        .lock = platform::lock_name_for(dir, question_file_name),
        .backup = dir / question_backup_name };
}

// The lock is the update's copy itself.
platform::ReplacementNames answer_names_alone(const std::filesystem::path& dir)
{
    return { .target = platform::fixed_file(dir, answer_file_name).path,
        .lock = dir / answer_lock_name,
        .backup = dir / answer_backup_name,
        .lock_is_the_copy = true };
}

} // namespace

platform::PairNames poll_pair_names(const std::filesystem::path& dir)
{
    return { .first = question_names_alone(dir), .second = answer_names_alone(dir), .record = dir / pair_record_name };
}

bool holds_no_poll(const std::filesystem::path& dir)
{
    const std::array<std::string_view, 2> names { question_file_name, answer_file_name };
    return std::none_of(names.begin(), names.end(), [&dir](std::string_view name) {
        std::error_code error;
        return std::filesystem::exists(std::filesystem::symlink_status(platform::fixed_file(dir, name).path, error));
    });
}

std::string where_to_run(const std::filesystem::path& dir, std::string_view program)
{
    if (!holds_no_poll(dir))
        return {};
    return "; this is no board directory: run " + std::string(program)
        + " in the board's directory, or give it with -C";
}

platform::ReplacementNames question_file_names(const std::filesystem::path& dir)
{
    platform::ReplacementNames names = question_names_alone(dir);
    // The pair is built from the helpers' names, whose own `pair` stays unset. Building it from
    // question_file_names instead would recurse without end.
    names.pair = std::make_shared<const platform::PairNames>(poll_pair_names(dir));
    return names;
}

platform::ReplacementNames answer_file_names(const std::filesystem::path& dir)
{
    platform::ReplacementNames names = answer_names_alone(dir);
    // The question file is a job on the answer file's concern only where a
    // dead run's record of a pair stands; otherwise it is not looked for,
    // so that a directory without pollques.dat is not read for its other
    // spellings. A record that stands later finds the file in any case
    // when it is acted on.
    platform::PairNames pair = { .first = { .target = dir / question_file_name,
                                     .lock = platform::lock_name_for(dir, question_file_name),
                                     .backup = dir / question_backup_name },
        .second = answer_names_alone(dir),
        .record = dir / pair_record_name };
    if (platform::detail::exists_as_written(pair.record))
        pair.first = question_names_alone(dir);
    names.pair = std::make_shared<const platform::PairNames>(std::move(pair));
    return names;
}

} // namespace pollfiles
