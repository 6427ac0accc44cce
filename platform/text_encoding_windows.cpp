// Windows only: the code pages turned into UTF-8 with MultiByteToWideChar.
#include "platform/text_encoding.h"

#include <string>
#include <windows.h>

namespace platform {

namespace {

UINT code_page(Encoding encoding)
{
    switch (encoding) {
    case Encoding::cp437:
        return 437;
    case Encoding::latin1:
        return 28591;
    case Encoding::utf8:
        break;
    }
    return CP_UTF8;
}

} // namespace

std::string to_utf8(std::string_view text, Encoding encoding)
{
    // MultiByteToWideChar treats a length of zero as an error, so empty text must not reach it.
    if (text.empty())
        return {};
    const int size = static_cast<int>(text.size());
    // Each conversion runs twice: with no buffer it returns the length needed, then it fills a
    // buffer of that size. The length is passed explicitly, so no terminating zero is counted or
    // written. The text goes through UTF-16 because there is no direct call from one code page to
    // another.
    int wide_length = MultiByteToWideChar(code_page(encoding), 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
    MultiByteToWideChar(code_page(encoding), 0, text.data(), size, wide.data(), wide_length);
    int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_length, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_length, result.data(), length, nullptr, nullptr);
    return result;
}

} // namespace platform
