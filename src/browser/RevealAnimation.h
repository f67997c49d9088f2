// Shows and hides a widget in a layout by animating its height: hiding
// shrinks it to nothing and then hides it, showing makes it visible and grows
// it to its natural height, so its neighbours slide with it. A change of mind
// while running turns the animation around from where it is.
#pragma once

#include <QEasingCurve>
#include <QObject>
#include <QPointer>
#include <QPropertyAnimation>
#include <QWidget>

namespace vp {

class RevealAnimation : public QObject {
  Q_OBJECT
 public:
  explicit RevealAnimation(QWidget* target, int durationMs = 1000,
                           QEasingCurve curve = QEasingCurve::InOutQuad);

  // The state asked for last (the widget may still be on its way there).
  bool shown() const { return shown_; }
  void setShown(bool shown);
  bool running() const { return animation_->state() == QAbstractAnimation::Running; }

 signals:
  // The widget reached the state asked for.
  void finished(bool shown);

 private:
  void done();

  QPointer<QWidget> target_;
  QPropertyAnimation* animation_;
  bool shown_;
  // The widget's own height limits, kept while it moves.
  bool moving_ = false;
  int savedMinimum_ = 0;
  int savedMaximum_ = QWIDGETSIZE_MAX;
};

}  // namespace vp
