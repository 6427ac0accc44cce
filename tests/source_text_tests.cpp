// The question source read ahead through a large buffer takes the text
// exactly as the character-at-a-time reader does, also where a line end or
// a Ctrl-Z falls on the edge between two buffers.
#include "platform/dos_text.h"
#include "pollfiles/source_lexer.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

template <typename Reader>
std::string read_all(const std::string& bytes)
{
    std::istringstream in(bytes);
    Reader reader(in);
    std::string taken;
    for (int c = reader.get(); c != platform::DosText::end_of_text; c = reader.get())
        taken += static_cast<char>(c);
    return taken;
}

TEST(SourceText, TakesWhatTheCharacterReaderTakes)
{
    const std::size_t edge = 64 * 1024;
    const std::string filler(edge - 1, 'a');
    const std::vector<std::string> cases {
        "",
        "#1 Age\r\nHow old?\r\n",
        "lone\rcarriage\r\r\nreturns\r",
        std::string("zero\0byte\n", 10),
        filler + "\r\n" + "after the edge\r\n",  // CR ends one buffer, LF starts the next
        filler + "\r" + "x",                      // a lone CR on the edge
        filler + "\r",                            // a CR that ends the file on the edge
        filler + "\x1A" + "never read",           // Ctrl-Z on the edge
        filler + "a" + "\x1A" + "never read",     // Ctrl-Z first in the next buffer
        "text\x1A\r\nafter",
        std::string(3 * edge + 5, '\r') + "\n",
    };
    for (const std::string& bytes : cases) {
        EXPECT_EQ(read_all<pollfiles::SourceText>(bytes), read_all<platform::DosText>(bytes))
            << "input of " << bytes.size() << " bytes";
    }
    EXPECT_EQ(read_all<pollfiles::SourceText>(filler + "\r\nb"), filler + "\nb");
}

} // namespace
