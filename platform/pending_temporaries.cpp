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

// Two files of a change, each with its lock, and room for a job that
// holds a further lock.
std::array<Pending, 8> pending;

// The line said before a signal ends the program, and its length (0: none).
std::array<char, 1024> farewell {};
volatile std::sig_atomic_t farewell_size = 0;

extern "C" void remove_pending_and_end(int signal_number)
{
    for (Pending& entry : pending) {
        if (entry.used == 0)
            continue;
        remove_in_handler(entry.descriptor, entry.private_name.data());
        remove_in_handler(entry.descriptor, entry.lock_name.data());
    }
    if (farewell_size > 0)
        write_in_handler(farewell.data(), static_cast<std::size_t>(farewell_size));
    end_by_signal(signal_number);
}

void install_once()
{
    static bool installed = false;
    if (!installed) {
        installed = true;
        install_cleanup_handler(remove_pending_and_end);
    }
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
    const auto free = std::find_if(pending.begin(), pending.end(), [](const Pending& entry) { return entry.used == 0; });
    if (free == pending.end())
        return no_free_slot;
    free->descriptor = temporary.file.descriptor();
    if (!store(free->private_name, temporary.private_name) || !store(free->lock_name, temporary.lock_name))
        return -1;
    free->used = 1;
    install_once();
    return static_cast<int>(free - pending.begin());
}

bool update(int slot, const fs::path& private_name, const fs::path& lock_name)
{
    Pending& entry = pending.at(static_cast<std::size_t>(slot));
    if (private_name.native().size() >= entry.private_name.size() || lock_name.native().size() >= entry.lock_name.size())
        return false;
    return store(entry.private_name, private_name) && store(entry.lock_name, lock_name);
}

void forget(int slot)
{
    if (slot >= 0)
        pending[static_cast<std::size_t>(slot)].used = 0;
}

void say_if_ended(std::string_view line)
{
    farewell_size = 0;
    const std::size_t size = std::min(line.size(), farewell.size());
    std::copy_n(line.begin(), size, farewell.begin());
    if (size > 0)
        install_once();
    farewell_size = static_cast<std::sig_atomic_t>(size);
}

} // namespace platform::detail
