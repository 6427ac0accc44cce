// rulesmod from a script: the settings shown (--show, --json) or changed
// (--set KEY=VALUE, --dry-run) without a dialogue.
#pragma once

#include "platform/arguments.h"

#include <filesystem>
#include <ostream>

namespace rulesmod {

// Runs the job the options ask for on the board in `work_dir`; the exit
// status: 0 done, 1 the rules file could not be read or saved, 2 the
// command line or a value was refused (nothing was changed).
int run_rules_script(const platform::Arguments& arguments, std::ostream& out, std::ostream& err,
    const std::filesystem::path& work_dir);

} // namespace rulesmod
