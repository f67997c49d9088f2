/*
 * Runs owner-bound repetitions, inactivity watches and delayed blocks on dispatch queues. Each
 * repetition or watch is a small shared state captured by its next queued step, and each step
 * queues the following one. When a step finds the owner gone it queues nothing, and the state is
 * freed with the last block. The idle time comes from a replaceable source or else from X11.
 */
#include "vntksl/VNTKSL_Timer.h"

#include <mutex>

namespace vntksl {

namespace detail {

namespace {

struct Repetition {
  OwnerLock owner;
  ErasedCallback interval;
  DispatchQueueRef queue;
};

void scheduleRepeat(const std::shared_ptr<Repetition>& repetition, double seconds);

void repeatStep(const std::shared_ptr<Repetition>& repetition) {
  // Stays 0.0 without an interval callback, which ends the repetition. If the callback returns 2.5
  // and then 0.0, one more step runs 2.5 seconds later and is the last.
  double next = 0.0;
  {
    // The strong reference ends with this block, so the owner is not kept alive during the wait
    // for the next step.
    const std::shared_ptr<void> owner = repetition->owner();
    if (!owner) return;  // the owner is gone: nothing keeps the repetition
    if (repetition->interval) next = repetition->interval(owner.get());
  }
  if (next > 0.0) scheduleRepeat(repetition, next);
}

void scheduleRepeat(const std::shared_ptr<Repetition>& repetition, double seconds) {
  repetition->queue->asyncAfter(seconds, [repetition] { repeatStep(repetition); });
}

struct InactivityWatch {
  OwnerLock owner;
  double threshold;
  DispatchQueueRef queue;
  Block work;
  bool fired = false;  // touched by one check at a time
};

void inactivityCheck(const std::shared_ptr<InactivityWatch>& watch) {
  const std::shared_ptr<void> owner = watch->owner();
  if (!owner) return;
  const double idle = secondsSinceLastUserInput().value_or(0.0);
  // With a threshold of 60 and 45 seconds idle, the next check comes in 15 seconds, the earliest
  // moment the threshold can be reached.
  const double remaining = watch->threshold - idle;
  auto again = [watch] { inactivityCheck(watch); };
  if (remaining > 0.0) {
    watch->fired = false;
    watch->queue->asyncAfter(remaining, std::move(again));
    return;
  }
  // `fired` limits the work to one run per idle stretch. After firing at 60 seconds, a check at
  // 120 finds it set and does nothing, while one that finds 20 seconds idle clears it and waits 40
  // more.
  const bool runNow = !watch->fired;
  watch->fired = true;
  // A threshold of zero or less would re-check without pause for ever; such
  // a watch looks again once a second instead.
  watch->queue->asyncAfter(watch->threshold > 0.0 ? watch->threshold : 1.0, std::move(again));
  if (runNow && watch->work) watch->work();
}

}  // namespace

void performAtInterval(OwnerLock owner, ErasedCallback interval, DispatchQueueRef queue, ErasedCallback setup) {
  if (!queue) queue = DispatchQueue::main();
  auto repetition = std::make_shared<Repetition>(Repetition{std::move(owner), std::move(interval), queue});
  queue->async([repetition, setup = std::move(setup)] {
    // `setup` replaces `interval` for the first step only; with neither, nothing is started.
    const ErasedCallback& first = setup ? setup : repetition->interval;
    if (!first) return;
    double delay = 0.0;
    {
      const std::shared_ptr<void> owner = repetition->owner();
      if (!owner) return;
      delay = first(owner.get());
    }
    if (delay > 0.0) scheduleRepeat(repetition, delay);
  });
}

void whenUserInactive(OwnerLock owner, double seconds, DispatchQueueRef queue, Block work) {
  if (!queue) queue = DispatchQueue::main();
  auto watch = std::make_shared<InactivityWatch>(
      InactivityWatch{std::move(owner), seconds, std::move(queue), std::move(work)});
  inactivityCheck(watch);
}

}  // namespace detail

void afterDelayOnQueue(double seconds, const DispatchQueueRef& queue, Block work) {
  (queue ? queue : DispatchQueue::main())->asyncAfter(seconds, std::move(work));
}

void afterDelayOnMainQueue(double seconds, Block work) {
  DispatchQueue::main()->asyncAfter(seconds, std::move(work));
}

void afterDelayOnGlobalQueue(double seconds, Block work) {
  DispatchQueue::global()->asyncAfter(seconds, std::move(work));
}

// Defined in UserIdleX11.cpp, apart from the X headers' macros.
std::optional<double> secondsSinceLastX11Input();

namespace {
// Never destroyed: checks on worker threads may run while the process exits.
std::mutex& idleSourceMutex() {
  static auto* m = new std::mutex;
  return *m;
}
// Call only with idleSourceMutex held, as the reference gives direct access to the shared
// function.
UserIdleSource& idleSource() {
  static auto* source = new UserIdleSource;
  return *source;
}
}  // namespace

std::optional<double> secondsSinceLastUserInput() {
  UserIdleSource source;
  {
    std::lock_guard lock(idleSourceMutex());
    // Copied under the lock and called outside it, so a slow source does not block others and may
    // itself call setUserIdleSource.
    source = idleSource();
  }
  return source ? source() : secondsSinceLastX11Input();
}

UserIdleSource setUserIdleSource(UserIdleSource source) {
  std::lock_guard lock(idleSourceMutex());
  // Moved out before the assignment overwrites it, so the caller can put it back later.
  UserIdleSource previous = std::move(idleSource());
  idleSource() = std::move(source);
  return previous;
}

}  // namespace vntksl
