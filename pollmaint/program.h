// What every unit of pollmaint writes with: the name its reason lines
// begin with, and the dialogue's message lines, each on the console before
// the work that follows it.
#pragma once

#include "platform/console.h"

#include <ostream>
#include <string_view>

namespace pollmaint {

inline constexpr std::string_view program_name = "pollmaint";

inline void line(std::ostream& out, std::string_view text)
{
    platform::write_line(out, text);
}

} // namespace pollmaint
