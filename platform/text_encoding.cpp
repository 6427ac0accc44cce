#include "platform/text_encoding.h"

namespace platform {

std::optional<Encoding> encoding_named(std::string_view name)
{
    if (name == "cp437")
        return Encoding::cp437;
    if (name == "latin1")
        return Encoding::latin1;
    if (name == "utf-8")
        return Encoding::utf8;
    return std::nullopt;
}

} // namespace platform
