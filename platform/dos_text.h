// Text as the board's DOS programs wrote it: a carriage return and line
// feed pair, or a line feed alone, is one line end, given as '\n'; a
// carriage return on its own is an ordinary character; Ctrl-Z (0x1A) ends
// the text, and nothing after it is read.
#pragma once

#include <istream>
#include <streambuf>

namespace platform {

class DosText {
public:
    static constexpr int end_of_text = -1;

    explicit DosText(std::istream& in) : buffer_(in.rdbuf()) { }

    // Takes the next character; end_of_text at the end.
    int get();

private:
    std::streambuf* buffer_;
    bool ended_ = false;
};

} // namespace platform
