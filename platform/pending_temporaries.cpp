/*
 * Keeps a fixed table of temporaries so that a signal can remove their files before the program
 * ends. remember() fills a free slot and forget() frees it by the number it returned. In between,
 * the handler finds the descriptor and both names there as zero-terminated text.
 */
#include "platform/pending_temporaries.h"

#include <algorithm>
#include <array>
#include <csignal>

namespace platform::detail {

namespace fs = std::filesystem;

namespace {

// The temporaries that a signal must take away, in fixed storage, since
// the handler may use only what is safe in a signal handler.
struct Pending {
    volatile std::sig_atomic_t used = 0;
    int descriptor = -1;
    StoredName private_name {};
    StoredName lock_name {};
};

std::array<Pending, 4> pending;

extern "C" void remove_pending_and_end(int signal_number)
{
    for (Pending& entry : pending) {
        if (entry.used == 0)
            continue;
        remove_in_handler(entry.descriptor, entry.private_name.data());
        remove_in_handler(entry.descriptor, entry.lock_name.data());
    }
    end_by_signal(signal_number);
}

bool store(StoredName& stored, const fs::path& name)
{
    const fs::path::string_type& text = name.native();
    // Equal length is refused too, as the terminating zero needs a place.
    if (text.size() >= stored.size())
        return false;
    std::copy(text.begin(), text.end(), stored.begin());
    stored[text.size()] = 0;
    return true;
}

} // namespace

int remember(const Temporary& temporary)
{
    for (std::size_t slot = 0; slot < pending.size(); ++slot) {
        Pending& entry = pending[slot];
        if (entry.used != 0)
            continue;
        entry.descriptor = temporary.file.descriptor();
        if (!store(entry.private_name, temporary.private_name) || !store(entry.lock_name, temporary.lock_name))
            return -1;
        // Set last: the handler acts on entries with a nonzero flag, and a name too long above
        // leaves the slot free.
        entry.used = 1;
        static bool installed = false;
        if (!installed) {
            installed = true;
            install_cleanup_handler(remove_pending_and_end);
        }
        return static_cast<int>(slot);
    }
    return -1;
}

void forget(int slot)
{
    if (slot >= 0)
        pending[static_cast<std::size_t>(slot)].used = 0;
}

} // namespace platform::detail
