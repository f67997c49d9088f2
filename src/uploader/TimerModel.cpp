/*
 * Runs a countdown by letting a repeating ticker lower timeRemaining until a tick finds it below
 * 1, which runs the stored completion and clears the state. Pausing stops the ticker and saves the
 * seconds left; resuming goes through startTimer again with that number, so a resumed countdown
 * gets a new ticker and due date. The published fields share one willChange signal.
 */
#include "TimerModel.h"

#include "platform/MainQueue.h"
#include "platform/Print.h"

namespace vp {

TimerModel::TimerModel(QObject* parent) : QObject(parent) {
  // Set before the hooks below are installed, so construction emits no willChange.
  triggerdate.set(QDateTime::currentDateTime());
  auto notify = [this] { emit willChange(); };
  timeRemaining.setWillChange(notify);
  isRunning.setWillChange(notify);
  timer.setWillChange(notify);
  forceretrigger.setWillChange(notify);
  triggerdate.setWillChange(notify);
}

TimerModel::~TimerModel() = default;

void TimerModel::startTimer(qint64 interval, std::function<void()> completion) {
  if (interval < 1) return;
  const QDateTime due = QDateTime::currentDateTime().addSecs(interval);
  QPointer<TimerModel> self(this);
  // The due date is published about a millisecond later, from the main queue; the QPointer covers
  // a model destroyed in between.
  MainQueue::asyncAfter(0.001, [self, due] {
    if (self) self->triggerdate = due;
  }, this);
  timeRemaining = interval;
  isRunning = true;
  hasStarted_ = true;
  onTimerComplete_ = std::move(completion);
  releaseTicker();
  ticker_ = std::make_unique<RepeatingTimer>(tickInterval_, [self] {
    if (self) self->tick();
  });
  timer = true;
  // Only the flip matters, not the value: it gives observers a change on each start, even with the
  // same interval.
  forceretrigger = !forceretrigger();
}

// Started with 3, the ticks leave 2, 1 and 0, and the fourth completes.
void TimerModel::tick() {
  if (timeRemaining() < 1) {
    // The completion may start a new countdown; the delete that follows
    // removes it, as it always has.
    auto completion = onTimerComplete_;
    // Called through a copy, because the completion may call startTimer or deleteTimer, which
    // replace onTimerComplete_ while it runs.
    if (completion) completion();
    deleteTimer();
    return;
  }
  timeRemaining = timeRemaining() - 1;
}

void TimerModel::pauseOrResumeTimer() {
  if (isRunning()) {
    pauseTimer();
    return;
  }
  // Copied first, since startTimer overwrites onTimerComplete_ with the wrapper made here.
  auto completion = onTimerComplete_;
  if (remainingTimeWhenPaused_ < 1) {
    // Paused with no time left: the countdown is over, so it completes now
    // instead of standing marked as running for ever.
    if (completion) completion();
    deleteTimer();
    return;
  }
  isRunning = true;
  startTimer(remainingTimeWhenPaused_, [completion] {
    if (completion) completion();
  });
}

// The stopped ticker stays owned and `timer` stays true; the next startTimer or deleteTimer
// releases it.
void TimerModel::pauseTimer() {
  if (ticker_) ticker_->invalidate();
  remainingTimeWhenPaused_ = timeRemaining();
  isRunning = false;
}

void TimerModel::deleteTimer() {
  releaseTicker();
  timeRemaining = 0;
  isRunning = false;
  hasStarted_ = false;
  timer = false;
  onTimerComplete_ = nullptr;
}

void TimerModel::releaseTicker() {
  // The ticker may be the caller (a completing tick): stop it now, free it
  // after the tick has returned.
  if (!ticker_) return;
  ticker_->invalidate();
  ticker_.release()->deleteLater();
}

void TimerModel::showdebugstuff() const {
  vp::print(QStringLiteral("Inside TimerModel->showdebugstuff() ....... TimerModel(timeRemaining: %1, isRunning: %2)")
                .arg(timeRemaining())
                .arg(isRunning() ? "true" : "false"));
  printCurrentValues();
}

void TimerModel::printCurrentValues() const {
  auto b = [](bool v) { return QString(v ? "true" : "false"); };
  QStringList lines{QStringLiteral("TimerModel:")};
  lines << QStringLiteral("timeRemaining: %1").arg(timeRemaining());
  lines << QStringLiteral("isRunning: ") + b(isRunning());
  lines << QStringLiteral("timer: ") + (timer() ? QStringLiteral("Optional(AnyCancellable)") : QStringLiteral("nil"));
  lines << QStringLiteral("forceretrigger: ") + b(forceretrigger());
  lines << QStringLiteral("triggerdate: ") + triggerdate().toString(Qt::ISODate);
  lines << QStringLiteral("remainingTimeWhenPaused: %1").arg(remainingTimeWhenPaused_);
  lines << QStringLiteral("onTimerComplete: ") + (onTimerComplete_ ? QStringLiteral("Optional((Function))") : QStringLiteral("nil"));
  lines << QStringLiteral("hasStarted: ") + b(hasStarted_);
  vp::print(lines.join('\n'));
}

}  // namespace vp
