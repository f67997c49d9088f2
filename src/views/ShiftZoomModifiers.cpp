/*
 * Moves and zooms a view by drags, pinches, keys and command words, and stores the result through
 * its DraggableData. Two modifiers filter the view's events; on appearing, each loads the settings
 * and starts an application-wide key monitor, which it drops when the view is hidden. A key only
 * sets a command word on the data; the data's change signal leads to handleCommand, which makes
 * the step, saves it and clears the word. A gesture keeps its change apart from the settled value
 * until it ends. Steps and gestures that come before the settings are known change nothing.
 */
#include "views/ShiftZoomModifiers.h"

#include "platform/MainQueue.h"
#include "platform/Print.h"
#include "platform/PropertyList.h"
#include "views/DraggableData.h"
#include "views/PlatformExtensions.h"
#include "views/TransformedView.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace vp {
namespace {

// Live key monitors of each kind, counted over all views: the KeyMonitor constructor adds one and
// its destructor takes one away.
int g_shiftMonitors = 0;
int g_zoomMonitors = 0;

QString number(double v) { return describe(v); }

// Show and hide events that the window system sends (minimising, another
// desktop) are not the item coming on or leaving the screen.
bool isAppearance(QEvent* e) { return e->type() == QEvent::Show && !e->spontaneous(); }
bool isDisappearance(QEvent* e) { return e->type() == QEvent::Hide && !e->spontaneous(); }

}  // namespace

// ---- KeyMonitor ----

KeyMonitor::KeyMonitor(std::function<bool(QKeyEvent*)> handler, int* counter)
    : handler_(std::move(handler)), counter_(counter) {
  // A filter on the application sees key presses meant for other widgets too, so the view needs no
  // focus. Qt asks the filter installed last first, and a press it takes reaches no earlier one.
  qApp->installEventFilter(this);
  ++*counter_;
}

KeyMonitor::~KeyMonitor() {
  qApp->removeEventFilter(this);
  --*counter_;
}

bool KeyMonitor::eventFilter(QObject*, QEvent* event) {
  // True stops the key press before it reaches its widget; false lets it go on. Other events never
  // reach the handler.
  return event->type() == QEvent::KeyPress && handler_(static_cast<QKeyEvent*>(event));
}

// ---- ShiftModifier ----

ShiftModifier::ShiftModifier(DraggableData* data, std::function<bool()> isenabled, TransformedView* view)
    : QObject(view), data_(data), isenabled_(std::move(isenabled)), view_(view) {
  view_->installEventFilter(this);
  connect(data_, &DraggableData::shiftcommandChanged, this, &ShiftModifier::handleCommand);
  connect(data_, &DraggableData::settingsReloaded, this, &ShiftModifier::takeStoredOffset);
  view_->addOverlay([this](QPainter& painter, const QRectF& rect) {
    if (!data_ || !data_->keyname()) return;
    QFont font = view_->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    painter.setFont(font);
    painter.setPen(Qt::black);
    const QStringList lines{*data_->keyname(),
                            QStringLiteral("X,Y = [") + prettystring(getNewOrigin()) + QStringLiteral("]")};
    const QFontMetricsF fm(font);
    const double lineHeight = fm.height() + 4;
    // Centres the block of lines on the middle of the rectangle: with a line height of 20, two
    // lines start 20 above the centre.
    double y = rect.center().y() - lineHeight * lines.size() / 2;
    for (const QString& line : lines) {
      painter.drawText(QRectF(rect.left(), y, rect.width(), fm.height()), Qt::AlignHCenter | Qt::AlignTop, line);
      y += lineHeight;
    }
  });
  // A view that is already showing may send no further Show event, so the start is made here.
  if (view_->isVisible()) appear();
}

ShiftModifier::~ShiftModifier() = default;

int ShiftModifier::installedMonitorCount() { return g_shiftMonitors; }

QSizeF ShiftModifier::getNewOrigin() const {
  // The settled offset plus the drag in progress: 5 settled and 3 dragged give 8.
  return QSizeF(offsetX_ + deltaOffset_.width(), offsetY_ + deltaOffset_.height());
}

// Stores the settled offset only. The end of a drag must add deltaOffset_ to it before calling
// this, or the move would be lost.
void ShiftModifier::saveOffset() {
  if (!data_) return;
  data_->setOffsetSize(QSizeF(offsetX_, offsetY_));
  data_->savesettings();
}

