// Bytes as pollques.dat. polltool never fails on them: it says what makes
// them no question file, or gives a source; a source without warnings
// compiles back into exactly those bytes.
#include "fuzz_support.h"

#include "pollfiles/question_compiler.h"
#include "pollfiles/source_recovery.h"

#include <memory>
#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto recovered = pollfiles::recover_source(std::span(data, size));
    if (!recovered) {
        FUZZ_CHECK(!recovered.reason().empty());
        return 0;
    }
    const auto& source = recovered.value();
    std::istringstream in(source.text);
    auto file = std::make_unique<pollfiles::QuestionFile>();
    pollfiles::StopAtFirstError listener;
    bool compiled = pollfiles::compile_questions(in, *file, listener).result == pollfiles::CompileResult::compiled;
    if (source.warnings.empty()) {
        FUZZ_CHECK(compiled);
        FUZZ_CHECK(file->contents() == std::vector<std::uint8_t>(data, data + size));
    }
    return 0;
}
