// Bytes as a question source file. A compiled file keeps every invariant
// the poll module relies on: its length, every defined entry's text inside
// the file and ended by its only zero byte, no stored line longer than 78
// characters, labels and titles zero-terminated within their fields.
#include "fuzz_support.h"

#include "pollfiles/question_compiler.h"

#include <algorithm>
#include <memory>
#include <sstream>

namespace {

using namespace pollfiles;

// Built byte by byte, low byte first, so the result does not depend on the host's byte order: C0
// 03 00 00 gives 960. Each byte is widened before its shift, as a high byte of 128 or more would
// not fit a signed int. The caller keeps at + 3 inside the vector.
std::uint32_t u32_at(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8
        | static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// Searches limit + 1 bytes, so a field may hold limit characters and its zero. The whole range
// must lie inside the vector.
bool zero_within(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t limit)
{
    return std::find(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(from + limit + 1), 0)
        != bytes.begin() + static_cast<std::ptrdiff_t>(from + limit + 1);
}

void check_compiled(const QuestionFile& file)
{
    const std::vector<std::uint8_t> bytes = file.contents();
    // Comes first because the table reads below index without bounds checks.
    FUZZ_CHECK(bytes.size() == question_table_size + file.bytes_stored);
    FUZZ_CHECK(file.bytes_stored <= text_area_size);

    for (std::size_t q = 0; q < question_count; ++q) {
        const std::size_t at = q * question_entry_size;
        const std::uint32_t offset = u32_at(bytes, at);
        const std::uint16_t length = static_cast<std::uint16_t>(bytes[at + 4] | bytes[at + 5] << 8);
        // Offset 0 lies in the table itself, so it can mark an undefined question; the rest of
        // that entry must then be zero too.
        if (offset == 0) {
            FUZZ_CHECK(std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                bytes.begin() + static_cast<std::ptrdiff_t>(at + question_entry_size),
                [](std::uint8_t b) { return b == 0; }));
            continue;
        }
        FUZZ_CHECK(length >= 1);
        // Must hold before the iterators below are formed.
        FUZZ_CHECK(offset >= question_table_size && offset + length <= bytes.size());
        const auto text_begin = bytes.begin() + offset;
        // The length counts the zero: with length 5 the first zero must be at index 4. An earlier
        // one fails, and so does none.
        FUZZ_CHECK(std::find(text_begin, text_begin + length, 0) == text_begin + length - 1);
        FUZZ_CHECK(zero_within(bytes, at + 6, title_limit));
        FUZZ_CHECK(zero_within(bytes, at + 36, label_limit));
        FUZZ_CHECK(bytes[at + 36] != 0);
    }

    // Walks the text area as a whole, so bytes that no entry points to are checked too.
    std::size_t line_length = 0;
    for (std::size_t i = question_table_size; i < bytes.size(); ++i) {
        const std::uint8_t b = bytes[i];
        FUZZ_CHECK(b != '\n');
        if (b == '\r' || b == 0) {
            line_length = 0;
            continue;
        }
        // Counts before comparing, so a line of exactly the limit passes and one more character
        // fails.
        FUZZ_CHECK(++line_length <= stored_line_limit);
    }
    // With no text stored, the last byte belongs to the table and proves nothing.
    FUZZ_CHECK(file.bytes_stored == 0 || bytes.back() == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    auto file = std::make_unique<QuestionFile>();
    StopAtFirstError listener;
    // Source that does not compile is an accepted outcome; its partly filled file is not checked.
    if (compile_questions(in, *file, listener).result == CompileResult::compiled)
        check_compiled(*file);
    return 0;
}
