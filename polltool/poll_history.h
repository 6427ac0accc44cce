// A question's answers across the weeks: every poll that pollmaint
// --archive kept in the archive directory, in order, and the live board
// last, each question followed by its number, a new version of it begun
// wherever its label, title or stored text differs.
#pragma once

#include "platform/text_encoding.h"

#include <filesystem>
#include <optional>
#include <ostream>

namespace polltool {

// The archive directory where none is given, in the board directory: the
// one pollmaint --archive fills.
inline constexpr std::string_view default_archive_dir = "polls";

enum class HistoryForm { text, csv, json };

struct HistoryRequest {
    // The board directory, whose poll comes last.
    std::filesystem::path dir;
    std::filesystem::path archive_dir;
    // One question only.
    std::optional<int> question = std::nullopt;
    HistoryForm form = HistoryForm::text;
    platform::Encoding encoding = platform::Encoding::cp437;
};

// Reports on `out`; each poll left out (a folder that is no complete
// archive) is named on `err`. Exit status 0, or 1 where a poll was left
// out.
int report_history(const HistoryRequest& request, std::ostream& out, std::ostream& err);

} // namespace polltool
