/*
 * Event filters that turn the show, resize and move events of a widget or its window into writes
 * to bindings. Each is a QObject child of the content widget, so it lives no longer than that
 * widget, and each filter returns false so that the event still reaches its target. The window
 * reader has to wait for a window to exist; the others install their filter on the content at
 * once.
 */
#include "views/GeometryReaders.h"

#include "platform/MainQueue.h"
#include "platform/Print.h"
#include "views/PlatformExtensions.h"

#include <QEvent>

namespace vp {

WindowFrameModifier::WindowFrameModifier(QWidget* content, Binding<QRectF> windowFrame)
    : QObject(content), content_(content), windowFrame_(std::move(windowFrame)) {
  // Deferred because content is often built before it is placed in a window; by the time the queue
  // runs, window() can find the real one.
  MainQueue::async(
      [this] {
        if (!content_) return;
        QWidget* window = content_->window();
        // Only a view placed in a window by now reports, whether or not
        // that window is on screen yet.
        if (window == content_) return;
        // Sets the starting value, window frame included; later moves and resizes come through
        // eventFilter().
        windowFrame_.set(QRectF(window->frameGeometry()));
        observe(window);
      },
      this);
}

void WindowFrameModifier::observe(QWidget* window) {
  window_ = window;
  // The filter goes on the window itself, since moving the window sends no move event to the
  // widgets inside it.
  window->installEventFilter(this);
}

bool WindowFrameModifier::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
    windowFrame_.set(QRectF(window_->frameGeometry()));
  return false;
}

ViewSizeModifier::ViewSizeModifier(QWidget* content, Binding<QSizeF> frameSize)
    : QObject(content), frameSize_(std::move(frameSize)) {
  content->installEventFilter(this);
}

bool ViewSizeModifier::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parent() && (event->type() == QEvent::Show || event->type() == QEvent::Resize))
    frameSize_.set(QSizeF(static_cast<QWidget*>(watched)->size()));
  return false;
}

ViewRectModifier::ViewRectModifier(QWidget* content, Binding<QRectF> frameRect)
    : QObject(content), frameRect_(std::move(frameRect)) {
  content->installEventFilter(this);
}

bool ViewRectModifier::eventFilter(QObject* watched, QEvent* event) {
  if (watched != parent()) return false;
  // The origin is fixed at (0, 0), so only a change of size can make the rectangle differ.
  const QRectF rect(QPointF(0, 0), QSizeF(static_cast<QWidget*>(watched)->size()));
  // Showing writes without comparing. A resize counts only while the widget is visible and the
  // binding holds another value; sizes set before that are picked up by the show event.
  if (event->type() == QEvent::Show) {
    frameRect_.set(rect);
  } else if (event->type() == QEvent::Resize && watched->isWidgetType() &&
             static_cast<QWidget*>(watched)->isVisible() && rect != frameRect_.get()) {
    frameRect_.set(rect);
    print(QStringLiteral("self.frameRect = ") + defaultText(frameRect_.get()));
  }
  return false;
}

GetFrameSize::GetFrameSize(QWidget* content, Binding<double> width, Binding<double> height)
    : QObject(content), width_(std::move(width)), height_(std::move(height)) {
  content->installEventFilter(this);
}

bool GetFrameSize::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parent() && (event->type() == QEvent::Show || event->type() == QEvent::Resize)) {
    const QSize s = static_cast<QWidget*>(watched)->size();
    // Two separate writes, width first: code reacting to the width may still read the previous
    // height.
    width_.set(s.width());
    height_.set(s.height());
  }
  return false;
}

GetFrame::GetFrame(QWidget* content, Binding<QSizeF> framesize)
    : QObject(content), framesize_(std::move(framesize)) {
  content->installEventFilter(this);
}

bool GetFrame::eventFilter(QObject* watched, QEvent* event) {
  if (watched != parent() || (event->type() != QEvent::Show && event->type() != QEvent::Resize)) return false;
  const QRectF frame(QPointF(0, 0), QSizeF(static_cast<QWidget*>(watched)->size()));
  // reported_ lets the first event through whatever last_ holds; after that, a show or resize that
  // leaves the size the same is ignored.
  if (reported_ && frame == last_) return false;
  reported_ = true;
  last_ = frame;
  print(QStringLiteral("framesize changedBB: ") + defaultText(frame));
  framesize_.set(QSizeF(frame.left(), frame.top()));
  return false;
}

}  // namespace vp
