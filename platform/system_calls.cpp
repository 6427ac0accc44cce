/*
 * Keeps one process-wide pair of hooks and runs whichever of them is set; an unset one lets the
 * call through or hears nothing.
 */
#include "platform/system_calls.h"

#include <utility>

namespace platform::system_calls {

namespace {

Hooks& installed()
{
    // Made on first use, so earlier static initializers can call in.
    static Hooks hooks;
    return hooks;
}

} // namespace

void set_hooks(Hooks hooks)
{
    installed() = std::move(hooks);
}

int refusal(const Facts& facts)
{
    const Hooks& hooks = installed();
    return hooks.before ? hooks.before(facts) : 0;
}

void made(const Facts& facts, std::int64_t result)
{
    const Hooks& hooks = installed();
    if (hooks.after)
        hooks.after(facts, result);
}

} // namespace platform::system_calls