// Does not save; handleCommand does so straight after.
void ShiftModifier::resetToOrigin() {
  offsetX_ = 0;
  offsetY_ = 0;
  if (data_) {
    data_->setOffsetX(0);
    data_->setOffsetY(0);
  }
  deltaOffset_ = QSizeF(0, 0);
  apply();
}

void ShiftModifier::apply() {
  const QSizeF origin = getNewOrigin();
  view_->setOffset(QPointF(origin.width(), origin.height()));
  view_->update();
}

// Runs when the settings are reloaded. deltaOffset_ stays as it is, so a drag in progress carries
// on from the new offset.
void ShiftModifier::takeStoredOffset() {
  if (!data_) return;
  data_->setOffsetX(data_->offsetSize().width());
  data_->setOffsetY(data_->offsetSize().height());
  offsetX_ = data_->offsetX();
  offsetY_ = data_->offsetY();
  apply();
}

void ShiftModifier::appear() {
  if (!data_) return;
  data_->loadsettings();
  data_->setOffsetX(data_->offsetSize().width());
  data_->setOffsetY(data_->offsetSize().height());
  offsetX_ = data_->offsetX();
  offsetY_ = data_->offsetY();
  print(QStringLiteral("starting [offsetX,offsetY] = [") + number(offsetX_) + QLatin1Char(',') + number(offsetY_) +
        QLatin1Char(']'));
  print(QStringLiteral("starting deltaOffset = ") + prettystring(deltaOffset_));
  // However often the view appears, one monitor is kept until disappear() drops it.
  if (!keyMonitor_) keyMonitor_ = std::make_unique<KeyMonitor>([this](QKeyEvent* e) { return handleKey(e); }, &g_shiftMonitors);
  apply();
}

void ShiftModifier::disappear() {
  print(QStringLiteral("ShiftModifier onDisappear()..."));
  // Destroying the monitor takes its filter off the application, so a hidden item no longer
  // answers the arrow keys.
  keyMonitor_.reset();
}

void ShiftModifier::handleCommand(const QString& command) {
  if (!data_) return;
  if (data_->keyname()) print(*data_->keyname() + QStringLiteral(" Shift command...") + command);
  const QString word = command.toLower();
  // The empty word that marks a finished command also stops here, so clearing it makes no second
  // step.
  if (!word.startsWith(QLatin1String("shift"))) return;
  if (!data_->settingsKnown()) {
    // The stored offset is not read yet: the step would be made from the
    // factory's.
    data_->setShiftcommand(QString());
    return;
  }
  if (word == QLatin1String("shiftreset")) {
    resetToOrigin();
  } else if (word == QLatin1String("shiftleft")) {
    offsetX_ -= 0.5;
  } else if (word == QLatin1String("shiftright")) {
    offsetX_ += 0.5;
  } else if (word == QLatin1String("shiftup")) {
    // Y grows downwards, so up subtracts: from 3, one step up gives 2.5.
    offsetY_ -= 0.5;
  } else if (word == QLatin1String("shiftdown")) {
    offsetY_ += 0.5;
  }
  saveOffset();
  data_->setShiftcommand(QString());
  // Zeroing the data's copies does not move the view, because apply() works from this object's
  // offsetX_ and offsetY_.
  data_->setOffsetX(0);
  data_->setOffsetY(0);
  deltaOffset_ = QSizeF(0, 0);
  apply();
}

bool ShiftModifier::handleKey(QKeyEvent* event) {
  if (!data_) return false;
  static const std::pair<int, const char*> keys[] = {
      {Qt::Key_Left, "shiftleft"}, {Qt::Key_Right, "shiftright"}, {Qt::Key_Down, "shiftdown"}, {Qt::Key_Up, "shiftup"}};
  for (const auto& [code, word] : keys) {
    if (event->key() == code) {
      // No step is made here: the word takes the same path through handleCommand as a command set
      // elsewhere.
      data_->setShiftcommand(QLatin1String(word));
      return true;
    }
  }
  return false;
}

