// The question source read ahead through a large buffer takes the text
// exactly as the character-at-a-time reader does, also where a line end or
// a Ctrl-Z falls on the edge between two buffers.
#include "platform/dos_text.h"
#include "pollfiles/source_lexer.h"

#include <gtest/gtest.h>

#include <optional>

#include <sstream>
#include <string>
#include <vector>

namespace {

template <typename Reader>
std::string read_all(const std::string& bytes)
{
    std::istringstream in(bytes);
    Reader reader(in);
    std::string taken;
    for (int c = reader.get(); c != platform::DosText::end_of_text; c = reader.get())
        taken += static_cast<char>(c);
    return taken;
}

// The same text, taking every other line's rest at once where it can, as
// the compiler takes header lines.
std::string read_with_runs(const std::string& bytes)
{
    std::istringstream in(bytes);
    pollfiles::SourceText reader(in);
    std::string taken;
    bool run = false;
    for (int c = reader.get(); c != platform::DosText::end_of_text; c = reader.get()) {
        taken += static_cast<char>(c);
        if (c != '\n')
            continue;
        run = !run;
        if (std::optional<std::string_view> rest = run ? reader.rest_of_line() : std::nullopt)
            taken += std::string(*rest) + "\n";
    }
    return taken;
}

TEST(SourceText, TakesWhatTheCharacterReaderTakes)
{
    const std::size_t edge = 64 * 1024;
    const std::string filler(edge - 1, 'a');
    const std::vector<std::string> cases {
        "",
        "#1 Age\r\nHow old?\r\n",
        "lone\rcarriage\r\r\nreturns\r",
        std::string("zero\0byte\n", 10),
        filler + "\r\n" + "after the edge\r\n",  // CR ends one buffer, LF starts the next
        filler + "\r" + "x",                      // a lone CR on the edge
        filler + "\r",                            // a CR that ends the file on the edge
        filler + "\x1A" + "never read",           // Ctrl-Z on the edge
        filler + "a" + "\x1A" + "never read",     // Ctrl-Z first in the next buffer
        "text\x1A\r\nafter",
        std::string(3 * edge + 5, '\r') + "\n",
        "a\nb\r\r\nc\n\x1A\nd\n",
        "a\n" + filler.substr(2) + "\r\nx\n",  // a run whose CR LF straddles the edge
        "a\nb\x1A" "c\nd",
        "a\n\n\r\n\n",
    };
    for (const std::string& bytes : cases) {
        EXPECT_EQ(read_all<pollfiles::SourceText>(bytes), read_all<platform::DosText>(bytes))
            << "input of " << bytes.size() << " bytes";
        EXPECT_EQ(read_with_runs(bytes), read_all<platform::DosText>(bytes)) << "input of " << bytes.size() << " bytes";
    }
    EXPECT_EQ(read_all<pollfiles::SourceText>(filler + "\r\nb"), filler + "\nb");
}

} // namespace

namespace {

std::string described(const pollfiles::HeaderLine& header)
{
    return std::to_string(header.number) + "|" + std::string(header.label) + "|" + std::string(header.title) + "|"
        + std::to_string(header.label_length) + "|" + std::to_string(header.title_length) + "|"
        + (header.holds_zero_byte ? "zero" : "") + "|" + std::string(header.first_field)
        + (header.first_field_digits ? "|digits" : "");
}

// A header line taken as one run, or whole in one pass, gives what it
// gives taken a character at a time: on lines made of the characters that
// matter to it.
TEST(HeaderScanner, TakesARunAsItTakesEachCharacter)
{
    const std::string alphabet = std::string(" ,+-0123456789.xaZ\t\r", 20) + std::string(1, '\0');
    std::uint32_t state = 12345;
    for (int round = 0; round < 20000; ++round) {
        std::string line;
        const std::size_t length = (state >> 8) % 60;
        for (std::size_t i = 0; i < length; ++i) {
            state = state * 1103515245u + 12345u;
            line += alphabet[(state >> 16) % alphabet.size()];
        }
        state = state * 1103515245u + 12345u;
        pollfiles::HeaderScanner by_character;
        for (char c : line)
            by_character.take(c);
        pollfiles::HeaderScanner by_run;
        by_run.take(std::string_view(line));
        ASSERT_EQ(described(by_run.header()), described(by_character.header())) << line;
        pollfiles::HeaderScanner by_line;
        by_line.take_line(line, line.find('\0') != std::string::npos);
        ASSERT_EQ(described(by_line.header()), described(by_character.header())) << line;
    }
}

} // namespace

