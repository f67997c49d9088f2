// Work that must be done before the process ends without its normal exit
// path (_exit skips atexit handlers and static destructors): writers with
// pending output register a hook that completes it.
#pragma once

#include <functional>

namespace vp {

// How the process is about to end.
enum class PreExit {
  MayWait,  // a relaunch: a hook may take a moment to finish its work
  AtOnce,   // a signal that ends the process at once: nothing is waited for;
            // what cannot be finished now is kept where the next start finds it
};

// Registers `hook`; hooks run in the order they were added. A hook without
// an argument runs the same way for either end.
void addPreExitHook(std::function<void()> hook);
void addPreExitHook(std::function<void(PreExit)> hook);

// Runs every hook, then flushes the C standard streams. Call right before
// _exit, on an ordinary thread (never inside a signal handler).
void runPreExitHooks(PreExit how = PreExit::MayWait);

}  // namespace vp
