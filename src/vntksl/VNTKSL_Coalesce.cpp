/*
 * Counts, per key, the calls whose time is still running. The counts live in one table that is
 * touched only on a private serial queue, so no lock is needed, while the work itself is sent to
 * the caller's queue.
 */
#include "vntksl/VNTKSL_Coalesce.h"

#include <QHash>

namespace vntksl {

namespace {
struct Coalescing {
  // Made without the identity mark; the table is touched only on it.
  DispatchQueueRef queue = DispatchQueue::makeSerial(QStringLiteral("com.glenhavorite.coalescing"), false);
  QHash<QString, qint64> waiting;  // key -> calls whose time has not run out
};

Coalescing& coalescing() {
  // Never deleted, so blocks still queued can use the reference they captured.
  static auto* state = new Coalescing;
  return *state;
}
}  // namespace

void runOnceForKey(const QString& key, const DispatchQueueRef& queue, double seconds, qint64 when, Block work) {
  Coalescing& c = coalescing();
  const DispatchQueueRef target = queue ? queue : DispatchQueue::main();
  c.queue->async([&c, key, target, seconds, when, work] {
    const auto found = c.waiting.constFind(key);
    const qint64 count = found == c.waiting.cend() ? 0 : *found;
    if ((when & CoalesceAtStart) && count == 0) target->async(work);
    c.waiting.insert(key, count + 1);
    c.queue->asyncAfter(seconds, [&c, key, target, when, work] {
      const qint64 left = c.waiting.value(key);
      // With seconds 1 and calls at 0 and 0.5, the expiry at 1 finds 2 and leaves 1; the one at
      // 1.5 finds 1, frees the key and may run the second call's work.
      if (left != 1) {
        c.waiting.insert(key, left - 1);
        return;
      }
      c.waiting.remove(key);
      if (when & CoalesceAtEnd) target->async(work);
    });
  });
}

void runOnceForKeyCollectingFor(const QString& key, const DispatchQueueRef& queue, double seconds, Block work) {
  runOnceForKey(key, queue, seconds, CoalesceAtStart, std::move(work));
}

void runOnceForKeyAfterWaiting(const QString& key, const DispatchQueueRef& queue, double seconds, Block work) {
  runOnceForKey(key, queue, seconds, CoalesceAtEnd, std::move(work));
}

void runOnceForKeyBeforeAndAfter(const QString& key, const DispatchQueueRef& queue, double seconds, Block work) {
  runOnceForKey(key, queue, seconds, CoalesceAtStartAndEnd, std::move(work));
}

}  // namespace vntksl
