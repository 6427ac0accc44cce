/*
 * Converts the question file between its bytes and its structures, and loads it from disk. The
 * file is a table of fixed-size entries followed by the texts, and each entry points to its text
 * by an offset from the start of the file. Reading goes from load_question_file, which bounds the
 * size, to parse_question_file, which checks each defined entry; stored_text relies on those
 * checks. Writing joins the entries and the used part of the text area in the same layout.
 */
#include "pollfiles/question_file.h"

#include "platform/file.h"

#include <algorithm>

namespace pollfiles {

namespace {

// Where each field begins within an entry. Both directions of the conversion use these, so they
// fix the format on disk.
constexpr std::size_t text_offset_at = 0;
constexpr std::size_t text_length_at = 4;
constexpr std::size_t title_at = 6;
constexpr std::size_t label_at = 36;

// A text's length is held in 16 bits, so even with every question at 65535 bytes no valid file
// needs more than this.
constexpr std::size_t largest_question_file = question_table_size + question_count * 65535;

// Numbers are stored lowest byte first, whatever the machine's own order: 0x1234 becomes 34 12 00
// 00.
void put_u32(std::uint8_t* at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void put_u16(std::uint8_t* at, std::uint16_t value)
{
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

std::uint32_t get_u32(const std::uint8_t* at)
{
    std::uint32_t value = 0;
    // Starts at the last byte, the highest, so that each shift makes room for the next lower one.
    for (int i = 3; i >= 0; --i)
        value = value << 8 | at[i];
    return value;
}

std::uint16_t get_u16(const std::uint8_t* at)
{
    return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}

} // namespace

std::array<std::uint8_t, question_entry_size> entry_bytes(const QuestionEntry& entry)
{
    std::array<std::uint8_t, question_entry_size> bytes {};
    put_u32(bytes.data() + text_offset_at, entry.text_offset);
    put_u16(bytes.data() + text_length_at, entry.text_length);
    std::copy(entry.title.begin(), entry.title.end(), bytes.begin() + title_at);
    std::copy(entry.label.begin(), entry.label.end(), bytes.begin() + label_at);
    return bytes;
}

QuestionEntry entry_from_bytes(std::span<const std::uint8_t, question_entry_size> bytes)
{
    QuestionEntry entry;
    entry.text_offset = get_u32(bytes.data() + text_offset_at);
    entry.text_length = get_u16(bytes.data() + text_length_at);
    std::copy_n(bytes.begin() + title_at, entry.title.size(), entry.title.begin());
    std::copy_n(bytes.begin() + label_at, entry.label.size(), entry.label.begin());
    return entry;
}

std::vector<std::uint8_t> QuestionFile::contents() const
{
    std::vector<std::uint8_t> bytes;
    bytes.reserve(question_table_size + bytes_stored);
    for (const QuestionEntry& entry : question_table) {
        auto entry_data = entry_bytes(entry);
        bytes.insert(bytes.end(), entry_data.begin(), entry_data.end());
    }
    bytes.insert(bytes.end(), text_area.begin(), text_area.begin() + bytes_stored);
    return bytes;
}

// The entry must have passed parse_question_file, or the subtraction could wrap. The view includes
// the closing zero byte and points into `file`, which must outlive it.
std::string_view stored_text(const ReadQuestionFile& file, const QuestionEntry& entry)
{
    std::size_t start = entry.text_offset - question_table_size;
    return std::string_view(reinterpret_cast<const char*>(file.texts.data()) + start, entry.text_length);
}

// An unused entry is one whose bytes are all zero; a single nonzero byte in any field makes it
// defined and subject to the checks.
bool is_defined(const QuestionEntry& entry)
{
    auto bytes = entry_bytes(entry);
    return std::any_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0; });
}

platform::Parsed<ReadQuestionFile> parse_question_file(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < question_table_size)
        return "too short for the question table: " + std::to_string(bytes.size()) + " bytes of "
            + std::to_string(question_table_size);
    ReadQuestionFile file;
    for (std::size_t n = 0; n < question_count; ++n)
        file.question_table[n] = entry_from_bytes(bytes.subspan(n * question_entry_size).first<question_entry_size>());
    file.texts.assign(bytes.begin() + question_table_size, bytes.end());
    for (std::size_t n = 0; n < question_count; ++n) {
        const QuestionEntry& entry = file.question_table[n];
        if (!is_defined(entry))
            continue;
        const std::string question = "question " + std::to_string(n + 1);
        // Must come before the look at the last byte, whose position is the offset plus the length
        // minus one.
        if (entry.text_length == 0)
            return question + ": its text has no length";
        // The sum is made in 64 bits, as an offset near the 32-bit maximum could otherwise wrap
        // round and seem to lie inside.
        if (entry.text_offset < question_table_size
            || std::uint64_t { entry.text_offset } + entry.text_length > bytes.size())
            return question + ": its text (offset " + std::to_string(entry.text_offset) + ", length "
                + std::to_string(entry.text_length) + ") lies outside the texts";
        // With offset 2000 and length 5 this looks at byte 2004, the last of the text.
        if (bytes[entry.text_offset + entry.text_length - 1u] != 0)
            return question + ": its text does not end in its zero byte";
    }
    return file;
}

