#include "browser/GestureRecognizers.h"

#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QTouchEvent>
#include <QWidget>

namespace vp {

WebViewGestureRecognizer::WebViewGestureRecognizer(QWidget* view, QObject* target, std::function<void()> action)
    : QObject(view), view_(view), target_(target), action_(std::move(action)) {
  view->installEventFilter(this);
  attachToProxy();
}

void WebViewGestureRecognizer::attachToProxy() {
  if (!view_) return;
  QWidget* proxy = view_->focusProxy();
  if (!proxy || proxy == proxy_) return;
  if (proxy_) proxy_->removeEventFilter(this);
  proxy_ = proxy;
  proxy->setAttribute(Qt::WA_AcceptTouchEvents);
  proxy->installEventFilter(this);
}

bool WebViewGestureRecognizer::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_) {
    if (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildPolished ||
        event->type() == QEvent::Show || event->type() == QEvent::LayoutRequest)
      attachToProxy();
    // The view itself gets the events when the page has no drawing child yet.
    if (proxy_) return false;
  } else if (watched != proxy_) {
    return false;
  }
  if (handle(event) && target_ && action_) action_();
  return false;
}

WebViewClickRecognizer::WebViewClickRecognizer(QWidget* view, QObject* target, std::function<void()> action,
                                               int clicksRequired)
    : WebViewGestureRecognizer(view, target, std::move(action)), required_(clicksRequired) {}

bool WebViewClickRecognizer::handle(QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      auto* me = static_cast<QMouseEvent*>(event);
      if (me->button() != Qt::LeftButton) {
        count_ = 0;
        return false;
      }
      const QPoint pos = me->position().toPoint();
      const bool inSequence = count_ > 0 && sinceLast_.isValid() &&
                              sinceLast_.elapsed() <= QApplication::doubleClickInterval() &&
                              (pos - first_).manhattanLength() <= QApplication::startDragDistance();
      if (!inSequence) {
        count_ = 0;
        first_ = pos;
      }
      ++count_;
      sinceLast_.start();
      return false;
    }
    case QEvent::MouseButtonRelease: {
      auto* me = static_cast<QMouseEvent*>(event);
      if (me->button() == Qt::LeftButton && count_ >= required_) {
        count_ = 0;
        return true;
      }
      return false;
    }
    default:
      return false;
  }
}

WebViewPanRecognizer::WebViewPanRecognizer(QWidget* view, QObject* target, std::function<void()> action,
                                           int touchesRequired)
    : WebViewGestureRecognizer(view, target, std::move(action)), required_(touchesRequired) {}

namespace {

QPointF centroid(const QList<QEventPoint>& points, int* pressed) {
  QPointF sum;
  int n = 0;
  for (const QEventPoint& p : points) {
    if (p.state() == QEventPoint::Released) continue;
    sum += p.position();
    ++n;
  }
  *pressed = n;
  return n ? sum / n : sum;
}

}  // namespace

bool WebViewPanRecognizer::handle(QEvent* event) {
  constexpr qreal kBeginDistance = 10.0;
  switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate: {
      auto* te = static_cast<QTouchEvent*>(event);
      int pressed = 0;
      const QPointF c = centroid(te->points(), &pressed);
      if (pressed < required_) {
        // Lifting a finger ends a pan under way.
        const bool ended = began_;
        tracking_ = began_ = false;
        return ended;
      }
      if (!tracking_) {
        tracking_ = true;
        start_ = last_ = c;
        return false;
      }
      if (!began_) {
        if ((c - start_).manhattanLength() < kBeginDistance) return false;
        began_ = true;
        last_ = c;
        return true;
      }
      if (c == last_) return false;
      last_ = c;
      return true;
    }
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: {
      const bool ended = began_;
      tracking_ = began_ = false;
      return ended;
    }
    default:
      return false;
  }
}

}  // namespace vp
