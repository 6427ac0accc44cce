// The table of this run's temporaries that a signal must take away before
// it ends the program, in fixed storage, since a signal handler may use
// only what is safe in one.
#pragma once

#include "platform/replacement.h"
#include "platform/replacement_steps.h"

#include <string_view>

namespace platform::detail {

// What remember gives where every slot is taken.
inline constexpr int no_free_slot = -2;

// Puts the temporary's handle and names in a free slot, installing the
// handler on first use: the slot, no_free_slot, or -1 when a name is too
// long.
int remember(const Temporary& temporary);

// Gives slot `slot` the names of its temporary, as they are about to be or
// are now; false (and the slot as it was) when a name is too long.
bool update(int slot, const std::filesystem::path& private_name, const std::filesystem::path& lock_name);

// Takes slot `slot` (-1: none) out of the table.
void forget(int slot);

// The line (with its line end) the handler writes on standard error before
// a signal ends the program, from now on; an empty one takes it away. A
// line too long for the fixed storage is cut.
void say_if_ended(std::string_view line);

} // namespace platform::detail
