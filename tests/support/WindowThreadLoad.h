// What the window's thread does while nothing changes: the share of a core
// it uses, and a settling of what the window shows before that is measured.
#pragma once

#include "TestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <ctime>

namespace vptest {

// What the window's thread may use of a core while nothing changes, and for
// how long that is watched.
inline constexpr double kIdleLoad = 0.05;
inline constexpr int kIdleWatchMs = 3000;

// The CPU time the calling thread has used, in seconds.
inline double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The share of a core that this thread, the window's, uses while its event
// loop runs for `ms`: from the thread's own CPU clock, which does not run
// while the thread waits, however busy the machine is.
inline double windowThreadLoad(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  QElapsedTimer wall;
  wall.start();
  const double before = threadCpuSeconds();
  loop.exec();
  return (threadCpuSeconds() - before) / (double(wall.nsecsElapsed()) / 1e9);
}

// Counts the paints of a widget and of what it holds, while it lives.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* widget) : widget_(widget) { qApp->installEventFilter(this); }
  ~PaintCounter() override { qApp->removeEventFilter(this); }
  int paints() const { return paints_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && widget_ && watched->isWidgetType() &&
        (watched == widget_ || widget_->isAncestorOf(static_cast<QWidget*>(watched))))
      ++paints_;
    return false;
  }

 private:
  QPointer<QWidget> widget_;
  int paints_ = 0;
};

// Lets what the window shows settle: laid out, then painted once more, and
// then until a quarter of a second passes with the window's thread within
// `bound` (asleep, for a screen that does not animate),
// so that what it did on coming up (work it put off to its next turns, which
// a loaded machine spreads out) is done. A thread that never sleeps is given
// up on after a few seconds, and the measure that follows says so.
inline bool settle(QWidget* shown, double bound = kIdleLoad) {
  for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  PaintCounter counter(shown);
  shown->update();
  if (!waitUntil([&] { return counter.paints() > 0; })) return false;
  for (int i = 0; i < 20 && windowThreadLoad(250) > bound; ++i) {
  }
  return true;
}

}  // namespace vptest
