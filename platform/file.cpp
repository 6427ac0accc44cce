#include "platform/file.h"

#include <utility>

namespace platform {

File::File(File&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1))
    , path_(std::move(other.path_))
{
}

File& File::operator=(File&& other) noexcept
{
    if (this != &other) {
        (void)close();
        descriptor_ = std::exchange(other.descriptor_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

File::~File()
{
    (void)close();
}

File File::adopt(int descriptor, std::filesystem::path path)
{
    File file;
    file.descriptor_ = descriptor;
    file.path_ = std::move(path);
    return file;
}

FileInput::int_type FileInput::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    if (!status_ || !file_.is_open())
        return traits_type::eof();
    Result<std::size_t> got
        = file_.read(std::span(reinterpret_cast<std::uint8_t*>(buffer_.data()), buffer_.size()));
    if (!got) {
        status_ = got.failure();
        return traits_type::eof();
    }
    if (got.value() == 0)
        return traits_type::eof();
    setg(buffer_.data(), buffer_.data(), buffer_.data() + got.value());
    return traits_type::to_int_type(*gptr());
}

} // namespace platform
