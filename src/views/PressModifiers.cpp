#include "views/PressModifiers.h"

#include "platform/MainQueue.h"
#include "platform/Print.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleHints>
#include <QVariantAnimation>

#include <cmath>

namespace vp {

// ---- WhichRepeatModifier ----

void WhichRepeatModifier::apply(QAbstractButton* button) const {
  if (button) button->setAutoRepeat(true);
}

// ---- LongPressButtonModifier ----

LongPressButtonModifier::LongPressButtonModifier(std::function<void()> action1, std::function<void()> action2,
                                                 QWidget* target)
    : QObject(target), action1_(std::move(action1)), action2_(std::move(action2)) {
  repeat_.setInterval(kRepeatIntervalMs);
  connect(&repeat_, &QTimer::timeout, this, [this] {
    if (action1_) action1_();
  });
  limit_.setSingleShot(true);
  limit_.setInterval(kPressLimitMs);
  connect(&limit_, &QTimer::timeout, this, &LongPressButtonModifier::pressLimitReached);
  target->installEventFilter(this);
  if (target->isVisible()) print(QStringLiteral("inside LongPressButtonModifier .onAppear...."));
}

void LongPressButtonModifier::startContinuousAction() {
  isPressing_ = true;
  stopContinuousAction();
  isPressing_ = true;
  repeat_.start();
}

void LongPressButtonModifier::stopContinuousAction() {
  isPressing_ = false;
  repeat_.stop();
}

void LongPressButtonModifier::pressLimitReached() {
  stopContinuousAction();
  print(QStringLiteral("inside perform cleanup..."));
  print(repeat_.isActive() ? QStringLiteral("timer is NOT nil") : QStringLiteral("timer is nil"));
}

void LongPressButtonModifier::pressEnded() {
  if (!holding_) return;
  holding_ = false;
  limit_.stop();
  print(QStringLiteral("ispressing = false"));
  stopContinuousAction();
}

bool LongPressButtonModifier::eventFilter(QObject*, QEvent* event) {
  switch (event->type()) {
    case QEvent::Show:
      if (!event->spontaneous()) print(QStringLiteral("inside LongPressButtonModifier .onAppear...."));
      return false;
    case QEvent::MouseButtonPress: {
      auto* press = static_cast<QMouseEvent*>(event);
      if (press->button() != Qt::LeftButton) return false;
      pressed_ = true;
      holding_ = true;
      mayBeTap_ = true;
      pressedAt_ = press->globalPosition();
      pressClock_.start();
      print(QStringLiteral("ispressing = true"));
      startContinuousAction();
      limit_.start();
      return true;
    }
    case QEvent::MouseMove: {
      if (!pressed_) return false;
      const QPointF d = static_cast<QMouseEvent*>(event)->globalPosition() - pressedAt_;
      const double moved = std::hypot(d.x(), d.y());
      if (moved > QGuiApplication::styleHints()->startDragDistance()) mayBeTap_ = false;
      // Moved too far from where it was pressed: no longer a long press.
      if (moved > kMaximumDistance) pressEnded();
      return false;
    }
    case QEvent::MouseButtonRelease: {
      if (!pressed_ || static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return false;
      pressed_ = false;
      pressEnded();
      const bool tap = mayBeTap_ && pressClock_.elapsed() < QGuiApplication::styleHints()->mousePressAndHoldInterval();
      mayBeTap_ = false;
      if (tap) {
        print(QStringLiteral("VStack tapped"));
        stopContinuousAction();
        if (action2_) action2_();
      }
      return true;
    }
    case QEvent::Hide:
      // A widget that leaves the screen gets no release: end the press.
      pressed_ = false;
      holding_ = false;
      mayBeTap_ = false;
      limit_.stop();
      stopContinuousAction();
      return false;
    default:
      return false;
  }
}

// ---- NumericTextFieldModifier ----

NumericTextFieldModifier::NumericTextFieldModifier(QLineEdit* field) : QObject(field), field_(field) {
  connect(field, &QLineEdit::textChanged, this, [this](const QString& text) {
    const QString digits = digitsOnly(text);
    if (digits == text || !field_) return;
    const int cursor = field_->cursorPosition();
    const int dropped = static_cast<int>(digitsOnly(text.left(cursor)).size());
    field_->setText(digits);
    field_->setCursorPosition(dropped);
  });
}

QString NumericTextFieldModifier::digitsOnly(const QString& text) {
  QString out;
  for (const char32_t c : text.toUcs4()) {
    if (QChar::category(c) == QChar::Number_DecimalDigit) out.append(QString::fromUcs4(&c, 1));
  }
  return out;
}

// ---- MarchingAntsViewModifier ----

MarchingAntsViewModifier::MarchingAntsViewModifier(const QColor& strokecolor, double cornerradius, QWidget* target)
    : QWidget(target), target_(target), strokecolor_(strokecolor), cornerradius_(cornerradius) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  target->installEventFilter(this);
  follow();
  raise();
  if (target->isVisible()) startMarching();
}

void MarchingAntsViewModifier::follow() {
  if (!target_) return;
  setGeometry(target_->rect());
  QPainterPath path;
  path.addRoundedRect(QRectF(target_->rect()), cornerradius_, cornerradius_);
  target_->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void MarchingAntsViewModifier::startMarching() {
  if (started_) return;
  started_ = true;
  MainQueue::asyncAfter(0.1, [this] {
    animation_ = new QVariantAnimation(this);
    animation_->setStartValue(phase_);
    animation_->setEndValue(phase_ - 20.0);
    animation_->setDuration(350);
    animation_->setLoopCount(-1);
    animation_->setEasingCurve(QEasingCurve::Linear);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
      phase_ = v.toDouble();
      update();
      emit phaseChanged(phase_);
    });
    animation_->start();
  }, this);
}

