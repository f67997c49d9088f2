#include "views/PushedScreenModifiers.h"

#include "platform/MainQueue.h"
#include "platform/Print.h"
#include "platform/PropertyList.h"
#include "views/CommandChannel.h"
#include "views/Presentation.h"

#include <QEvent>
#include <QAbstractScrollArea>
#include <QScrollArea>
#include <QScrollBar>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QKeyEvent>

namespace vp {

// ---- command listener ----

NotificationListenerModifier::NotificationListenerModifier(QWidget* content, const QString& name,
                                                           const QObject* object, Action action)
    : QObject(content), content_(content), action_(std::move(action)) {
  content->installEventFilter(this);
  observer_ = ScopedObserver(
      name,
      [this](const Notification& n) {
        // Delivered on the main queue, and never after this modifier is gone.
        MainQueue::async([this, n] { receive(n); }, this);
      },
      object);
}

bool NotificationListenerModifier::eventFilter(QObject* watched, QEvent* event) {
  if (watched == content_ && event->type() == QEvent::Show)
    print(QStringLiteral("NotificationListenerModifier.onAppear ....."));
  return false;
}

void NotificationListenerModifier::receive(const Notification& n) {
  print(QStringLiteral("NotificationListenerModifier.onReceive ...."));
  print(n.userInfo.isEmpty() ? QStringLiteral("nil") : describeOptional(n.userInfo));
  const QVariant command = n.userInfo.value(command::commandKey);
  if (isText(command)) {
    print(QStringLiteral("NotificationListenerModifier Got command[%1]").arg(command.toString()));
    if (command.toString().toLower() == command::returnToTopLevel && content_) dismiss(content_);
  }
  if (action_) action_(n);
}

QWidget* onNotification(QWidget* content, const QString& name, const QObject* object,
                        NotificationListenerModifier::Action action) {
  new NotificationListenerModifier(content, name, object, std::move(action));
  return content;
}

// ---- contrasting foreground ----

ContrastingForegroundColorModifier::ContrastingForegroundColorModifier(QWidget* content,
                                                                       const QColor& backgroundColor)
    : QObject(content), background_(backgroundColor) {
  const QColor fg = getContrastingColor(backgroundColor);
  QPalette pal = content->palette();
  for (auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
    pal.setColor(role, fg);
  content->setPalette(pal);
}

QColor ContrastingForegroundColorModifier::getContrastingColor(const QColor& background) {
  if (!background.isValid()) return Qt::black;
  const QColor rgb = background.toRgb();
  if (!rgb.isValid()) return Qt::black;
  const double luminance = 0.2126 * rgb.redF() + 0.7152 * rgb.greenF() + 0.0722 * rgb.blueF();
  return luminance < 0.6 ? QColor(Qt::white) : QColor(Qt::black);
}

QWidget* contrastingForegroundColor(QWidget* content, const QColor& backgroundColor) {
  new ContrastingForegroundColorModifier(content, backgroundColor);
  return content;
}

// ---- close button ----

QIcon xmarkIcon(const QColor& color, int size) {
  QPixmap pm(size * 2, size * 2);
  pm.setDevicePixelRatio(2.0);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(color, size / 8.0, Qt::SolidLine, Qt::RoundCap);
  p.setPen(pen);
  const double m = size * 0.15;
  p.drawLine(QPointF(m, m), QPointF(size - m, size - m));
  p.drawLine(QPointF(size - m, m), QPointF(m, size - m));
  return QIcon(pm);
}

namespace {
constexpr int kDefaultPadding = 16;
constexpr int kBottomPadding = 30;
constexpr int kGlyph = 20;
constexpr int kGlyphPadding = 10;
// Between the content's reserved edge and the button.
constexpr int kGap = 4;
// The width of the column the content gives up.
constexpr int kReservedWidth = kDefaultPadding + kGlyph + 2 * kGlyphPadding + kGap;
}  // namespace

DismissButtonModifier::DismissButtonModifier(QWidget* content, const QColor& bgcolor,
                                             std::function<void()> action)
    : QObject(content), content_(content), bgcolor_(bgcolor), action_(std::move(action)) {
  button_ = new QToolButton(content);
  button_->setObjectName(QStringLiteral("dismissButton"));
  button_->setToolTip(QStringLiteral("Close"));
  button_->setAccessibleName(QStringLiteral("Close"));
  button_->setAutoRaise(false);
  button_->setCursor(Qt::PointingHandCursor);
  const int side = kGlyph + 2 * kGlyphPadding;
  button_->setFixedSize(side, side);
  button_->setIconSize(QSize(kGlyph, kGlyph));
  contrastingForegroundColor(button_, bgcolor);
  button_->setIcon(xmarkIcon(ContrastingForegroundColorModifier::getContrastingColor(bgcolor), kGlyph));
  button_->setStyleSheet(QStringLiteral("QToolButton#dismissButton { background-color: %1; border: none; }")
                             .arg(bgcolor.name(QColor::HexArgb)));
  connect(button_, &QToolButton::clicked, this, [this] {
    if (action_) action_();
    if (content_) dismiss(content_);
  });
  content->installEventFilter(this);
  for (QObject* child : content->children()) watchSibling(child);
  place();
}

void DismissButtonModifier::watchSibling(QObject* child) {
  if (child != button_ && child->isWidgetType()) child->installEventFilter(this);
}

bool DismissButtonModifier::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && watched != content_) {
    if (event->type() == QEvent::KeyPress) return escapePressed(static_cast<QKeyEvent*>(event));
    return false;
  }
  if (watched != content_ && event->type() == QEvent::Resize && scrolledBy(watched)) {
    // The part of the content that shows changed its size.
    place();
    return false;
  }
  if (watched == reserved_ && watched != content_) {
    // The scrolled page follows its viewport, which scroll bars coming and
    // going resize.
    if (event->type() == QEvent::Resize) place();
    return false;
  }
  if (watched == content_) {
    switch (event->type()) {
      case QEvent::Resize:
      case QEvent::LayoutRequest:
        place();
        break;
      case QEvent::Show:
        watchWindow();
        watchScrolling();
        place();
        break;
      case QEvent::KeyPress:
        if (content_->isWindow()) return escapePressed(static_cast<QKeyEvent*>(event));
        break;
      case QEvent::ChildAdded:
        // Keep the button above children added later.
        watchSibling(static_cast<QChildEvent*>(event)->child());
        MainQueue::async([this] { if (button_) button_->raise(); }, this);
        break;
      default:
        break;
    }
  } else if (event->type() == QEvent::ZOrderChange && button_ && watched->parent() == content_) {
    // A screen that stacks its own layers (raising a page or a panel) never
    // buries the button under them.
    button_->raise();
  }
  return false;
}

