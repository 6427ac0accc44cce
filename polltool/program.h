// The name polltool's reason lines begin with.
#pragma once

#include <string_view>

namespace polltool {

inline constexpr std::string_view program_name = "polltool";

} // namespace polltool
