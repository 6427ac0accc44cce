// How the programs quote what they did not write: names in reason lines,
// words of the command line, answers in notes, each with its control bytes
// written out.
#include "platform/quoting.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Quoting, EveryStyle)
{
    struct Case {
        std::string text;
        std::string printable;
        std::string argument;
        std::string answer;
    };
    const Case cases[] = {
        { "pollresp.dat", "pollresp.dat", "'pollresp.dat'", "\"pollresp.dat\"" },
        { "", "", "''", "\"\"" },
        { "it's", "it's", "'it's'", "\"it's\"" },
        { "tab\there", "'tab\\x09here'", "'tab\\x09here'", "'tab\\x09here'" },
        { std::string("nul\0x", 5), "'nul\\x00x'", "'nul\\x00x'", "'nul\\x00x'" },
        { "del\x7F", "'del\\x7f'", "'del\\x7f'", "'del\\x7f'" },
        { "esc\x1B[2J", "'esc\\x1b[2J'", "'esc\\x1b[2J'", "'esc\\x1b[2J'" },
        { "caf\xC3\xA9", "caf\xC3\xA9", "'caf\xC3\xA9'", "\"caf\xC3\xA9\"" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::printable(c.text), c.printable) << c.printable;
        EXPECT_EQ(platform::quoted_argument(c.text), c.argument) << c.printable;
        EXPECT_EQ(platform::quoted_answer(c.text), c.answer) << c.printable;
    }
    EXPECT_EQ(platform::escaped("a\r\nb"), "a\\x0d\\x0ab");
}

} // namespace
