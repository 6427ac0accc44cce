/*
 * Ties the text of an edit to the question file it came from through a digest at a fixed place in
 * the first line. origin_line writes that line, origin_of checks it, and the other helpers find
 * the digest and what follows it by offset alone, so they depend on the same label and digest
 * length. compile_edit feeds the text to the compiler, directly or through a UTF-8 conversion.
 * read_own_text and write_text move the text between memory and disk, the first with a size limit,
 * the second through a replacement that is committed last.
 */
#include "edit_text.h"

#include "pollfiles/utf8_source.h"

#include "platform/editor.h"
#include "platform/file.h"
#include "platform/replacement.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <sstream>

namespace pollmaint {

namespace fs = std::filesystem;

namespace {

// The label is 21 bytes long, so the digest fills offsets 21 to 36 and the UTF-8 marker starts at
// 37. With other wording here, origin_of would no longer recognise edits already on disk, and
// with_origin would put a second note above the first.
constexpr std::string_view made_from_label = "Edit of pollques.dat ";
constexpr std::string_view made_from_note = ": notes above the first question are not stored";
// The digest's length in the first line.
constexpr std::size_t digest_length = 16;
// An edit in UTF-8 says so after the digest, so that it is continued in
// UTF-8.
constexpr std::string_view utf8_marker = " in UTF-8";
// The most an edit (the editor's file, a kept edit) may hold: far more
// than any question source, and so much that it is read in one piece.
constexpr std::uint64_t most_edit_bytes = std::uint64_t { 16 } << 20;

// The bytes of a string, as a source.
class TextSource : public platform::ByteSource {
public:
    // Holds only a view: the string must outlive the source.
    explicit TextSource(std::string_view text) : text_(text) { }
    platform::Result<std::size_t> read(std::span<std::uint8_t> buffer) override
    {
        // Each read takes its bytes off the front of the view, so 100 bytes read through a 64-byte
        // buffer come as 64, then 36, then 0.
        const std::size_t given = std::min(buffer.size(), text_.size());
        std::copy_n(text_.begin(), given, buffer.begin());
        text_.remove_prefix(given);
        return given;
    }

private:
    std::string_view text_;
};

} // namespace

std::string digest_of(std::span<const std::uint8_t> bytes)
{
    const std::uint64_t hash = platform::digest_of(bytes);
    // Sixteen digits and the terminating zero. The format pads with zeros and uses lower case, as
    // origin_of accepts nothing else: 0x1f becomes 000000000000001f.
    std::array<char, 17> text {};
    (void)std::snprintf(text.data(), text.size(), "%016llx", static_cast<unsigned long long>(hash));
    return text.data();
}

std::string origin_line(const std::string& made_from, bool utf8)
{
    return std::string(made_from_label) + made_from + (utf8 ? std::string(utf8_marker) : std::string())
        + std::string(made_from_note) + "\r\n";
}

bool edit_in_utf8(std::string_view text)
{
    // Call this only after origin_of has accepted the text: substr throws std::out_of_range when
    // the text is shorter than 37 bytes.
    return text.substr(made_from_label.size() + digest_length).starts_with(utf8_marker);
}

pollfiles::CompileOutcome compile_edit(const std::string& text, std::optional<platform::Encoding> utf8_board,
    pollfiles::QuestionFile& file, pollfiles::CompileListener& listener)
{
    if (!utf8_board) {
        std::istringstream source(text);
        return pollfiles::compile_questions(source, file, listener);
    }
    pollfiles::Utf8Source source(std::make_unique<TextSource>(text), *utf8_board);
    platform::Result<pollfiles::CompileOutcome> compiled = pollfiles::compile_source(source, file, listener);
    pollfiles::CompileOutcome outcome = compiled ? compiled.value() : pollfiles::CompileOutcome {};
    // The faults are collected while the compiler reads the source, so they can be passed on only
    // now, after the compiler's own errors and not in line order with them. They reach the
    // listener but leave the outcome as it was.
    for (const pollfiles::SourceFault& fault : source.faults())
        (void)listener.error(fault.line, pollfiles::CompileResult::improper_format,
            fault.reason + " (column " + std::to_string(fault.column) + ")");
    return outcome;
}

std::optional<std::string> origin_of(std::string_view text)
{
    // The length is checked first so that the digest taken below is always a full 16 characters.
    if (!text.starts_with(made_from_label) || text.size() < made_from_label.size() + digest_length)
        return std::nullopt;
    const std::string_view digest = text.substr(made_from_label.size(), digest_length);
    // A digest is 16 hexadecimal digits on the first line: anything else
    // is the operator's text, which no note is written over.
    if (digest.find_first_not_of("0123456789abcdef") != std::string_view::npos)
        return std::nullopt;
    return std::string(digest);
}

std::string with_origin(std::string text, const std::string& made_from, bool utf8)
{
    if (origin_of(text)) {
        // Old and new digest are equally long, so the rest of the line stays as it is, including
        // any UTF-8 marker; `utf8` has no effect on this path.
        text.replace(made_from_label.size(), digest_length, made_from);
        return text;
    }
    // The editor altered or removed the note: it goes before the text, as
    // a line of its own.
    return origin_line(made_from, utf8) + text;
}

bool in_earlier_form(std::string_view text)
{
    const std::size_t end = text.find_first_of("\r\n");
    // The line must end right after the digest, at offset 37. The present form has more text
    // there, and a text without any line break gives npos, so neither matches.
    return origin_of(text) && end == made_from_label.size() + digest_length;
}

platform::Result<std::string> read_own_text(const fs::path& path)
{
    platform::Result<platform::File> file = platform::File::open_own_file(path);
    if (!file)
        return file.failure();
    platform::Result<platform::FileIdentity> identity = file.value().identity();
    if (!identity)
        return identity.failure();
    const auto too_large = [&path](std::uint64_t size) {
        return platform::Failure { platform::Step::edit, path,
            "it is " + std::to_string(size) + " bytes long, more than the " + std::to_string(most_edit_bytes)
                + " bytes an edit may have" };
    };
    if (identity.value().size > most_edit_bytes)
        return too_large(identity.value().size);
    std::string text;
    std::array<std::uint8_t, 65536> chunk {};
    for (;;) {
        platform::Result<std::size_t> got = file.value().read(chunk);
        if (!got)
            return got.failure();
        text.append(reinterpret_cast<const char*>(chunk.data()), got.value());
        // Checked again while reading, since the file may have grown after its size was taken.
        if (text.size() > most_edit_bytes)
            return too_large(text.size());
        // A chunk that is not filled counts as the end. A file of exactly 65536 bytes therefore
        // takes a second read, which gives 0.
        if (got.value() < chunk.size())
            return text;
    }
}

void remove_dead_lock_of_text(const fs::path& path)
{
    const platform::ReplacementNames names = platform::own_file_names(path);
    // Without a lock file there is nothing to clear, so none is taken. The result is a temporary
    // that is destroyed at the end of the statement, and a failure to take the lock is passed
    // over.
    if (platform::facts_of_name(names.lock))
        (void)platform::Lock::take(names);
}

platform::Status write_text(const fs::path& path, std::string_view text)
{
    platform::Result<platform::Replacement> replacement = platform::Replacement::begin_own_file(path);
    if (!replacement)
        return replacement.failure();
    replacement.value().take_mode_of(platform::private_mode_in(path.parent_path()));
    // A failed write returns before the commit, so a partly written text is not put at `path`.
    if (platform::Status written = replacement.value().file().write(
            std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        !written)
        return written;
    return replacement.value().commit().status();
}

} // namespace pollmaint
