/*
 * Hands work to the GUI thread's event loop and runs a repeating timer there. Immediate and
 * delayed calls meet in one helper, which counts the block, wraps it with a check on its context
 * and queues it to an object living on the main thread. Blocking calls use the same object but
 * bypass the count. The timer stands apart, driven by its own QTimer.
 */
#include "platform/MainQueue.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <cmath>

namespace vp {
namespace {
std::atomic<int> g_pending{0};

QObject* mainContext() {
  // Lives on the main thread: a functor posted with it as context runs there.
  static QObject* ctx = [] {
    auto* o = new QObject;
    if (auto* app = QCoreApplication::instance()) o->moveToThread(app->thread());
    return o;
  }();
  return ctx;
}

void post(std::function<void()> work, const QObject* context, int delayMs) {
  ++g_pending;
  const bool guarded = context != nullptr;
  QPointer<const QObject> guard(context);
  auto run = [work = std::move(work), guarded, guard] {
    // Counted off before the guard is checked, so a block dropped because its context died does
    // not stay pending.
    --g_pending;
    // A null guard alone is ambiguous: it also means no context was given, hence the separate
    // flag.
    if (guarded && !guard) return;
    work();
  };
  if (delayMs <= 0) {
    QMetaObject::invokeMethod(mainContext(), std::move(run), Qt::QueuedConnection);
  } else {
    // A single-shot timer must be started on the main thread.
    QMetaObject::invokeMethod(
        mainContext(),
        [run = std::move(run), delayMs]() mutable { QTimer::singleShot(delayMs, mainContext(), std::move(run)); },
        Qt::QueuedConnection);
  }
}
}  // namespace

bool MainQueue::isMainThread() {
  auto* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

void MainQueue::async(std::function<void()> work, const QObject* context) { post(std::move(work), context, 0); }

void MainQueue::asyncAfter(double seconds, std::function<void()> work, const QObject* context) {
  // Negative delays become 0, and the rest round to whole milliseconds: 0.25 gives 250, while
  // 0.0004 gives 0 and is queued without a timer.
  post(std::move(work), context, static_cast<int>(std::llround(std::max(0.0, seconds) * 1000.0)));
}

void MainQueue::sync(const std::function<void()>& work) {
  if (isMainThread() || !QCoreApplication::instance()) {
    work();
    return;
  }
  // Capturing by reference holds because this call blocks until the functor has run.
  QMetaObject::invokeMethod(mainContext(), [&work] { work(); }, Qt::BlockingQueuedConnection);
}

int MainQueue::pending() { return g_pending.load(); }

RepeatingTimer::RepeatingTimer(double intervalSeconds, std::function<void()> tick, QObject* parent)
    : QObject(parent), interval_(intervalSeconds), tick_(std::move(tick)) {
  timer_.setTimerType(Qt::PreciseTimer);
  // At least 1 ms: an interval of 0 would make QTimer fire on every turn of the loop. interval()
  // still returns the value as given.
  timer_.setInterval(static_cast<int>(std::llround(std::max(0.001, intervalSeconds) * 1000.0)));
  connect(&timer_, &QTimer::timeout, this, [this] {
    // Copy first: the tick may invalidate (and so clear) the timer.
    if (auto tick = tick_) tick();
  });
  timer_.start();
}

RepeatingTimer::~RepeatingTimer() { invalidate(); }

void RepeatingTimer::invalidate() {
  timer_.stop();
  tick_ = nullptr;
}

bool RepeatingTimer::isValid() const { return timer_.isActive(); }

}  // namespace vp
