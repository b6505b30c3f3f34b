#pragma once

#include <functional>

namespace tevk {

// Runs the work once. Returns its result, or 10 after a std::exception and 20 after any
// other exception, each reported on std::cout.
int ExceptionTrap(const std::function<int()>& work);

// The same for work without a result: 0 when it returns normally.
inline int ExceptionTrapVoid(std::function<void()> work)
{
    int status;
    {
        // The wrapper calls its own copy, so the caller's callable is never touched.
        std::function<int()> wrapper = [work]() {
            work();
            return 0;
        };
        status = ExceptionTrap(wrapper);
    }
    return status;
}

}  // namespace tevk

// Shows the start-up error box naming the failed step, then ends the process with status 1.
[[noreturn]] void ReportStartupError(const char* step);
