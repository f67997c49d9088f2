// Window, gesture and lifecycle modifiers shared by many screens: left swipe,
// triple click, parent size, pages that scroll in small windows,
// active/inactive reports and the inactive cover,
// tap outside a text field, long-press popover, spinning, print-on-appear
// and a click recogniser with a closure.
#pragma once

#include "views/Binding.h"

#include <QColor>
#include <QMouseEvent>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QScrollArea>
#include <QSizeF>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

namespace vp {

// Keeps `frameSize` equal to the content's size.
class ParentFrameReader : public QObject {
  Q_OBJECT
 public:
  ParentFrameReader(QWidget* content, Binding<QSizeF> frameSize);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Binding<QSizeF> frameSize_;
  bool shown_ = false;
};

QWidget* parentFrameSize(QWidget* content, Binding<QSizeF> frameSize);

// A frameless scroll area holding `page`: the page fills the visible part
// and scrolls once the window is smaller than the page needs, so nothing
// on it is squeezed or cut off.
QScrollArea* scrollingPage(QWidget* page, QWidget* parent = nullptr);

// Whether `receiver` is `content` or lies inside it.
bool isWithin(const QObject* receiver, const QWidget* content);

// Counts left-button clicks into runs: a press soon enough after the last
// one, and near it, continues the run. Events seen twice (while a press
// propagates from child to parent) count once.
class ClickCounter {
 public:
  // Feeds a press; returns the click count of the run it belongs to, or 0
  // when the event was already counted.
  int press(const QMouseEvent* event);

 private:
  QElapsedTimer clock_;
  bool started_ = false;
  qint64 lastAt_ = 0;
  QPointF lastPos_;
  quint64 lastStamp_ = 0;
  QPointF lastStampPos_;
  int count_ = 0;
};

// Runs `action` when a left drag that starts inside `content` ends more than
// `threshold` points to the left of where it started.
class SwipeLeftModifier : public QObject {
  Q_OBJECT
 public:
  static constexpr double kMinimumDistance = 20.0;
  SwipeLeftModifier(QWidget* content, double threshold, std::function<void()> action);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> content_;
  double threshold_;
  std::function<void()> action_;
  bool tracking_ = false;
  QPointF start_;
  quint64 lastRelease_ = 0;
};

QWidget* onSwipeLeft(QWidget* content, double threshold, std::function<void()> action);

// Runs `action` for every left-button triple click anywhere in the
// application while `content` lives. Events pass on unchanged.
class TripleClickMonitor : public QObject {
  Q_OBJECT
 public:
  TripleClickMonitor(QWidget* content, std::function<void()> action);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void()> action_;
  ClickCounter counter_;
};

// A click recogniser: runs `action` once each time `content` is clicked
// `numberOfTaps` times in a row.
class ClickGestureRecognizer : public QObject {
  Q_OBJECT
 public:
  ClickGestureRecognizer(QWidget* content, int numberOfTaps, std::function<void()> action);
  int numberOfTaps() const { return taps_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> content_;
  int taps_;
  std::function<void()> action_;
  ClickCounter counter_;
};

// Calls `onActive` / `onInactive` when the application becomes active or
// inactive, while `content` is shown.
class AppActiveStatusModifier : public QObject {
  Q_OBJECT
 public:
  AppActiveStatusModifier(QWidget* content, std::function<void()> onActive, std::function<void()> onInactive);
  // What the application's state change does (also used by tests).
  void applicationStateChanged(Qt::ApplicationState state);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void()> onActive_;
  std::function<void()> onInactive_;
  QMetaObject::Connection subscription_;
};

// Covers `content` with black while the application is not active.
class ObscureWhenInactive : public QObject {
  Q_OBJECT
 public:
  explicit ObscureWhenInactive(QWidget* content);
  bool showCover() const { return showCover_; }
  QWidget* cover() const { return cover_; }
  AppActiveStatusModifier* activeStatus() const { return status_; }
  // A change of the scene's phase (the application state).
  void scenePhaseChanged(Qt::ApplicationState phase);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void setShowCover(bool show);
  QPointer<QWidget> content_;
  QWidget* cover_ = nullptr;
  AppActiveStatusModifier* status_ = nullptr;
  bool showCover_ = false;
};

QWidget* obscureWhenInactive(QWidget* content);

// A click on `container` outside its children's own hit areas takes the
// keyboard focus away (calls `clearFocus` when given, else clears the
// focused widget inside the container).
class DismissOnTapOutsideModifier : public QObject {
  Q_OBJECT
 public:
  DismissOnTapOutsideModifier(QWidget* container, std::function<void()> clearFocus);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> container_;
  std::function<void()> clearFocus_;
};

QWidget* dismissOnTapOutside(QWidget* container, std::function<void()> clearFocus = {});

// Recognises a long press on `content` (or anything inside it): a left press
// held for 1.0 s without moving more than 10 points runs `onRecognized`.
// Works beside the content's own clicks: events pass on unchanged, so a
// button still clicks when it is released.
class LongPressRecognizer : public QObject {
  Q_OBJECT
 public:
  static constexpr double kMinimumDuration = 1.0;
  static constexpr double kMaximumDistance = 10.0;
  LongPressRecognizer(QWidget* content, std::function<void()> onRecognized);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> content_;
  std::function<void()> onRecognized_;
  QTimer timer_;
  QPointF start_;
};

// Runs `action` on each long press of `content`, together with its clicks.
QWidget* onLongPress(QWidget* content, std::function<void()> action);

// A long press (see LongPressRecognizer) opens a popover with
// `popoverContent` next to `content`; `isPresented` follows it.
class LongPressPopoverModifier : public QObject {
  Q_OBJECT
 public:
  static constexpr double kMinimumDuration = LongPressRecognizer::kMinimumDuration;
  static constexpr double kMaximumDistance = LongPressRecognizer::kMaximumDistance;
  LongPressPopoverModifier(QWidget* content, Binding<bool> isPresented, QWidget* popoverContent);
  QWidget* popover() const { return popover_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void present(bool show);
  QPointer<QWidget> content_;
  Binding<bool> isPresented_;
  QWidget* popover_ = nullptr;
};

QWidget* longPressPopover(QWidget* content, Binding<bool> isPresented, QWidget* popoverContent);

// Spins a view: while `dospin` holds, `rotation` becomes 360 when the view
// is shown (or when `dospin` turns true while it is shown) and the drawn
// angle turns once a second; a myCustomNotification
// carrying "rotationdegrees" (a number) sets the rotation. The owner draws
// its content turned by angle() and repaints on angleChanged().
class RotatingModifier : public QObject {
  Q_OBJECT
 public:
  RotatingModifier(QWidget* content, Binding<double> rotation, Binding<bool> dospin);
  ~RotatingModifier() override;
  double angle() const;
  bool spinning() const { return animation_.state() == QAbstractAnimation::Running; }

 signals:
  void angleChanged(double degrees);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> content_;
  Binding<double> rotation_;
  Binding<bool> dospin_;
  QVariantAnimation animation_;
  quint64 token_ = 0;
};

// Prints the modified view's type when it is shown.
class PrintOnAppear : public QObject {
  Q_OBJECT
 public:
  PrintOnAppear(QWidget* content, const QString& viewtype);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QString viewtype_;
};

}  // namespace vp