namespace {

// The character reader itself: CR LF or LF one line end, a lone CR an
// ordinary character, Ctrl-Z the end of the text.
TEST(DosText, LineEndsAndCtrlZ)
{
    const std::pair<std::string, std::string> cases[] = {
        { "a\r\nb", "a\nb" }, { "a\nb", "a\nb" }, { "a\rb", "a\rb" }, { "a\r\r\nb", "a\r\nb" },
        { "a\x1A\r\nb", "a" }, { "\x1A", "" }, { "a\r", "a\r" }, { std::string("a\0b", 3), std::string("a\0b", 3) },
        { "\n\r\n", "\n\n" },
    };
    for (const auto& [bytes, taken] : cases)
        EXPECT_EQ(read_all<platform::DosText>(bytes), taken);
}

} // namespace

#include "platform/text_encoding.h"
#include "pollfiles/utf8_source.h"

#include <memory>

namespace {

// The bytes of a string, as a source.
class StringSource : public platform::ByteSource {
public:
    explicit StringSource(std::string bytes) : bytes_(std::move(bytes)) { }
    platform::Result<std::size_t> read(std::span<std::uint8_t> buffer) override
    {
        const std::size_t given = std::min(buffer.size(), bytes_.size() - at_);
        std::copy_n(bytes_.begin() + static_cast<long>(at_), given, buffer.begin());
        at_ += given;
        return given;
    }

private:
    std::string bytes_;
    std::size_t at_ = 0;
};

struct Converted {
    std::string bytes;
    std::optional<pollfiles::SourceFault> fault;
};

// The board's bytes a UTF-8 text gives, read in parts of `part` bytes.
Converted board_bytes_of(const std::string& utf8, platform::Encoding board, std::size_t part = 7)
{
    pollfiles::Utf8Source source(std::make_unique<StringSource>(utf8), board);
    Converted converted;
    std::vector<std::uint8_t> buffer(part);
    for (;;) {
        platform::Result<std::size_t> got = source.read(buffer);
        EXPECT_TRUE(got.ok());
        converted.bytes.append(buffer.begin(), buffer.begin() + static_cast<long>(got.value()));
        if (got.value() < part)
            break;
    }
    converted.fault = source.fault();
    return converted;
}

// Every byte of code page 437 and of Latin-1 comes back from its UTF-8, in
// parts of any size; a character the code page lacks, and malformed UTF-8,
// are given as '?' with their place, and the source goes on; in the notes
// before the first question they are no fault; a byte-order mark is
// passed over.
TEST(Utf8Source, GivesTheBoardsBytes)
{
    for (const platform::Encoding board : { platform::Encoding::cp437, platform::Encoding::latin1 }) {
        std::string all = "#";
        for (int byte = 0; byte < 256; ++byte)
            all.push_back(static_cast<char>(byte));
        for (std::size_t part : { std::size_t { 1 }, std::size_t { 3 }, std::size_t { 4096 } }) {
            const Converted back = board_bytes_of(platform::to_utf8(all, board), board, part);
            EXPECT_EQ(back.bytes, all) << platform::encoding_title(board) << " in parts of " << part;
            EXPECT_FALSE(back.fault);
        }
    }
    struct Case {
        const char* name;
        std::string utf8;
        platform::Encoding board;
        std::string bytes;
        std::size_t line;
        std::size_t column;
        std::string reason;
    };
    const Case cases[] = {
        { "the euro sign", "#1 Price\r\n5 \xE2\x82\xAC\r\n", platform::Encoding::cp437, "#1 Price\r\n5 ?\r\n", 2, 3,
            "U+20AC EURO SIGN has no byte in code page 437" },
        { "a glyph some fonts show for a control byte", "#1 A\r\n\xE2\x98\xBA", platform::Encoding::cp437,
            "#1 A\r\n?", 2, 1, "U+263A has no byte in code page 437" },
        { "beyond Latin-1", "#1 ok \xC5\x93", platform::Encoding::latin1, "#1 ok ?", 1, 7,
            "U+0153 LATIN SMALL LIGATURE OE has no byte in Latin-1" },
        { "an overlong form", "#1 a\xC0\xAF", platform::Encoding::cp437, "#1 a??", 1, 5, "the bytes C0 are no UTF-8" },
        { "a surrogate", "#1 \xED\xA0\x80", platform::Encoding::utf8, "#1 ???", 1, 4, "the bytes ED are no UTF-8" },
        { "cut short at the end", "#1 x\xE2\x82", platform::Encoding::latin1, "#1 x?", 1, 5, "the bytes E2 82 are no UTF-8" },
        { "in a note, no fault", "note \xE2\x80\x94 \xFF\r\n  #1 not yet\xE2\x82\xAC\r\n#1 A\r\n", platform::Encoding::cp437,
            "note ? ?\r\n  #1 not yet?\r\n#1 A\r\n", 0, 0, "" },
        { "a byte-order mark", "\xEF\xBB\xBF#1 Gr\xC3\xB6\xC3\x9F" "e", platform::Encoding::cp437, "#1 Gr\x94\xE1" "e", 0,
            0, "" },
        { "UTF-8 on the board", "#\xC3\xA9t\xC3\xA9", platform::Encoding::utf8, "#\xC3\xA9t\xC3\xA9", 0, 0, "" },
    };
    for (const Case& c : cases) {
        const Converted converted = board_bytes_of(c.utf8, c.board);
        EXPECT_EQ(converted.bytes, c.bytes) << c.name;
        if (c.reason.empty()) {
            EXPECT_FALSE(converted.fault) << c.name;
            continue;
        }
        ASSERT_TRUE(converted.fault) << c.name;
        EXPECT_EQ(converted.fault->line, c.line) << c.name;
        EXPECT_EQ(converted.fault->column, c.column) << c.name;
        EXPECT_EQ(converted.fault->reason, c.reason) << c.name;
    }
}

} // namespace