bool ShiftModifier::eventFilter(QObject* watched, QEvent* event) {
  if (watched != view_) return false;
  if (isAppearance(event)) {
    appear();
  } else if (isDisappearance(event)) {
    disappear();
  } else if (event->type() == QEvent::MouseButtonPress) {
    auto* me = static_cast<QMouseEvent*>(event);
    if (me->button() != Qt::LeftButton) return false;
    pressed_ = true;
    dragging_ = false;
    pressPos_ = me->position();
    return true;
  } else if (event->type() == QEvent::MouseMove && pressed_) {
    auto* me = static_cast<QMouseEvent*>(event);
    // Translations are in the item's own coordinates, which the zoom scales.
    const double scale = view_->scale() > 0 ? view_->scale() : 1.0;
    // Measured from the press, not from the last move, so each move replaces deltaOffset_ instead
    // of adding to it. At scale 2, 30 pixels of pointer travel give 15.
    const QPointF t = (me->position() - pressPos_) / scale;
    // Ten units in the item's coordinates start the drag, which is 20 pixels at scale 2. Once
    // started, it goes on even if the pointer comes back near the press.
    if (!dragging_ && std::hypot(t.x(), t.y()) >= 10.0) dragging_ = true;
    if (dragging_ && isenabled_() && data_ && data_->settingsKnown()) {
      deltaOffset_ = QSizeF(t.x(), t.y());
      data_->setIsDragging(true);
      data_->setDeltaOffset(deltaOffset_);
      apply();
    }
    return true;
  } else if (event->type() == QEvent::MouseButtonRelease && pressed_) {
    // Read before the flags are cleared. A press that never became a drag saves nothing.
    const bool ended = dragging_;
    pressed_ = false;
    dragging_ = false;
    if (ended && isenabled_() && data_ && data_->settingsKnown()) {
      // The drag is added to the settled offset, saved, and only then zeroed. With 5 settled and 3
      // dragged, the origin is 8 before and after, so the view does not jump; a delta left in
      // place would count twice.
      offsetX_ += deltaOffset_.width();
      offsetY_ += deltaOffset_.height();
      print(QStringLiteral("SAVING [offsetX,offsetY] = [") + number(offsetX_) + QLatin1Char(',') + number(offsetY_) +
            QLatin1Char(']'));
      saveOffset();
      deltaOffset_ = QSizeF(0, 0);
      data_->setIsDragging(false);
      data_->setDeltaOffset(QSizeF(0, 0));
      apply();
    }
    return true;
  }
  return false;
}

// ---- MagnificationViewModifier ----

MagnificationViewModifier::MagnificationViewModifier(DraggableData* data, bool isenabled, TransformedView* view)
    : QObject(view), data_(data), view_(view), isenabled_(isenabled) {
  view_->installEventFilter(this);
  connect(data_, &DraggableData::zoomcommandChanged, this, &MagnificationViewModifier::handleCommand);
  connect(data_, &DraggableData::settingsReloaded, this, &MagnificationViewModifier::takeStoredZoom);
  if (view_->isVisible()) appear();
}

MagnificationViewModifier::~MagnificationViewModifier() = default;

int MagnificationViewModifier::installedMonitorCount() { return g_zoomMonitors; }

double MagnificationViewModifier::clampZoom(double zoom) { return std::min(std::max(zoom, kMinimumZoom), kMaximumZoom); }

// The sum is passed on unclamped, so a pinch in progress may ask for a scale beyond the limits;
// pinchEnded() brings the total back within them.
void MagnificationViewModifier::apply() { view_->setScale(currentZoom_ + totalZoom_); }

// Unlike appear(), this leaves currentZoom_ alone, so a reload does not cut off a pinch in
// progress.
void MagnificationViewModifier::takeStoredZoom() {
  if (!data_) return;
  scaleFactor_ = data_->totalzoom();
  totalZoom_ = data_->totalzoom();
  apply();
}

void MagnificationViewModifier::appear() {
  if (!data_) return;
  data_->loadsettings();
  scaleFactor_ = data_->totalzoom();
  totalZoom_ = data_->totalzoom();
  currentZoom_ = 0;
  data_->setIsDragging(false);
  if (!keyMonitor_) keyMonitor_ = std::make_unique<KeyMonitor>([this](QKeyEvent* e) { return handleKey(e); }, &g_zoomMonitors);
  apply();
}

void MagnificationViewModifier::disappear() { keyMonitor_.reset(); }

