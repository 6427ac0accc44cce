// A scripted pollmaint run in process (for tests that link pollmaint_core):
// what the seam's hooks see of a whole job, its status, output and errors.
#pragma once

#include "pollmaint/maintenance_script.h"
#include "pollmaint/options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

struct JobRun {
    int status = 0;
    std::string output;
    std::string errors;
};

inline JobRun run_pollmaint_in_process(const std::filesystem::path& dir, const std::vector<std::string>& words)
{
    std::vector<std::string_view> given(words.begin(), words.end());
    auto arguments = platform::parse_arguments(given, pollmaint::options);
    EXPECT_TRUE(arguments.ok());
    std::ostringstream out;
    std::ostringstream err;
    const int status = pollmaint::run_maintenance_script(arguments.value(), out, err, dir);
    return { .status = status, .output = out.str(), .errors = err.str() };
}

} // namespace test_support
