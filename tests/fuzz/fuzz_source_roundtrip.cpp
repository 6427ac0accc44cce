// Bytes as a question source. Whenever the builder compiles it, polltool
// gives a source back without a warning, and that source compiles into the
// very same question file.
#include "fuzz_support.h"

#include "pollfiles/question_compiler.h"
#include "pollfiles/source_recovery.h"

#include <memory>
#include <sstream>

namespace {

std::vector<std::uint8_t> compiled(const std::string& source, bool& ok)
{
    std::istringstream in(source);
    auto file = std::make_unique<pollfiles::QuestionFile>();
    pollfiles::StopAtFirstError listener;
    ok = pollfiles::compile_questions(in, *file, listener).result == pollfiles::CompileResult::compiled;
    return file->contents();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    bool ok = false;
    const std::vector<std::uint8_t> bytes = compiled(std::string(reinterpret_cast<const char*>(data), size), ok);
    if (!ok)
        return 0;
    auto recovered = pollfiles::recover_source(bytes);
    FUZZ_CHECK(recovered.ok());
    const auto& source = recovered.value();
    FUZZ_CHECK(source.warnings.empty());
    bool again = false;
    FUZZ_CHECK(compiled(source.text, again) == bytes);
    FUZZ_CHECK(again);
    return 0;
}
