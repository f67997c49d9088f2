/*
 * Keeps a mutex-guarded, process-wide list of functions and calls them when the process is about
 * to end. A quit hook is placed both in that list and on aboutToQuit, so either ending reaches it.
 * An end at once also sets a flag that the line printer reads.
 */
#include "platform/PreExitHooks.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

namespace vp {

namespace {
std::mutex& hooksMutex() {
  // Allocated once and not deleted, so it still works while static objects are being destroyed.
  static auto* m = new std::mutex;
  return *m;
}
std::vector<std::function<void(PreExit)>>& hooks() {
  static auto* h = new std::vector<std::function<void(PreExit)>>;
  return *h;
}
}  // namespace

void addPreExitHook(std::function<void()> hook) {
  if (hook) addPreExitHook([hook = std::move(hook)](PreExit) { hook(); });
}

void addPreExitHook(std::function<void(PreExit)> hook) {
  std::lock_guard lock(hooksMutex());
  hooks().push_back(std::move(hook));
}

void addQuitHook(QObject* context, std::function<void(PreExit)> hook) {
  if (!hook) return;
  if (QCoreApplication* app = QCoreApplication::instance())
    QObject::connect(app, &QCoreApplication::aboutToQuit, context, [hook] { hook(PreExit::MayWait); });
  addPreExitHook(std::move(hook));
}

bool retryBeforeQuit(QObject* store, std::chrono::milliseconds bound, const std::function<bool()>& attempt,
                     const std::function<void()>& sayWaiting) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  bool said = false;
  for (;;) {
    // Posted events may be delivered only on the thread that owns the receiver.
    if (QCoreApplication::instance() && QThread::currentThread() == store->thread())
      QCoreApplication::sendPostedEvents(store, QEvent::MetaCall);
    // Tried before the deadline is looked at, so a zero bound still gets one attempt.
    if (attempt()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (!said) sayWaiting();
    said = true;
    QThread::msleep(50);
  }
}

namespace {
std::atomic<bool> g_endingAtOnce{false};
}  // namespace

bool endingAtOnce() { return g_endingAtOnce.load(); }

void runPreExitHooks(PreExit how) {
  if (how == PreExit::AtOnce) g_endingAtOnce.store(true);
  std::vector<std::function<void(PreExit)>> snapshot;
  {
    // Hooks run on a copy, outside the lock, so one may register another without deadlock.
    std::lock_guard lock(hooksMutex());
    snapshot = hooks();
  }
  for (const auto& hook : snapshot)
    if (hook) hook(how);
  // A flush would wait for an output that takes nothing, or for a stream
  // whose lock a thread writing to one holds; lines are flushed as written.
  if (how == PreExit::MayWait) std::fflush(nullptr);
}

}  // namespace vp
