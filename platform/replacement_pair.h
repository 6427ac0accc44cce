// Two replacements that change their files together or not at all, also
// across kills and power loss (a Change of two files, in replacement.h):
// the question file and the answer file of one poll, when a rebuild clears
// answers with it. The steps, and what the record holds and the next run
// does at each, are in replacement_pair.cpp.
#pragma once

#include "platform/replacement.h"
#include "platform/result.h"

#include <filesystem>
#include <functional>

namespace platform {

// The two files' names, the first put in place first, and the record that
// names both new files from just before the first rename until both are
// in place.
struct PairNames {
    ReplacementNames first;
    ReplacementNames second;
    std::filesystem::path record;
};

// A lock of the pair's taken for a moment, and let go (its name removed,
// its file closed) when this goes.
class HeldLock {
public:
    HeldLock() = default;
    HeldLock(File file, std::filesystem::path name);
    HeldLock(HeldLock&& other) noexcept = default;
    HeldLock& operator=(HeldLock&&) = delete;
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    ~HeldLock();
    [[nodiscard]] bool held() const { return file_.is_open(); }

private:
    File file_;
    std::filesystem::path name_;
};

// What begin does first for the second file of the pair (`names`), before
// it takes that file's own lock: where a record stands, the first file's
// lock, so that every run takes the pair's locks in one order (the first,
// then the second) and two runs that both find a record never hold one
// each. Nothing held where there is no record, or `names` is the first's.
Result<HeldLock> lock_first_for_record(const ReplacementNames& names);

// What begin does, holding the lock of one file of the pair (`holding_first`
// says which; `first` the first's, where it was taken before the second's),
// before any other recovery: where a run that died left a record, the
// other file's lock is taken too (a busy failure while a live run holds
// it), and the pair is made whole: with both targets replaced the record
// just goes; with only the first, the first is put back (its replaced file
// waits under its intermediate name, complete); with neither, nothing
// changed. A record, or a file it names, of an owner this run does not
// trust, or files that are not as a cut-short change leaves them, are left
// alone, and the failure says so.
Status finish_recorded_pair(const PairNames& pair, bool holding_first, HeldLock first = {});

// For a dry run: refuses a record that finish_recorded_pair would refuse
// before it acts (its owner, what it is, what it holds), as it would.
Status check_recorded_pair(const PairNames& pair);

// Two replacements put in place together or not at all, also across kills
// and power loss: a record of both new files is made durable before
// `first` is renamed, `second` follows, and the record goes once both are
// in place; where `second` cannot follow, `first` is put back. `last_check`
// runs before either rename. The outcomes in the order first, second.
ChangeOutcome commit_pair(const PairNames& names, Replacement& first, Replacement& second,
    const std::function<Status()>& last_check);

} // namespace platform