namespace {

// The look of UTF-8: a source valid UTF-8 throughout with a character of
// more than one byte, its line and word, the same read in parts of any
// size as taken whole; none for ASCII, code page 437 or Latin-1 bytes, or
// UTF-8 with a byte that is none.
TEST(Utf8Watch, TellsTheLookOfUtf8InPartsOfAnySize)
{
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::size_t> line;
        std::string word;
    };
    const std::string long_notes = std::string(5000, 'n') + " more\r\n";
    // 300 lines of 0 to 9 bytes: line feeds at every place in a block.
    std::string short_lines;
    for (std::size_t line = 0; line < 300; ++line)
        short_lines += std::string(line % 10, 's') + "\n";
    const Case cases[] = {
        { "UTF-8 on line 3", "notes here\r\nmore\r\n#1 Cafe Le Caf\xC3\xA9 du coin\r\n", 3, "Caf\xC3\xA9" },
        { "after long notes", long_notes + "#1 A na\xC3\xAFve question\r\n", 2, "na\xC3\xAFve" },
        { "after many short lines", short_lines + "#1 A na\xC3\xAFve question\r\n", 301, "na\xC3\xAFve" },
        { "a word at the end", "#1 A \xE2\x82\xAC", 1, "\xE2\x82\xAC" },
        { "ASCII", "#1 A plain question\r\nText\r\n", std::nullopt, "" },
        { "code page 437 box drawing", "#1 Box \xC4\xCD\xCD\xBF\r\n", std::nullopt, "" },
        { "Latin-1", "#1 Caf\xE9\r\n", std::nullopt, "" },
        { "UTF-8, then a byte that is none", "#1 Caf\xC3\xA9 \xFF\r\n", std::nullopt, "" },
    };
    for (const Case& c : cases) {
        for (std::size_t part : { std::size_t { 1 }, std::size_t { 3 }, std::size_t { 8 }, std::size_t { 33 }, std::size_t { 65536 } }) {
            pollfiles::Utf8Watch watch(std::make_unique<StringSource>(c.text));
            std::vector<std::uint8_t> buffer(part);
            while (watch.read(buffer).value() == part) {
            }
            const std::optional<pollfiles::Utf8Look> look = watch.look();
            EXPECT_EQ(look.has_value(), c.line.has_value()) << c.name << " in parts of " << part;
            if (look && c.line) {
                EXPECT_EQ(look->line, *c.line) << c.name << " in parts of " << part;
                EXPECT_EQ(look->word, c.word) << c.name << " in parts of " << part;
            }
        }
        const std::optional<pollfiles::Utf8Look> whole = pollfiles::Utf8Watch::look_of(c.text);
        EXPECT_EQ(whole.has_value(), c.line.has_value()) << c.name;
    }
}

} // namespace