void MagnificationViewModifier::handleCommand(const QString& command) {
  if (!data_) return;
  const QString name = data_->keyname() ? *data_->keyname() : QStringLiteral("nil??");
  print(name + QStringLiteral(" -> ZOOM Command CHANGED  =>>>>>>>>>>>>>>> ") + command);
  const QString word = command.toLower();
  if (!word.startsWith(QLatin1String("zoom"))) return;
  if (!data_->settingsKnown()) {
    // The stored zoom is not read yet: the step would be made from the
    // factory's.
    data_->setZoomcommand(QString());
    return;
  }
  double step = 0;
  if (word == QLatin1String("zoomin")) step = 0.01;
  if (word == QLatin1String("zoomout")) step = -0.01;
  if (word == QLatin1String("zoomreset")) {
    // The step stays 0 for a reset, so the sum below is 1.0, held within the limits.
    totalZoom_ = 1.0;
    currentZoom_ = 0;
  }
  totalZoom_ = clampZoom(totalZoom_ + currentZoom_ + step);
  scaleFactor_ = totalZoom_;
  data_->setTotalzoom(totalZoom_);
  data_->savesettings();
  data_->setIsZooming(true);
  QPointer<DraggableData> data = data_;
  // A command has no end event as a pinch has, so a timer ends the zooming state. The guarded
  // pointer covers data deleted within the 0.6 s.
  MainQueue::asyncAfter(0.6, [data] {
    if (data) data->setIsZooming(false);
  }, data_);
  print(name + QStringLiteral(" =============>>>>>>>> total zoom = ") + number(totalZoom_));
  data_->setZoomcommand(QString());
  apply();
}

void MagnificationViewModifier::pinchChanged(double magnification) {
  print(QStringLiteral("magnificationgesture = ") + number(magnification));
  // The pinch adds to the zoom and does not multiply it: a magnification of 1.25 over a total of
  // 1.5 shows 1.75. Nothing is saved until the pinch ends.
  currentZoom_ = magnification - 1.0;
  data_->setCurrentzoom(currentZoom_);
  data_->setIsDragging(false);
  data_->setIsZooming(true);
  apply();
}

void MagnificationViewModifier::pinchEnded() {
  // The pinch's part must join the total before it is zeroed, or the view would spring back to its
  // old zoom.
  totalZoom_ = clampZoom(totalZoom_ + currentZoom_);
  currentZoom_ = 0;
  scaleFactor_ = totalZoom_;
  data_->setCurrentzoom(0);
  data_->setTotalzoom(totalZoom_);
  data_->savesettings();
  data_->setIsDragging(false);
  data_->setIsZooming(false);
  print(QString(45, QLatin1Char('=')));
  apply();
}

bool MagnificationViewModifier::handleKey(QKeyEvent* ke) {
  // Ctrl stands for the Command key of other platforms (Qt maps it there).
  if (!data_ || !(ke->modifiers() & Qt::ControlModifier)) return false;
  // On layouts where plus is Shift with the equals key, this lets the shortcut work without Shift.
  if (ke->key() == Qt::Key_Plus || ke->key() == Qt::Key_Equal) {
    data_->setZoomcommand(QStringLiteral("zoomin"));
    return true;
  }
  if (ke->key() == Qt::Key_Minus) {
    data_->setZoomcommand(QStringLiteral("zoomout"));
    return true;
  }
  return false;
}

bool MagnificationViewModifier::eventFilter(QObject* watched, QEvent* event) {
  if (watched != view_ || !data_) return false;
  if (isAppearance(event)) {
    appear();
  } else if (isDisappearance(event)) {
    disappear();
  } else if (event->type() == QEvent::NativeGesture) {
    auto* ge = static_cast<QNativeGestureEvent*>(event);
    switch (ge->gestureType()) {
      case Qt::BeginNativeGesture:
        pinchMagnification_ = 1.0;
        pinching_ = false;
        return true;
      case Qt::ZoomNativeGesture:
        // Each event brings only the change since the last, so they are summed: 0.04 and then 0.06
        // make 1.10.
        pinchMagnification_ += ge->value();
        // The pinch starts once the magnification has moved by 0.01.
        if (!pinching_ && std::abs(pinchMagnification_ - 1.0) >= 0.01) pinching_ = true;
        // Before the settings are known the pinch is still summed, and shows in full from the
        // first event after they are.
        if (pinching_ && data_->settingsKnown()) pinchChanged(pinchMagnification_);
        return true;
      case Qt::EndNativeGesture:
        // A pinch that never moved by 0.01 ends without saving.
        if (pinching_ && data_->settingsKnown()) pinchEnded();
        pinching_ = false;
        pinchMagnification_ = 1.0;
        return true;
      default:
        return false;
    }
  }
  return false;
}

}  // namespace vp
