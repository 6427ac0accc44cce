// A question source that the operator writes in UTF-8, as today's editors
// do, given to the compiler as the bytes the board's file stores in its
// code page: so that the limits of labels, titles and lines count the
// board's bytes, and a character the code page lacks is refused with the
// place it stands at.
#pragma once

#include "platform/file.h"
#include "pollfiles/question_file.h"
#include "platform/result.h"
#include "platform/text_encoding.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pollfiles {

// Where a UTF-8 source has no bytes for the board: its line and column
// (characters, from 1) and why.
struct SourceFault {
    std::size_t line = 1;
    std::size_t column = 1;
    std::string reason;
};

// The board's bytes of `utf8` (a byte-order mark at its start skipped). A
// character that has none is given as '?' and read past, so that the rest
// of the source is read as it stands; faults() says where each was and
// why. In the notes before the first line that begins with '#', which no
// file stores, such a character is no fault.
class Utf8Source : public platform::ByteSource {
public:
    Utf8Source(std::unique_ptr<platform::ByteSource> utf8, platform::Encoding board);
    platform::Result<std::size_t> read(std::span<std::uint8_t> buffer) override;
    // The first fault, and every one.
    [[nodiscard]] const std::optional<SourceFault>& fault() const { return fault_; }
    [[nodiscard]] const std::vector<SourceFault>& faults() const { return faults_; }

private:
    // At least four bytes ahead, or all that is left.
    platform::Status fill();
    // A character the board cannot store, at the place being read.
    void found(std::string reason);

    std::unique_ptr<platform::ByteSource> utf8_;
    platform::Encoding board_;
    std::vector<std::uint8_t> ahead_;
    std::size_t at_ = 0;
    // Bytes of a UTF-8 board's character still to give.
    std::size_t copy_left_ = 0;
    bool ended_ = false;
    bool started_ = false;
    std::size_t line_ = 1;
    std::size_t column_ = 1;
    bool in_notes_ = true;
    std::optional<SourceFault> fault_;
    std::vector<SourceFault> faults_;
};

// Where a source read as the board's bytes looks like UTF-8: it is valid
// UTF-8 throughout and holds a character of more than one byte; the line of
// the first such character and the word it stands in.
struct Utf8Look {
    std::size_t line = 1;
    std::string word;
};

// On a board whose code page is UTF-8, the fields and texts of `file` that
// hold bytes that are no UTF-8 (a cut an older build made inside a
// character, or raw bytes the dialogue took): a source has no way to give
// them, so each is said, with what gives a source that compiles back.
std::vector<std::string> fields_no_utf8(const ReadQuestionFile& file);

// "this source looks like UTF-8 (Café)", the word as the terminal may show
// it; the caller adds what to do.
std::string looks_like_utf8(const Utf8Look& look);

// The same end for every program: how to store such a source.
inline constexpr std::string_view store_utf8_scripted
    = "give --source-encoding utf-8 to store it in the board's code page";

// A source read as it stands, watched for the look of UTF-8 on its way to
// the compiler (an operator's editor writes UTF-8; without
// --source-encoding its bytes would be stored as they are).
class Utf8Watch : public platform::ByteSource {
public:
    explicit Utf8Watch(std::unique_ptr<platform::ByteSource> source) : source_(std::move(source)) { }
    platform::Result<std::size_t> read(std::span<std::uint8_t> buffer) override;
    // Once the whole source was read: the look, or nothing.
    [[nodiscard]] std::optional<Utf8Look> look() const;
    // The same for bytes at hand.
    static std::optional<Utf8Look> look_of(std::string_view bytes);

private:
    void take(std::uint8_t byte);
    // A run of ASCII bytes before the first character of more than one,
    // with the line feeds it holds.
    void take_ascii(std::span<const std::uint8_t> run, std::size_t line_feeds);

    std::unique_ptr<platform::ByteSource> source_;
    // Continuation bytes still due, and the bounds of the next one.
    int due_ = 0;
    std::uint8_t lowest_ = 0x80;
    std::uint8_t highest_ = 0xBF;
    bool valid_ = true;
    bool multibyte_ = false;
    bool word_done_ = false;
    std::size_t line_ = 1;
    std::string word_;
    Utf8Look first_;
};

} // namespace pollfiles
