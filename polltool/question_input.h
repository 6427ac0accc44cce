// Reading pollques.dat whole, for the commands that look into it.
#pragma once

#include "platform/result.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace polltool {

// The bytes of the question file at `path`. A FIFO or device is never
// waited on; a file larger than any question file can be (its table and
// 20 texts of 65,535 bytes) is not read into memory but refused.
platform::Result<std::vector<std::uint8_t>> read_question_file_bytes(const std::filesystem::path& path);

} // namespace polltool
