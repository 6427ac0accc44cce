// How the compiler stores what it takes: a header's label and title copied
// into their fixed fields, and the blocks' texts one after the other in
// the question file's text area.
#pragma once

#include "pollfiles/question_file.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pollfiles {

// The byte that ends each stored line.
inline constexpr std::uint8_t stored_line_end = 0x0D;

// Copies `text` and its terminating zero over the start of `field`; what
// stood behind that in the field stays, as the poll module has always seen.
template<std::size_t N>
void copy_text(std::array<char, N>& field, std::string_view text)
{
    static_assert(N > 0);
    // A label or title is a few bytes: copied one by one, which costs
    // less than a call to copy them.
    const std::size_t length = std::min(text.size(), N - 1);
    for (std::size_t at = 0; at < length; ++at)
        field[at] = text[at];
    field[length] = '\0';
}

// The texts of the blocks, one after the other. What does not fit is not
// stored, but still counted, so that a check can say what a source needs.
class TextArea {
public:
    explicit TextArea(QuestionFile& file) : file_(file) { file_.bytes_stored = 0; }

    [[nodiscard]] std::size_t stored() const { return file_.bytes_stored; }
    [[nodiscard]] std::size_t needed() const { return needed_; }

    // Stores `piece` and a carriage return; false when they do not fit.
    bool append_line(std::string_view piece)
    {
        needed_ += piece.size() + 1;
        if (!fits())
            return false;
        std::copy(piece.begin(), piece.end(), file_.text_area.begin() + static_cast<std::ptrdiff_t>(stored()));
        file_.text_area[stored() + piece.size()] = stored_line_end;
        file_.bytes_stored = static_cast<std::uint16_t>(needed_);
        return true;
    }

    bool append_terminator()
    {
        needed_ += 1;
        if (!fits())
            return false;
        file_.text_area[stored()] = 0;
        file_.bytes_stored = static_cast<std::uint16_t>(needed_);
        return true;
    }

private:
    [[nodiscard]] bool fits() const { return needed_ <= text_area_size; }

    QuestionFile& file_;
    std::size_t needed_ = 0;
};

} // namespace pollfiles
