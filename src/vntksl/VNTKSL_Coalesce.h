// Run-once-per-key coalescing of bursts of calls. A call keeps its key busy
// for `seconds`; a burst is a run of calls, each arriving while the key is
// still busy. The work runs at the start of a burst, at its end (the work of
// the call whose expiry ends the burst, `seconds` after that call), or both.
// Keys are shared by the whole process; different keys never coalesce.
#pragma once

#include "vntksl/DispatchQueue.h"

#include <QString>

namespace vntksl {

// Bit values of `when`.
enum CoalesceWhen : qint64 {
  CoalesceAtStart = 1,
  CoalesceAtEnd = 2,
  CoalesceAtStartAndEnd = 3,
};

// The general form; `queue` null means the main queue.
void runOnceForKey(const QString& key, const DispatchQueueRef& queue, double seconds, qint64 when, Block work);

// At the start of a burst (the first call's work runs at once).
void runOnceForKeyCollectingFor(const QString& key, const DispatchQueueRef& queue, double seconds, Block work);
// At the end of a burst.
void runOnceForKeyAfterWaiting(const QString& key, const DispatchQueueRef& queue, double seconds, Block work);
// Both.
void runOnceForKeyBeforeAndAfter(const QString& key, const DispatchQueueRef& queue, double seconds, Block work);

}  // namespace vntksl
