#include "platform/PreExitHooks.h"

#include <cstdio>
#include <mutex>
#include <vector>

namespace vp {

namespace {
std::mutex& hooksMutex() {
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

void runPreExitHooks(PreExit how) {
  std::vector<std::function<void(PreExit)>> snapshot;
  {
    std::lock_guard lock(hooksMutex());
    snapshot = hooks();
  }
  for (const auto& hook : snapshot)
    if (hook) hook(how);
  std::fflush(nullptr);
}

}  // namespace vp
