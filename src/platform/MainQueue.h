// The main queue is the Qt event loop of the GUI thread. Every deferral in
// the application goes through here, so that tests can wait for conditions.
#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

namespace vp {

namespace MainQueue {

bool isMainThread();

// Runs `work` on the main thread at the next turn of the event loop.
// With a `context`, nothing runs if the context is destroyed first.
void async(std::function<void()> work, const QObject* context = nullptr);

// Runs `work` on the main thread after `seconds` (a real number).
void asyncAfter(double seconds, std::function<void()> work, const QObject* context = nullptr);

// Runs `work` on the main thread and waits for it; inline when called on the
// main thread, so it never deadlocks there.
void sync(const std::function<void()>& work);

// Number of deferred blocks not yet run (for tests that wait for quiet).
int pending();

}  // namespace MainQueue

// A timer on the main run loop that fires every `interval` seconds until it
// is invalidated or destroyed.
class RepeatingTimer : public QObject {
  Q_OBJECT
 public:
  RepeatingTimer(double intervalSeconds, std::function<void()> tick, QObject* parent = nullptr);
  ~RepeatingTimer() override;
  void invalidate();
  bool isValid() const;
  double interval() const { return interval_; }

 private:
  QTimer timer_;
  double interval_;
  std::function<void()> tick_;
};

}  // namespace vp
