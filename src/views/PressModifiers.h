// Small behaviours applied to existing widgets: button auto-repeat, a
// press-and-hold action, a digits-only text filter and a marching-ants border.
#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QLineEdit;
class QMenu;
class QMouseEvent;
class QVariantAnimation;

namespace vp {

// Switches on the button's own repeat: holding it down repeats its click at
// the platform's standard delay and rate. The two actions are kept but never
// called by the modifier itself.
class WhichRepeatModifier {
 public:
  explicit WhichRepeatModifier(std::function<void()> action, std::function<void()> action2 = [] {})
      : action_(std::move(action)), action2_(std::move(action2)) {}
  void apply(QAbstractButton* button) const;

 private:
  std::function<void()> action_;
  std::function<void()> action2_;
};

// While the left mouse button is held on the widget, `action1` runs every
// 0.05 s, until release, for at most 2.0 s, or until the pointer has moved
// more than 50 points from where it was pressed. A tap (a release within
// the platform's press-and-hold interval, the pointer kept within its drag
// distance) stops the repetition and runs `action2` once; a longer press
// is no tap.
class LongPressButtonModifier : public QObject {
  Q_OBJECT
 public:
  static constexpr int kRepeatIntervalMs = 50;
  static constexpr int kPressLimitMs = 2000;
  static constexpr double kMaximumDistance = 50.0;

  LongPressButtonModifier(std::function<void()> action1, std::function<void()> action2, QWidget* target);
  bool isPressing() const { return isPressing_; }
  bool isRepeating() const { return repeat_.isActive(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void startContinuousAction();
  void stopContinuousAction();
  void pressLimitReached();
  void pressEnded();

  std::function<void()> action1_;
  std::function<void()> action2_;
  QTimer repeat_;
  QTimer limit_;
  bool isPressing_ = false;
  bool pressed_ = false;
  bool holding_ = false;     // the long press still runs: pressed, not moved away
  bool mayBeTap_ = false;    // pressed and not moved beyond the drag distance
  QPointF pressedAt_;        // global position of the press
  QElapsedTimer pressClock_;
};

// Keeps only the Unicode decimal digits of a line edit's text, on every
// change, in order.
class NumericTextFieldModifier : public QObject {
  Q_OBJECT
 public:
  explicit NumericTextFieldModifier(QLineEdit* field);
  static QString digitsOnly(const QString& text);

 private:
  QPointer<QLineEdit> field_;
};

// Clips the target to rounded corners of `cornerradius` and draws over it a
// dashed rounded border (radius 16, width 4, dashes of 10 points) in
// `strokecolor`, whose dashes run round the edge without end, starting 0.1 s
// after the target is first shown.
class MarchingAntsViewModifier : public QWidget {
  Q_OBJECT
 public:
  MarchingAntsViewModifier(const QColor& strokecolor, double cornerradius, QWidget* target);
  double phase() const { return phase_; }
  QColor strokecolor() const { return strokecolor_; }
  double cornerradius() const { return cornerradius_; }
  bool isMarching() const { return animation_ != nullptr; }
  // Starts the dashes 0.1 s from now (done by itself when the target is
  // shown; for targets drawn through another view, which are never shown).
  void startMarching();

 signals:
  void phaseChanged(double phase);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void follow();

  QPointer<QWidget> target_;
  QColor strokecolor_;
  double cornerradius_;
  double phase_ = 0;
  bool started_ = false;
  QVariantAnimation* animation_ = nullptr;
};

// A control-click: a left click with the Control key held (Qt::MetaModifier
// on macOS, where Qt gives Command the control modifier).
bool isControlClick(const QMouseEvent* event);

// Runs `action` on every control-click on `target` (the click goes on to
// the widget as usual).
void onControlClick(QWidget* target, std::function<void()> action);

// A control-click on `target` opens the context menu a right click opens
// there, as on the Mac; the click itself goes no further.
void contextMenuOnControlClick(QWidget* target);

// Gives `target` a context menu that `fill` makes afresh at each request,
// given the point asked for (in `target`'s coordinates; a scroll area's are
// those of its viewport). The menu belongs to `owner`, not to `target`, and
// opens without blocking, so `target` and what it shows may be rebuilt or
// deleted (a list refreshing its rows) while the menu is open: its actions
// carry what they act on. A menu left empty is not shown; a menu is deleted
// once it closes.
void attachContextMenu(QWidget* target, QWidget* owner, std::function<void(QMenu*, const QPoint&)> fill);

}  // namespace vp
