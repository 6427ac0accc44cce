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
    // What the commit of the job's change did to each of its files (the
    // answer file last), where the answer file came as far as the commit.
    std::optional<platform::ChangeOutcome> committed = std::nullopt;

    // The new pollresp.dat is in place: status 0, or 1 where a step after
    // it failed (its backup's), and the job is done all the same.
    [[nodiscard]] bool answers_in_place() const
    {
        return status == 0 || (committed && !committed->files.empty() && committed->files.back().in_place());
    }
};

// What the commit of an answer job (`job`, "clearing" or "restore") of
// `records` came to: status 0, or 1 where a step after the answer file was
// in place failed (said on `err`). Where the answer file is not in place,
// the job reports its own failure.
UpdateOutcome committed_outcome(platform::ChangeOutcome committed, std::uint64_t records, std::string_view job,
    std::ostream& err);

// Does what `request` asks in `dir`, with notes and the reason for a
// failure on `err`: the new answer file is added to `change` (after a new
// question file it may hold already), and the change committed. Where no
// answer was set, nothing is added and nothing committed. Status 0 when
// pollresp.dat has been replaced (or would be, or needed no change), 1
// when it failed.
UpdateOutcome update_answers(const UpdateRequest& request, platform::Change& change, UpdateVoice& voice,
    std::ostream& err, const std::filesystem::path& dir);

} // namespace pollmaint
