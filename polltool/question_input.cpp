/*
 * Loads a question file into memory whole, bounded by the largest size its format allows; failures
 * to open or read are passed on unchanged.
 */
#include "question_input.h"

#include "question_file.h"

#include "platform/file.h"

namespace polltool {

namespace {

constexpr std::size_t largest_question_file = pollmaint::question_table_size + pollmaint::question_count * 65535;

} // namespace

platform::Result<std::vector<std::uint8_t>> read_question_file_bytes(const std::filesystem::path& path)
{
    platform::Result<platform::File> opened = platform::File::open_board_file(path);
    if (!opened)
        return opened.failure();
    // One byte over the limit, so that a file of exactly the largest size can be told from a
    // longer one.
    std::vector<std::uint8_t> bytes(largest_question_file + 1);
    platform::Result<std::size_t> got = opened.value().read(bytes);
    if (!got)
        return got.failure();
    if (got.value() > largest_question_file)
        return platform::Failure { platform::Step::read, path,
            "not a question file: larger than any question file can be" };
    bytes.resize(got.value());
    return bytes;
}

} // namespace polltool