QRect DismissButtonModifier::corner() const {
  // A scrolling content keeps its scroll bars clear of the button: the
  // button sits in its viewport's corner.
  if (auto* area = qobject_cast<QAbstractScrollArea*>(content_.data()))
    return QRect(area->viewport()->mapTo(area, QPoint(0, 0)), area->viewport()->size());
  // A content that a scroll area around it scrolls (a window too small for
  // it): the corner of the part that shows, clear of that area's scroll
  // bars, wherever it is scrolled.
  QRect shown = content_->rect();
  for (QWidget* w = content_->parentWidget(); w && !w->isWindow(); w = w->parentWidget())
    if (scrolledBy(w)) shown &= QRect(content_->mapFrom(w, QPoint(0, 0)), w->size());
  return shown.isEmpty() ? content_->rect() : shown;
}

QAbstractScrollArea* DismissButtonModifier::scrolledBy(QObject* viewport) {
  auto* area = viewport ? qobject_cast<QAbstractScrollArea*>(viewport->parent()) : nullptr;
  return area && area->viewport() == viewport ? area : nullptr;
}

void DismissButtonModifier::watchScrolling() {
  for (QWidget* w = content_->parentWidget(); w && !w->isWindow(); w = w->parentWidget()) {
    QAbstractScrollArea* area = scrolledBy(w);
    if (!area) continue;
    w->removeEventFilter(this);
    w->installEventFilter(this);
    for (QScrollBar* bar : {area->verticalScrollBar(), area->horizontalScrollBar()})
      connect(bar, &QScrollBar::valueChanged, this, &DismissButtonModifier::place, Qt::UniqueConnection);
  }
}

QWidget* DismissButtonModifier::laidOut() const {
  // What the content's layout places, or what its scroll area scrolls.
  if (auto* area = qobject_cast<QScrollArea*>(content_.data()); area && area->widgetResizable()) return area->widget();
  return content_;
}

QRect DismissButtonModifier::buttonArea() const {
  if (!content_) return {};
  const QSize s = button_->size();
  const QRect c = corner();
  return QRect(QPoint(c.right() + 1 - kDefaultPadding - s.width(),
                      c.bottom() + 1 - kDefaultPadding - kBottomPadding - s.height()),
               s);
}

void DismissButtonModifier::watchWindow() {
  // Escape is the keyboard's close button: it reaches the window when no
  // widget inside (a field, an open editor, a web page) has used it.
  QWidget* window = content_->window();
  if (window == window_) return;
  if (window_ && window_ != content_) window_->removeEventFilter(this);
  window_ = window;
  if (window != content_) window->installEventFilter(this);
}

bool DismissButtonModifier::escapePressed(QKeyEvent* event) {
  if (event->key() != Qt::Key_Escape || event->modifiers() != Qt::NoModifier) return false;
  if (!button_->isVisible()) return false;
  button_->click();
  return true;
}

void DismissButtonModifier::reserveRoom() {
  // The content's own layout keeps out of the button's column, so the button
  // covers none of its controls or texts, wherever the content has the room:
  // the column never makes it need more than it did, and a content narrower
  // than its layout plus the column has the button laid over it instead.
  QWidget* target = laidOut();
  QLayout* layout = target ? target->layout() : nullptr;
  if (!layout) return;
  if (target != reserved_) {
    // First seen: its own margins are the base the column is added to.
    if (reserved_ && reserved_ != content_) reserved_->removeEventFilter(this);
    reserved_ = target;
    baseMargins_ = target->contentsMargins();
    if (target != content_) target->installEventFilter(this);
  }
  const int need = layout->minimumSize().width() + baseMargins_.left() + baseMargins_.right() + kReservedWidth;
  const int right = baseMargins_.right() + (target->width() >= need ? kReservedWidth : 0);
  if (target->contentsMargins().right() != right)
    target->setContentsMargins(baseMargins_.left(), baseMargins_.top(), right, baseMargins_.bottom());
}

void DismissButtonModifier::place() {
  if (!content_) return;
  reserveRoom();
  button_->move(buttonArea().topLeft());
  button_->raise();
  button_->show();
}

QWidget* withDismissButton(QWidget* content, const QColor& bgcolor, std::function<void()> action) {
  new DismissButtonModifier(content, bgcolor, std::move(action));
  return content;
}

}  // namespace vp
