// Gesture recognisers for a web view. The engine draws the page in a child
// widget (the view's focus proxy) that appears only once the page is shown,
// so a recogniser watches the view and attaches itself to that child when it
// comes. Recognisers only watch: every event still reaches the page.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QPointer>

#include <functional>

#include <QWidget>

namespace vp {

class WebViewGestureRecognizer : public QObject {
  Q_OBJECT
 public:
  // The action runs only while `target` lives (a recogniser holds its target
  // weakly). The recogniser is a child of `view`.
  WebViewGestureRecognizer(QWidget* view, QObject* target, std::function<void()> action);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  virtual bool handle(QEvent* event) = 0;  // true when the action should run
  QWidget* view() const { return view_; }

 private:
  void attachToProxy();

  QPointer<QWidget> view_;
  QPointer<QWidget> proxy_;
  QPointer<QObject> target_;
  std::function<void()> action_;
};

// Recognises a number of clicks of the left button in quick succession, each
// within the platform's double-click time and close to the first; runs the
// action when the last one is released.
class WebViewClickRecognizer : public WebViewGestureRecognizer {
  Q_OBJECT
 public:
  WebViewClickRecognizer(QWidget* view, QObject* target, std::function<void()> action, int clicksRequired = 3);

 protected:
  bool handle(QEvent* event) override;

 private:
  int required_;
  int count_ = 0;
  QPoint first_;
  QElapsedTimer sinceLast_;
};

// Recognises a pan made with two touch points. Like a platform pan
// recogniser it sends its action on every change of state: when the pan
// begins (the points moved far enough), on each further move, and when it
// ends or is cancelled.
class WebViewPanRecognizer : public WebViewGestureRecognizer {
  Q_OBJECT
 public:
  WebViewPanRecognizer(QWidget* view, QObject* target, std::function<void()> action, int touchesRequired = 2);

 protected:
  bool handle(QEvent* event) override;

 private:
  int required_;
  bool tracking_ = false;
  bool began_ = false;
  QPointF start_;
  QPointF last_;
};

}  // namespace vp
