// Work that must be done before the process ends without its normal exit
// path (_exit skips atexit handlers and static destructors): writers with
// pending output register a hook that completes it.
#pragma once

#include <chrono>
#include <functional>

class QObject;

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

// Registers `hook` to run before the application ends: at a normal quit
// (QCoreApplication::aboutToQuit, as PreExit::MayWait; only when the
// application object is there already) and before an _exit alike. `context`
// lives as long as the process.
void addQuitHook(QObject* context, std::function<void(PreExit)> hook);

// A store's work at quit: tries `attempt` every few milliseconds until it
// answers true or `bound` has passed, `sayWaiting` once before the first
// pause. What the store's own waits (a lock, a file settling) handed over
// to `store` meanwhile is taken first, when this runs on its thread. True
// when `attempt` answered true.
bool retryBeforeQuit(QObject* store, std::chrono::milliseconds bound, const std::function<bool()>& attempt,
                     const std::function<void()>& sayWaiting);

// A store's own: what waits to be written is written at a quit, if that can
// be done within a few seconds, else kept for the next start
// (store->writeBeforeQuit()); an exit that cannot wait keeps it at once
// (store->keepBeforeExit()).
template <class Store>
void writeOrKeepAtQuit(Store* store) {
  addQuitHook(store, [store](PreExit how) {
    if (how == PreExit::AtOnce)
      store->keepBeforeExit();
    else
      store->writeBeforeQuit();
  });
}

// Runs every hook, then, when the end may wait, flushes the C standard
// streams. Call right before _exit, on an ordinary thread (never inside a
// signal handler). An end at once never waits on an output: from its start
// on, endingAtOnce() answers true and a diagnostic line is written only as
// far as its output takes it at once (vp::writeLine, Print.h).
void runPreExitHooks(PreExit how = PreExit::MayWait);

// True once an end at once has begun.
bool endingAtOnce();

}  // namespace vp
