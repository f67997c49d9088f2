// Work that must be done before the process ends without its normal exit
// path (_exit skips atexit handlers and static destructors): writers with
// pending output register a hook that completes it.
#pragma once

#include <functional>

namespace vp {

// Registers `hook`; hooks run in the order they were added.
void addPreExitHook(std::function<void()> hook);

// Runs every hook, then flushes the C standard streams. Call right before
// _exit.
void runPreExitHooks();

}  // namespace vp
