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
std::vector<std::function<void()>>& hooks() {
  static auto* h = new std::vector<std::function<void()>>;
  return *h;
}
}  // namespace

void addPreExitHook(std::function<void()> hook) {
  std::lock_guard lock(hooksMutex());
  hooks().push_back(std::move(hook));
}

void runPreExitHooks() {
  std::vector<std::function<void()>> snapshot;
  {
    std::lock_guard lock(hooksMutex());
    snapshot = hooks();
  }
  for (const auto& hook : snapshot)
    if (hook) hook();
  std::fflush(nullptr);
}

}  // namespace vp
