// The text of an edit, in the editor's file pollques.txt and in a kept
// edit pollques.edt alike: its first line, which names the question file
// it was made from (and whether it is UTF-8), how it is read back, written
// and compiled.
#pragma once

#include "pollfiles/question_compiler.h"
#include "pollfiles/question_file.h"

#include "platform/result.h"
#include "platform/text_encoding.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pollmaint {

inline constexpr std::string_view kept_edit_name = "pollques.edt";
inline constexpr std::string_view edited_name = "pollques.txt";

// A digest of a question file's bytes (64-bit FNV-1a), as the first line
// writes it, to tell whether a kept edit was made from the file there is
// now.
std::string digest_of(std::span<const std::uint8_t> bytes);

// The first line of an edit made from the question file of `made_from`, in
// UTF-8 where `utf8`: a note before the first question, which the compiler
// passes over, so that line numbers agree in the editor's file and the
// kept edit.
std::string origin_line(const std::string& made_from, bool utf8);

// The digest a text's first line names, or nothing.
std::optional<std::string> origin_of(std::string_view text);

// `text` with the digest its first line names made `made_from`; where its
// first line names none (the editor altered or removed the note), the
// note for `made_from` (in UTF-8 where `utf8`) as a line of its own before
// the text, which is kept byte for byte.
std::string with_origin(std::string text, const std::string& made_from, bool utf8);

// Whether a text's first line (which names a digest) says it is UTF-8.
bool edit_in_utf8(std::string_view text);

// An edit kept by an earlier version: the origin as a line of its own
// ("Edit of pollques.dat <digest>") before the editor's text.
bool in_earlier_form(std::string_view text);

// The text of a file that this program made or gave the editor: read at
// its name itself, never through a link, and refused past 16 MiB before it
// is read.
platform::Result<std::string> read_own_text(const std::filesystem::path& path);

// `text` as the file at `path`, owner-only, replaced in one step.
platform::Status write_text(const std::filesystem::path& path, std::string_view text);

// A lock that a killed run left beside the text at `path` (its
// `.~lock`), removed by taking it and letting it go: the next run that
// takes a kept edit does so, whether or not it writes the edit again.
void remove_dead_lock_of_text(const std::filesystem::path& path);

// The edit compiled: as its bytes, or where it is UTF-8 as the bytes it
// gives in the board's code page `utf8_board`; a character the code page
// lacks is an error at its line.
pollfiles::CompileOutcome compile_edit(const std::string& text, std::optional<platform::Encoding> utf8_board,
    pollfiles::QuestionFile& file, pollfiles::CompileListener& listener);

} // namespace pollmaint
