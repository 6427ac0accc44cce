// Clearing chosen questions' answers in every user's record of
// pollresp.dat, through the copy pollresp.tmp that then takes its place.
// The file it replaces is kept as pollresp.bak.
#pragma once

#include "platform/replacement.h"
#include "platform/result.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string_view>

namespace pollmaint {

// What an update tells as it goes: the dialogue prints its messages, a
// script nothing but its one line at the end.
class UpdateVoice {
public:
    UpdateVoice() = default;
    UpdateVoice(const UpdateVoice&) = delete;
    UpdateVoice& operator=(const UpdateVoice&) = delete;
    virtual ~UpdateVoice() = default;
    virtual void starting() = 0;
    virtual void copied(std::uint64_t records) = 0;
    // The dialogue's message for a failure; its reason goes to standard
    // error in any case.
    virtual void failed(std::string_view message) = 0;
};

struct UpdateRequest {
    // The questions whose answers are cleared (zero-based, 0 to 19).
    std::span<const std::int16_t> question_indices = {};
    // Every check and read, but nothing written, created or locked.
    bool dry_run = false;
    // How long to wait for a lock that another run holds.
    std::chrono::milliseconds patience {};
    // A new question file put in place with the answer file, or neither.
    platform::Replacement* questions_file = nullptr;
    // A script's job: an answer file that does not exist yet (a new board,
    // whose poll module makes it with the first answer) has nothing to
    // clear, and is no failure.
    bool missing_is_empty = false;
    // The job rebuilds the question file too: a directory with neither of
    // the poll's files is a new board, not the wrong directory.
    bool with_rebuild = false;
};

struct UpdateOutcome {
    int status = 0;
    std::uint64_t records = 0;
    // Some chosen answer was set (or the file had a partial record to
    // drop), so pollresp.dat was (or would be) replaced; otherwise the file
    // and its backup stay as they are.
    bool changed = true;
    // It failed because another run held the lock.
    bool busy = false;
    // Whether the answer file exists: a new board has none yet.
    bool exists = true;
    // The new pollresp.dat is in place, but the file it replaced could not
    // be made the backup (status 1): the job is done all the same.
    bool backup_failed = false;
    // What became of the question file put in place with it, where the
    // answer file came as far as its commit.
    std::optional<platform::Commit> questions_file = std::nullopt;
};

// Commits `answers`, with `questions_file` as a pair where one is given.
platform::PairCommit commit_answers(platform::Replacement& answers, platform::Replacement* questions_file,
    const std::function<platform::Status()>& last_check, const std::filesystem::path& dir);

// What the commit of an answer job (`job`, "clearing" or "restore") of
// `records` came to: status 0, or 1 where its backup step failed after the
// file was in place (said on `err`); with the question file's part where it
// came `paired`. Where the answer file is not in place, the job reports its
// own failure and keeps the question file's part.
UpdateOutcome committed_outcome(const platform::PairCommit& committed, bool paired, std::uint64_t records,
    std::string_view job, std::ostream& err);

// Does what `request` asks in `dir`, with notes and the reason for a
// failure on `err`. Status 0 when pollresp.dat has been replaced (or
// would be, or needed no change), 1 when it failed.
UpdateOutcome update_answers(const UpdateRequest& request, UpdateVoice& voice, std::ostream& err,
    const std::filesystem::path& dir);

} // namespace pollmaint
