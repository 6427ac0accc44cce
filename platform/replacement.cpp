#include "platform/replacement.h"

#include <utility>

namespace platform {

namespace fs = std::filesystem;

Replacement::Replacement(fs::path target, fs::path temporary, File file, int slot)
    : target_(std::move(target))
    , temporary_(std::move(temporary))
    , file_(std::move(file))
    , slot_(slot)
{
}

Replacement::Replacement(Replacement&& other) noexcept
    : target_(std::move(other.target_))
    , temporary_(std::move(other.temporary_))
    , file_(std::move(other.file_))
    , slot_(std::exchange(other.slot_, -1))
    , done_(std::exchange(other.done_, true))
{
}

Replacement::~Replacement()
{
    discard();
}

Status Replacement::write(std::span<const std::uint8_t> bytes)
{
    return file_.write(bytes);
}

Status Replacement::restart()
{
    return file_.empty();
}

} // namespace platform
