// pollmaint from a script: --source FILE rebuilds pollques.dat, --clear
// LIST clears answers, --restore puts pollresp.bak back, --dry-run does
// every check and read of the same run and writes nothing. One line per
// step says what was done to which file.
#pragma once

#include "platform/arguments.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <string>

namespace pollmaint {

// The questions of a --clear LIST such as "3,5-7": numbers from 1 to 20
// separated by commas, with ranges; or why the list is refused.
platform::Parsed<std::set<int>> parse_question_list(std::string_view list);

// Runs the job the options ask for in `dir`; the exit status: 0 done, 1 a
// step failed (the run stops there), 2 the command line was refused before
// any file was touched.
int run_maintenance_script(const platform::Arguments& arguments, std::ostream& out, std::ostream& err,
    const std::filesystem::path& dir);

} // namespace pollmaint
