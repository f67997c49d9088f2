// Queue helpers that every part of the library uses: factories for marked
// queues, "am I on this queue?" tests, synchronous / asynchronous / inline
// execution, the process-wide one-at-a-time lane, and the conversions
// between time intervals (seconds) and whole minutes, hours, days, weeks.
#pragma once

#include "vntksl/DispatchQueue.h"

#include <QString>

namespace vntksl {

// Queue factories. Every queue they make carries the library's identity mark.
DispatchQueueRef dispatchQueueSerialWithDebugLabel(const QString& label);
DispatchQueueRef dispatchQueueConcurrentWithDebugLabel(const QString& label);
DispatchQueueRef dispatchQueueSerial();  // no label
// The process-wide global queues (not marked).
DispatchQueueRef dispatchQueueGlobalWithQOS(QualityOfService qos);
DispatchQueueRef dispatchQueueUserInitiated();
DispatchQueueRef dispatchQueueGlobal();  // default quality of service

// The one-at-a-time lane: every block is a barrier on one process-wide
// concurrent queue labelled "performOneAtATimeSync:block:", so at most one
// runs at a time, in submission order. With `wait`, returns after the block
// has run; without, returns at once.
void performOneAtATimeSync(bool wait, Block block);
void performOneAtATimeSync(Block block);
void performOneAtATimeAsync(Block block);

// Runs `block` now when `queue` is null or the caller already runs on it (by
// the identity mark); otherwise runs it synchronously on `queue`.
void performSyncOnQueue(const DispatchQueueRef& queue, const Block& block);
// The same test; otherwise queues it asynchronously on `queue`.
void performInlineOnQueue(const DispatchQueueRef& queue, Block block);
// Runs `block` now on the main queue, else queues it there asynchronously.
void performInlineOnMainQueue(Block block);
// Runs `block` now on the main queue, else runs it there synchronously.
void performSyncOnMainQueue(const Block& block);
// Always queues `block` asynchronously on the main queue.
void performAsyncOnMainQueue(Block block);
// Whether the caller runs on the main queue.
bool isMainQueue();

void performAsyncGlobalQOS(QualityOfService qos, Block block);
void performAsyncGlobalUserInitiated(Block block);
void performAsyncGlobal(Block block);

// Time intervals are seconds. The "from interval" forms truncate toward zero.
double timeIntervalFromMinutes(double minutes);
double timeIntervalFromHours(double hours);
double timeIntervalFromDays(double days);
double timeIntervalFromWeeks(double weeks);
qint64 minutesFromTimeInterval(double interval);
qint64 hoursFromTimeInterval(double interval);
qint64 daysFromTimeInterval(double interval);
qint64 weeksFromTimeInterval(double interval);

}  // namespace vntksl