platform::Result<std::vector<std::uint8_t>> load_question_file(const std::filesystem::path& path)
{
    platform::Result<platform::File> opened = platform::File::open_board_file(path);
    if (!opened)
        return opened.failure();
    // Read at the file's own size (one byte more, to see that it ends
    // there); a file that grows meanwhile is read on up to the largest size.
    platform::Result<platform::FileIdentity> identity = opened.value().identity();
    // The reported size is capped, so a huge file cannot cause a huge allocation; when the size
    // cannot be had, room for the largest file is taken.
    const std::size_t expected = identity ? static_cast<std::size_t>(std::min<std::uint64_t>(
                                                identity.value().size, largest_question_file))
                                          : largest_question_file;
    std::vector<std::uint8_t> bytes(expected + 1);
    platform::Result<std::size_t> got = opened.value().read(bytes);
    // A completely filled buffer means the file holds more than its reported size. If the buffer
    // already had the largest size plus one, there is nothing more to learn and the check below
    // refuses it.
    if (got && got.value() == bytes.size() && bytes.size() <= largest_question_file) {
        // Brings the total to one byte past the limit, just enough to tell a file of the largest
        // size from a larger one.
        std::vector<std::uint8_t> rest(largest_question_file + 1 - bytes.size());
        platform::Result<std::size_t> more = opened.value().read(rest);
        if (!more)
            return more.failure();
        bytes.insert(bytes.end(), rest.begin(), rest.begin() + static_cast<long>(more.value()));
        got = bytes.size();
    }
    if (!got)
        return got.failure();
    if (got.value() > largest_question_file)
        return platform::Failure { platform::Step::read, path,
            "not a question file: larger than any question file can be" };
    // Drops the spare byte and whatever else the read did not fill.
    bytes.resize(got.value());
    return bytes;
}

platform::Result<platform::Parsed<LoadedQuestionFile>> read_question_file(const std::filesystem::path& path)
{
    platform::Result<std::vector<std::uint8_t>> bytes = load_question_file(path);
    if (!bytes)
        return bytes.failure();
    platform::Parsed<ReadQuestionFile> parsed = parse_question_file(bytes.value());
    // There are two levels of failure: the outer result fails when the file cannot be read, while
    // a file that was read but is malformed is a success holding the parser's reason.
    if (!parsed)
        return platform::Parsed<LoadedQuestionFile>(parsed.reason());
    // The parsed file has its own copy of the texts, so the raw bytes can be moved out beside it.
    return platform::Parsed<LoadedQuestionFile>(LoadedQuestionFile { std::move(bytes.value()), std::move(parsed.value()) });
}

} // namespace pollfiles