bool MarchingAntsViewModifier::eventFilter(QObject* watched, QEvent* event) {
  if (watched == target_) {
    if (event->type() == QEvent::Resize) follow();
    if (event->type() == QEvent::Show && !event->spontaneous()) startMarching();
  }
  return false;
}

void MarchingAntsViewModifier::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(strokecolor_, 4, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
  pen.setMiterLimit(10);
  // Dash lengths are in units of the pen width: 10 points on, 10 off.
  pen.setDashPattern({10.0 / 4, 10.0 / 4});
  pen.setDashOffset(phase_ / 4);
  painter.setPen(pen);
  // Stroked inside the edge.
  painter.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 16, 16);
}

bool isControlClick(const QMouseEvent* event) {
#ifdef Q_OS_MACOS
  constexpr Qt::KeyboardModifier kControl = Qt::MetaModifier;
#else
  constexpr Qt::KeyboardModifier kControl = Qt::ControlModifier;
#endif
  return event->button() == Qt::LeftButton && (event->modifiers() & kControl);
}

namespace {

// Watches `target` for control-clicks; `consume` keeps them from the widget.
class ControlClickFilter : public QObject {
 public:
  ControlClickFilter(QWidget* target, std::function<void(QMouseEvent*)> action, bool consume)
      : QObject(target), action_(std::move(action)), consume_(consume) {
    target->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != parent() || event->type() != QEvent::MouseButtonPress) return false;
    auto* me = static_cast<QMouseEvent*>(event);
    if (!isControlClick(me)) return false;
    action_(me);
    return consume_;
  }

 private:
  std::function<void(QMouseEvent*)> action_;
  bool consume_;
};

}  // namespace

void onControlClick(QWidget* target, std::function<void()> action) {
  new ControlClickFilter(target, [action = std::move(action)](QMouseEvent*) { action(); }, false);
}

void contextMenuOnControlClick(QWidget* target) {
  QPointer<QWidget> widget(target);
  new ControlClickFilter(
      target,
      [widget](QMouseEvent* me) {
        if (!widget) return;
        QContextMenuEvent menu(QContextMenuEvent::Mouse, me->position().toPoint(),
                               me->globalPosition().toPoint(), me->modifiers());
        QCoreApplication::sendEvent(widget, &menu);
      },
      true);
}

void attachContextMenu(QWidget* target, QWidget* owner, std::function<void(QMenu*, const QPoint&)> fill) {
  target->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(target, &QWidget::customContextMenuRequested, owner,
                   [target, owner, fill = std::move(fill)](const QPoint& at) {
                     auto* area = qobject_cast<QAbstractScrollArea*>(target);
                     const QPoint global = (area ? area->viewport() : target)->mapToGlobal(at);
                     auto* menu = new QMenu(owner);
                     menu->setAttribute(Qt::WA_DeleteOnClose);
                     fill(menu, at);
                     if (menu->isEmpty()) {
                       delete menu;
                       return;
                     }
                     menu->popup(global);
                   });
}

}  // namespace vp
