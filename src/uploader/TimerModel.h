// A one-shot countdown in whole seconds on the main run loop: started with a
// number of seconds and a completion, it ticks once a second and runs the
// completion on the tick after the one that reached 0.
#pragma once

#include "platform/Published.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

namespace vp {

class RepeatingTimer;

class TimerModel : public QObject {
  Q_OBJECT
 public:
  explicit TimerModel(QObject* parent = nullptr);
  ~TimerModel() override;

  Published<qint64> timeRemaining{0};
  Published<bool> isRunning{false};
  // Whether a tick subscription is held (also while paused).
  Published<bool> timer{false};
  Published<bool> forceretrigger{false};
  Published<QDateTime> triggerdate;

  // An interval below 1 does nothing at all (the completion is dropped).
  void startTimer(qint64 interval, std::function<void()> completion);
  void pauseOrResumeTimer();
  void deleteTimer();
  bool hasStarted() const { return hasStarted_; }
  qint64 remainingTimeWhenPaused() const { return remainingTimeWhenPaused_; }

  void showdebugstuff() const;
  // "vp::TimerModel:" and one line per field.
  void printCurrentValues() const;

  // Seconds between ticks (1.0). Tests may shorten it.
  void setTickInterval(double seconds) { tickInterval_ = seconds; }

 signals:
  void willChange();

 private:
  void tick();
  void pauseTimer();
  void releaseTicker();

  std::unique_ptr<RepeatingTimer> ticker_;
  qint64 remainingTimeWhenPaused_ = 0;
  std::function<void()> onTimerComplete_;
  bool hasStarted_ = false;
  double tickInterval_ = 1.0;
};

}  // namespace vp
