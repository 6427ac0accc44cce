// What the tests that fail a run's system calls in process share: the
// error they inject, and hooks that fail calls from the nth on.
#pragma once

#include "platform/system_calls.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#endif

namespace test_support {

using platform::system_calls::Call;
using platform::system_calls::Facts;

#ifdef _WIN32
// Not one the Windows steps wait on and try again.
constexpr int injected_error = ERROR_WRITE_FAULT;
#else
constexpr int injected_error = EIO;
#endif

// Whether an open call makes a new file that must not be there already.
inline bool creates_exclusively(const Facts& facts)
{
#ifdef _WIN32
    return facts.flags == CREATE_NEW;
#else
    return (facts.flags & O_EXCL) != 0;
#endif
}

// The hooks of a test: from the nth call on, calls fail; just that one,
// or all of them (closing aside) as when the program had died there.
class FailingCalls {
public:
    FailingCalls(int nth, bool crash)
    {
        platform::system_calls::set_hooks({ .before =
                                                [this, nth, crash](const Facts& facts) {
                                                    if (facts.call == Call::close)
                                                        return 0;
                                                    ++calls_;
                                                    const bool fails = crash ? calls_ >= nth : calls_ == nth;
                                                    failed_ = failed_ || fails;
                                                    return fails ? injected_error : 0;
                                                },
            .after = {} });
    }
    FailingCalls(const FailingCalls&) = delete;
    FailingCalls& operator=(const FailingCalls&) = delete;
    ~FailingCalls() { platform::system_calls::set_hooks({}); }
    [[nodiscard]] bool failed() const { return failed_; }

private:
    int calls_ = 0;
    bool failed_ = false;
};

} // namespace test_support
