/*
 * Reads the stream's buffer one character at a time, remembering the end so that later calls read
 * nothing more.
 */
#include "platform/dos_text.h"

#include <string>

namespace platform {

namespace {
constexpr int ctrl_z = 0x1A;
}

int DosText::get()
{
    if (ended_ || buffer_ == nullptr)
        return end_of_text;
    int c = buffer_->sbumpc();
    if (c == std::char_traits<char>::eof() || c == ctrl_z) {
        ended_ = true;
        return end_of_text;
    }
    // sgetc only looks, so a lone carriage return leaves the next character unread.
    if (c == '\r' && buffer_->sgetc() == '\n') {
        buffer_->sbumpc();
        return '\n';
    }
    return static_cast<unsigned char>(c);
}

} // namespace platform
