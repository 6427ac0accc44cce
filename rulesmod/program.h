// What every unit of rulesmod writes with: the name its reason lines begin
// with, and the reasons more than one unit gives.
#pragma once

#include <string_view>

namespace rulesmod {

inline constexpr std::string_view program_name = "rulesmod";

// Why a rules file found in several cases is not loaded.
inline constexpr std::string_view ambiguous_name_reason = "several files have this name in different cases";

} // namespace rulesmod
