// The table of this run's temporaries that a signal must take away before
// it ends the program, in fixed storage, since a signal handler may use
// only what is safe in one.
#pragma once

#include "platform/replacement_steps.h"

#include <string_view>

namespace platform::detail {

// Puts the temporary's handle and names in a free slot, installing the
// handler on first use: the slot, or -1 when there is none or a name is
// too long.
int remember(const Temporary& temporary);

// Takes slot `slot` (-1: none) out of the table.
void forget(int slot);

// The line (with its line end) the handler writes on standard error before
// a signal ends the program, from now on; an empty one takes it away. A
// line too long for the fixed storage is cut.
void say_if_ended(std::string_view line);

} // namespace platform::detail
