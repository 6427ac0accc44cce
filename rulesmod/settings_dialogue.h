// The whole visible run of rulesmod: banner, loading the rules, the on/off
// question, the display and change loop, the checks, and saving.
#pragma once

#include <filesystem>
#include <istream>
#include <ostream>

namespace rulesmod {

// Runs the dialogue on `in` and `out`, with `work_dir` as the working
// directory in which the path file is looked for; the reason for a failure
// goes to `err`. Returns the exit status: 0 after a save, 1 when the rules
// could not be loaded or saved or the input ran out before the operator
// was done.
int settings_dialogue(std::istream& in, std::ostream& out, std::ostream& err, const std::filesystem::path& work_dir);

} // namespace rulesmod
