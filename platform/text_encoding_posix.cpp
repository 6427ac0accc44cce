// POSIX only: the code pages turned into UTF-8 with iconv.
#include "platform/text_encoding.h"

#include <cerrno>
#include <iconv.h>

namespace platform {

namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// UTF-8 is also a source encoding here: converting it to itself makes iconv check each sequence.
const char* iconv_name(Encoding encoding)
{
    switch (encoding) {
    case Encoding::cp437:
        return "CP437";
    case Encoding::latin1:
        return "ISO-8859-1";
    case Encoding::utf8:
        break;
    }
    return "UTF-8";
}

// One converter per encoding, for the whole run.
class Converter {
public:
    explicit Converter(Encoding encoding) : handle_(::iconv_open("UTF-8", iconv_name(encoding)))
    {
        // iconv_open reports failure by a special handle value, not by null. The result is kept so
        // that convert can fall back and the destructor closes only a real handle.
        opened_ = handle_ != failed();
    }
    // The object owns its handle; a copy would close the same one twice.
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    ~Converter()
    {
        if (opened_)
            ::iconv_close(handle_);
    }

    std::string convert(std::string_view text)
    {
        std::string result;
        // Without a converter ASCII still passes through, and each other byte becomes one U+FFFD,
        // so a two-byte UTF-8 character gives two.
        if (!opened_) {
            for (char c : text)
                result += static_cast<unsigned char>(c) < 0x80 ? std::string(1, c) : std::string(replacement_character);
            return result;
        }
        (void)::iconv(handle_, nullptr, nullptr, nullptr, nullptr);
        // iconv wants a pointer to non-const input and moves it along, so it works on a copy.
        std::string input(text);
        char* in = input.data();
        std::size_t in_left = input.size();
        // Each pass yields at most 256 bytes. E2BIG only means that the buffer is full, and the
        // next pass goes on from where `in` now stands.
        while (in_left > 0) {
            char buffer[256];
            char* out = buffer;
            std::size_t out_left = sizeof buffer;
            std::size_t done = ::iconv(handle_, &in, &in_left, &out, &out_left);
            result.append(buffer, static_cast<std::size_t>(out - buffer));
            if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
                // A byte with no character: U+FFFD, and on with the next.
                result += replacement_character;
                ++in;
                --in_left;
            }
        }
        return result;
    }

private:
    // What iconv_open gives when it fails.
    static iconv_t failed()
    {
        return reinterpret_cast<iconv_t>(-1); // NOLINT(performance-no-int-to-ptr)
    }

    iconv_t handle_;
    bool opened_ = false;
};

} // namespace

std::string to_utf8(std::string_view text, Encoding encoding)
{
    // All three converters are opened at the first call, whichever encoding it asks for, and then
    // serve every later call.
    static Converter cp437(Encoding::cp437);
    static Converter latin1(Encoding::latin1);
    static Converter utf8(Encoding::utf8);
    switch (encoding) {
    case Encoding::cp437:
        return cp437.convert(text);
    case Encoding::latin1:
        return latin1.convert(text);
    case Encoding::utf8:
        break;
    }
    return utf8.convert(text);
}

} // namespace platform
