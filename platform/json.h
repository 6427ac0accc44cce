// What a --json run writes: JSON strings as every program writes them
// (the text made valid UTF-8, bytes that are none as U+FFFD, quotes and
// backslashes escaped, control characters as \u00XX), and the lines that
// went to standard error, which its object repeats under "messages".
#pragma once

#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

std::string json_string(std::string_view text);

// Standard error as it is written, and kept, so that the JSON form can say
// what went there.
class KeptErrors : public std::streambuf {
public:
    explicit KeptErrors(std::streambuf* target) : target_(target) { }
    // The lines written so far, without their line ends.
    [[nodiscard]] std::vector<std::string> lines() const;

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

private:
    std::streambuf* target_;
    std::string kept_;
};

// A JSON array of strings: ["a", "b"].
std::string json_strings(const std::vector<std::string>& texts);

} // namespace platform
