// A whole pollmaint run: the fuzzer's bytes are split into a question
// source file (q.txt), a pollresp.dat and the console input. The run ends,
// the exit status tells whether all that was asked for was done, every
// record head comes out unchanged, pollques.dat is either untouched
// or a whole question file, no temporary file is left behind, and a file
// is backed up exactly when it was replaced.
#include "fuzz_support.h"

#include "maintenance_dialogue.h"

#include <sstream>

namespace {

// An update that counted the records and then could not replace the file.
bool failed_update(const std::string& output)
{
    return output.find("Error ") != std::string::npos && output.rfind("Error ") > output.find("records processed");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto [source, responses, input] = fuzz_support::split<3>(
        std::string_view(reinterpret_cast<const char*>(data), size));
    const auto& dir = fuzz_support::scratch_dir();
    fuzz_support::clear_scratch_dir();
    fuzz_support::write_file(dir / "q.txt", source);
    fuzz_support::write_file(dir / "pollresp.dat", responses);
    fuzz_support::write_file(dir / "pollques.dat", "old");

    std::istringstream in { std::string(input) };
    std::ostringstream out;
    std::ostringstream err;
    const int status = pollmaint::maintenance_dialogue(in, out, err, dir);
    const std::string output = out.str();
    const std::string after = fuzz_support::read_file(dir / "pollresp.dat");
    const std::string questions = fuzz_support::read_file(dir / "pollques.dat");

    const bool failed = output.find("Improper text file format!") != std::string::npos
        || output.find("No questions found in file!") != std::string::npos
        || output.find("Question texts too long for the question file!") != std::string::npos
        || output.find("Error opening data file.") != std::string::npos;
    FUZZ_CHECK(status == (failed ? 1 : 0));
    FUZZ_CHECK(!failed || !err.str().empty());
    FUZZ_CHECK(!std::filesystem::exists(dir / "pollresp.tmp"));
    // The three files, and a backup for each file that was replaced; an
    // update that had nothing to clear replaces nothing.
    const bool rebuilt = questions != "old";
    const bool updated
        = output.find("records processed") != std::string::npos && !failed_update(output) && after != responses;
    FUZZ_CHECK(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator())
        == 3 + (rebuilt ? 1 : 0) + (updated ? 1 : 0));
    FUZZ_CHECK(!rebuilt || fuzz_support::read_file(dir / "pollques.bak") == "old");
    FUZZ_CHECK(!updated || fuzz_support::read_file(dir / "pollresp.bak") == responses);
    FUZZ_CHECK(questions == "old" || questions.size() >= 960);
    FUZZ_CHECK((questions != "old") == (output.find("New question file created.") != std::string::npos));
    if (output.find("records processed") == std::string::npos) {
        FUZZ_CHECK(after == responses);
        return 0;
    }
    const std::size_t records = responses.size() / 52;
    FUZZ_CHECK(after.size() == records * 52);
    FUZZ_CHECK(output.find(std::to_string(records) + " records processed\n") != std::string::npos);
    for (std::size_t r = 0; r < records; ++r) {
        FUZZ_CHECK(after.compare(r * 52, 32, responses, r * 52, 32) == 0);
        for (std::size_t i = 32; i < 52; ++i)
            FUZZ_CHECK(after[r * 52 + i] == responses[r * 52 + i] || after[r * 52 + i] == '\0');
    }
    return 0;
}
