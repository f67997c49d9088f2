// Repeating work whose period a callback decides, a reaction to user
// inactivity, and delayed work.
//
// The repeating forms belong to an owner and stop by themselves once the
// owner is gone. An owner is either a std::shared_ptr (held weakly and taken
// strongly for the length of one step, so any queue will do) or a pointer
// to a QObject (watched through QPointer; such an owner must live on the
// thread of the queue the work runs on, normally the main queue).
// An absent queue means the main queue.
#pragma once

#include "vntksl/DispatchQueue.h"

#include <QObject>
#include <QPointer>

#include <concepts>
#include <functional>
#include <memory>
#include <optional>

namespace vntksl {

namespace detail {
// Answers the owner while it exists, else nothing.
using OwnerLock = std::function<std::shared_ptr<void>()>;
using ErasedCallback = std::function<double(void*)>;

void performAtInterval(OwnerLock owner, ErasedCallback interval, DispatchQueueRef queue, ErasedCallback setup);
void whenUserInactive(OwnerLock owner, double seconds, DispatchQueueRef queue, Block work);
}  // namespace detail

template <class P>
struct OwnerTraits;

template <class T>
struct OwnerTraits<std::shared_ptr<T>> {
  using Object = T;
  static detail::OwnerLock lock(const std::shared_ptr<T>& owner) {
    return [weak = std::weak_ptr<T>(owner)]() -> std::shared_ptr<void> { return weak.lock(); };
  }
};

template <class T>
  requires std::derived_from<T, QObject>
struct OwnerTraits<T*> {
  using Object = T;
  static detail::OwnerLock lock(T* owner) {
    return [guard = QPointer<T>(owner)]() -> std::shared_ptr<void> {
      T* object = guard.data();
      return object ? std::shared_ptr<void>(object, [](void*) {}) : nullptr;
    };
  }
};

template <class P>
using OwnerObject = typename OwnerTraits<std::decay_t<P>>::Object;

// A callback of repeating work: takes the owner, answers seconds.
template <class P>
using IntervalCallback = std::function<double(OwnerObject<P>&)>;

namespace detail {
template <class P>
ErasedCallback erase(IntervalCallback<P> callback) {
  if (!callback) return nullptr;
  return [callback = std::move(callback)](void* owner) { return callback(*static_cast<OwnerObject<P>*>(owner)); };
}
}  // namespace detail

// Repeating work. A start step, queued on `queue`, calls `setup` (or, without
// one, `interval`) with the owner; a result above 0.0 schedules the repeat
// step that many seconds later. Each repeat step calls `interval` with the
// owner and schedules itself again after the seconds it returns; 0.0 or less
// ends the repetition, and so does the owner's end.
template <class P>
void performAtInterval(const P& owner, IntervalCallback<P> interval, DispatchQueueRef queue = nullptr,
                       IntervalCallback<P> setup = nullptr) {
  detail::performAtInterval(OwnerTraits<std::decay_t<P>>::lock(owner), detail::erase<P>(std::move(interval)),
                            std::move(queue), detail::erase<P>(std::move(setup)));
}

template <class P>
void performAtIntervalOnMainQueue(const P& owner, IntervalCallback<P> interval) {
  performAtInterval(owner, std::move(interval), DispatchQueue::main());
}

// The first period is `seconds`; 0.0 or less never starts the repetition.
template <class P>
void performAtIntervalOnMainQueueAfterWaiting(const P& owner, IntervalCallback<P> interval, double seconds) {
  performAtInterval(owner, std::move(interval), DispatchQueue::main(),
                    IntervalCallback<P>([seconds](OwnerObject<P>&) { return seconds; }));
}

template <class P>
void performAtIntervalOnGlobalQueue(const P& owner, IntervalCallback<P> interval) {
  performAtInterval(owner, std::move(interval), DispatchQueue::global());
}

template <class P>
void performAtIntervalOnGlobalQueueAfterWaiting(const P& owner, IntervalCallback<P> interval, double seconds) {
  performAtInterval(owner, std::move(interval), DispatchQueue::global(),
                    IntervalCallback<P>([seconds](OwnerObject<P>&) { return seconds; }));
}

// Runs `work` once per stretch of at least `seconds` without user input.
// The first check runs at once on the caller's thread (so `work` may run
// there, before this returns); later checks run on `queue`. Where the idle
// time cannot be read, the user counts as active and `work` never runs.
template <class P>
void whenUserInactiveOnQueue(const P& owner, double seconds, DispatchQueueRef queue, Block work) {
  detail::whenUserInactive(OwnerTraits<std::decay_t<P>>::lock(owner), seconds, std::move(queue), std::move(work));
}

template <class P>
void whenUserInactiveOnMainQueue(const P& owner, double seconds, Block work) {
  whenUserInactiveOnQueue(owner, seconds, DispatchQueue::main(), std::move(work));
}

template <class P>
void whenUserInactiveOnGlobalQueue(const P& owner, double seconds, Block work) {
  whenUserInactiveOnQueue(owner, seconds, DispatchQueue::global(), std::move(work));
}

// Runs `work` once, `seconds` from now (whole nanoseconds, truncated), on
// `queue` (null: the main queue).
void afterDelayOnQueue(double seconds, const DispatchQueueRef& queue, Block work);
void afterDelayOnMainQueue(double seconds, Block work);
void afterDelayOnGlobalQueue(double seconds, Block work);

// Seconds since the last keyboard or pointer input of the user on this
// display; nothing where that cannot be known (no X display, no screensaver
// extension).
std::optional<double> secondsSinceLastUserInput();

// Replaces the source of secondsSinceLastUserInput() (null restores the X
// source); for tests and for other platforms. Returns the previous one.
using UserIdleSource = std::function<std::optional<double>()>;
UserIdleSource setUserIdleSource(UserIdleSource source);

}  // namespace vntksl
