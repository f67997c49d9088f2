#include "vntksl/VNTKSL_Dispatch.h"

#include <cmath>
#include <limits>

namespace vntksl {

DispatchQueueRef dispatchQueueSerialWithDebugLabel(const QString& label) { return DispatchQueue::makeSerial(label); }

DispatchQueueRef dispatchQueueConcurrentWithDebugLabel(const QString& label) {
  return DispatchQueue::makeConcurrent(label);
}

DispatchQueueRef dispatchQueueSerial() { return DispatchQueue::makeSerial(QString()); }

DispatchQueueRef dispatchQueueGlobalWithQOS(QualityOfService qos) { return DispatchQueue::global(qos); }

DispatchQueueRef dispatchQueueUserInitiated() { return DispatchQueue::global(QualityOfService::UserInitiated); }

DispatchQueueRef dispatchQueueGlobal() { return DispatchQueue::global(QualityOfService::Default); }

namespace {
const DispatchQueueRef& oneAtATimeLane() {
  static const auto* lane =
      new DispatchQueueRef(dispatchQueueConcurrentWithDebugLabel(QStringLiteral("performOneAtATimeSync:block:")));
  return *lane;
}

bool runsOn(const DispatchQueueRef& queue) { return !queue || DispatchQueue::currentMark() == queue.get(); }
}  // namespace

void performOneAtATimeSync(bool wait, Block block) {
  if (wait)
    oneAtATimeLane()->syncBarrier(block);
  else
    oneAtATimeLane()->asyncBarrier(std::move(block));
}

void performOneAtATimeSync(Block block) { performOneAtATimeSync(true, std::move(block)); }

void performOneAtATimeAsync(Block block) { performOneAtATimeSync(false, std::move(block)); }

void performSyncOnQueue(const DispatchQueueRef& queue, const Block& block) {
  if (!block) return;
  if (runsOn(queue))
    block();
  else
    queue->sync(block);
}

void performInlineOnQueue(const DispatchQueueRef& queue, Block block) {
  if (!block) return;
  if (runsOn(queue))
    block();
  else
    queue->async(std::move(block));
}

void performInlineOnMainQueue(Block block) { performInlineOnQueue(DispatchQueue::main(), std::move(block)); }

void performSyncOnMainQueue(const Block& block) { performSyncOnQueue(DispatchQueue::main(), block); }

void performAsyncOnMainQueue(Block block) { DispatchQueue::main()->async(std::move(block)); }

bool isMainQueue() { return DispatchQueue::currentMark() == DispatchQueue::main().get(); }

void performAsyncGlobalQOS(QualityOfService qos, Block block) { DispatchQueue::global(qos)->async(std::move(block)); }

void performAsyncGlobalUserInitiated(Block block) {
  performAsyncGlobalQOS(QualityOfService::UserInitiated, std::move(block));
}

void performAsyncGlobal(Block block) { performAsyncGlobalQOS(QualityOfService::Default, std::move(block)); }

double timeIntervalFromMinutes(double minutes) { return minutes * 60.0; }
double timeIntervalFromHours(double hours) { return hours * 3600.0; }
double timeIntervalFromDays(double days) { return days * 86400.0; }
double timeIntervalFromWeeks(double weeks) { return weeks * 86400.0 * 7.0; }

namespace {
// Truncation toward zero; values beyond the 64-bit range (and NaN) saturate
// instead of being undefined.
qint64 truncated(double value) {
  if (std::isnan(value)) return 0;
  constexpr double limit = 9.2233720368547748e18;  // 2^63
  if (value >= limit) return std::numeric_limits<qint64>::max();
  if (value <= -limit) return std::numeric_limits<qint64>::min();
  return static_cast<qint64>(value);
}
}  // namespace

qint64 minutesFromTimeInterval(double interval) { return truncated(interval / 60.0); }
qint64 hoursFromTimeInterval(double interval) { return truncated(interval / 3600.0); }
qint64 daysFromTimeInterval(double interval) { return truncated(interval / 86400.0); }
qint64 weeksFromTimeInterval(double interval) { return truncated(interval / 604800.0); }

}  // namespace vntksl
