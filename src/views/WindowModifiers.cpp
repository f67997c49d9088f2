#include "views/WindowModifiers.h"

#include "platform/MainQueue.h"
#include "platform/Print.h"
#include "views/PlatformExtensions.h"

#include <QEvent>
#include <QResizeEvent>

namespace vp {

// ---- parent size ----

ParentFrameReader::ParentFrameReader(QWidget* content, Binding<QSizeF> frameSize)
    : QObject(content), frameSize_(std::move(frameSize)) {
  content->installEventFilter(this);
}

bool ParentFrameReader::eventFilter(QObject* watched, QEvent* event) {
  if (watched != parent()) return false;
  auto* content = static_cast<QWidget*>(watched);
  if (event->type() == QEvent::Show && !shown_) {
    shown_ = true;
    const QSizeF size = content->size();
    frameSize_.set(size);
    print(QStringLiteral("=====> framesize = ") + defaultText(size));
  } else if (event->type() == QEvent::Resize && shown_) {
    const QSizeF size = static_cast<QResizeEvent*>(event)->size();
    if (size != frameSize_.get()) {
      frameSize_.set(size);
      print(QStringLiteral("framesize changedAA = ") + defaultText(size));
    }
  } else if (event->type() == QEvent::Hide) {
    shown_ = false;
  }
  return false;
}

QWidget* parentFrameSize(QWidget* content, Binding<QSizeF> frameSize) {
  new ParentFrameReader(content, std::move(frameSize));
  return content;
}

}  // namespace vp
