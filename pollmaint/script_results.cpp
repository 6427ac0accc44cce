#include "script_results.h"

#include "platform/console.h"
#include "platform/json.h"

namespace pollmaint {

std::vector<std::string> KeptErrors::lines() const
{
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < kept_.size();) {
        std::size_t end = kept_.find('\n', start);
        if (end == std::string::npos)
            end = kept_.size();
        lines.push_back(kept_.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

KeptErrors::int_type KeptErrors::overflow(int_type c)
{
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    kept_ += traits_type::to_char_type(c);
    return target_->sputc(traits_type::to_char_type(c));
}

std::streamsize KeptErrors::xsputn(const char* text, std::streamsize count)
{
    kept_.append(text, static_cast<std::size_t>(count));
    return target_->sputn(text, count);
}

int KeptErrors::sync()
{
    return target_->pubsync();
}

void print_results(std::ostream& out, const std::vector<FileResult>& results, bool ok, bool dry_run, bool json,
    const std::vector<std::string>& messages)
{
    using platform::json_string;
    if (!json) {
        for (const FileResult& result : results)
            out << result.line << platform::line_end;
        out << std::flush;
        return;
    }
    out << "{\"ok\": " << (ok ? "true" : "false") << ", \"dry_run\": " << (dry_run ? "true" : "false")
        << ", \"files\": [";
    for (std::size_t i = 0; i < results.size(); ++i) {
        const FileResult& result = results[i];
        out << (i == 0 ? "" : ", ") << "{\"file\": " << json_string(result.file) << ", \"job\": "
            << json_string(result.job) << ", \"changed\": " << (result.changed ? "true" : "false");
        for (const auto& [name, value] : result.facts)
            out << ", " << json_string(name) << ": " << value;
        out << '}';
    }
    out << "], \"messages\": [";
    for (std::size_t i = 0; i < messages.size(); ++i)
        out << (i == 0 ? "" : ", ") << json_string(messages[i]);
    out << "]}" << platform::line_end << std::flush;
}

} // namespace pollmaint
