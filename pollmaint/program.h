// What every unit of pollmaint writes with: the name its reason lines
// begin with, and the dialogue's message lines, each on the console before
// the work that follows it.
#pragma once

#include "platform/console.h"

#include <ostream>
#include <string>
#include <string_view>

namespace pollmaint {

inline constexpr std::string_view program_name = "pollmaint";

inline void line(std::ostream& out, std::string_view text)
{
    platform::write_line(out, text);
}

// The reason line of a job whose new file is in place although a step
// after it failed: the job is done, and running it again would do it
// twice (a restore run again undoes itself).
inline void report_done_but(std::ostream& err, const platform::Failure& failure, std::string_view job)
{
    platform::Failure told = failure;
    told.reason += "; do not run the " + std::string(job) + " again";
    platform::report(err, program_name, told);
}

} // namespace pollmaint
