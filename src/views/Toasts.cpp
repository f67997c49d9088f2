#include "views/Toasts.h"

#include "platform/MainQueue.h"
#include "platform/Print.h"

#include <QEvent>
#include <QMouseEvent>
#include <QRegion>
#include <QVBoxLayout>

#include <cmath>

namespace vp {

ToastManager& ToastManager::shared() {
  static ToastManager* manager = new ToastManager;  // lives for the whole run
  return *manager;
}

void ToastManager::addMessage(const QString& text) {
  ToastMessage message;
  message.message = text;
  if (showAllMessages) {
    messages_.append(message);
    emit messagesChanged();
    scheduleAutoDismiss(message.id);
  } else {
    displayQueue_.append(message);
    if (messages_.isEmpty()) startDisplayingMessages();
  }
}

void ToastManager::startDisplayingMessages() {
  print(QStringLiteral("Inside ToastManager->startDisplayingMessages()......."));
  if (displayQueue_.isEmpty()) {
    print(QStringLiteral("Inside ToastManager->startDisplayingMessages().......do NOTHING???"));
    return;
  }
  const ToastMessage next = displayQueue_.takeFirst();
  messages_.append(next);
  emit messagesChanged();
  scheduleAutoDismiss(next.id);
}

void ToastManager::scheduleAutoDismiss(const QUuid& id) {
  if (QTimer* old = timers_.value(id)) {
    old->stop();
    old->deleteLater();
  }
  auto* timer = new QTimer(this);
  timer->setSingleShot(true);
  // To the millisecond: a coarse timer may end a stay of seconds a
  // twentieth of it early or late.
  timer->setTimerType(Qt::PreciseTimer);
  timer->setInterval(static_cast<int>(std::llround(displaySeconds_ * 1000)));
  connect(timer, &QTimer::timeout, this, [this, id] {
    MainQueue::async(
        [this, id] {
          dismissing_.insert(id);
          emit dismissingChanged();
          MainQueue::asyncAfter(kRemovalDelay, [this, id] { removeMessage(id); });
        },
        this);
  });
  timers_.insert(id, timer);
  timer->start();
}

void ToastManager::removeMessage(const QUuid& id) {
  print(QStringLiteral("Inside ToastManager->removeMessage(with:)......."));
  const auto it = std::find_if(messages_.begin(), messages_.end(), [&](const ToastMessage& m) { return m.id == id; });
  if (it == messages_.end()) return;
  messages_.erase(it);
  dismissing_.remove(id);
  if (QTimer* timer = timers_.take(id)) {
    timer->stop();
    timer->deleteLater();
  }
  const auto queued =
      std::find_if(displayQueue_.begin(), displayQueue_.end(), [&](const ToastMessage& m) { return m.id == id; });
  if (queued != displayQueue_.end()) displayQueue_.erase(queued);
  emit messagesChanged();
  emit dismissingChanged();
  if (!showAllMessages) startDisplayingMessages();
}

void ToastManager::toggleMessageMode() { showAllMessages = !showAllMessages; }

void ToastManager::clearMessages() {
  print(QStringLiteral("Inside ToastManager->clearMessages()......."));
  messages_.clear();
  displayQueue_.clear();
  for (const QPointer<QTimer>& timer : std::as_const(timers_)) {
    if (!timer) continue;
    timer->stop();
    timer->deleteLater();
  }
  timers_.clear();
  emit messagesChanged();
}

void ToastManager::printdebug() const {
  print(QStringLiteral("Inside ToastManager->printdebug().......messages = %1, waiting = %2, fading = %3, "
                       "showAllMessages = %4")
            .arg(messages_.size())
            .arg(displayQueue_.size())
            .arg(dismissing_.size())
            .arg(showAllMessages ? QStringLiteral("true") : QStringLiteral("false")));
}

// ---- one toast ----

ToastRowView::ToastRowView(const ToastMessage& message, ToastManager& manager, double opacity, QWidget* parent)
    : QLabel(message.message, parent), message_(message), manager_(&manager) {
  setObjectName(QStringLiteral("toastRow"));
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
  setAlignment(Qt::AlignCenter);
  setStyleSheet(QStringLiteral("QLabel#toastRow { background-color: rgba(0,0,0,179); color: white; "
                               "border-radius: 8px; padding: 12px; margin: 0px 16px; }"));
  effect_ = new QGraphicsOpacityEffect(this);
  effect_->setOpacity(opacity);
  setGraphicsEffect(effect_);
  fade_ = new QPropertyAnimation(effect_, "opacity", this);
  fade_->setDuration(300);
  fade_->setEasingCurve(QEasingCurve::InOutQuad);
  connect(&manager, &ToastManager::dismissingChanged, this, [this] {
    if (manager_ && manager_->dismissing().contains(message_.id)) fadeTo(0.0);
  });
}

void ToastRowView::showEvent(QShowEvent* event) {
  QLabel::showEvent(event);
  fadeTo(1.0);
}

void ToastRowView::fadeTo(double target) {
  fade_->stop();
  fade_->setStartValue(effect_->opacity());
  fade_->setEndValue(target);
  fade_->start();
}

void ToastRowView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || tapped_) return;
  tapped_ = true;
  fadeTo(0.0);
  QPointer<ToastManager> manager = manager_;
  const QUuid id = message_.id;
  MainQueue::asyncAfter(ToastManager::kRemovalDelay, [manager, id] {
    if (manager) manager->removeMessage(id);
  });
}

// ---- the column ----

ThisToastView::ThisToastView(ToastManager& manager, QWidget* parent) : QWidget(parent), manager_(manager) {
  setObjectName(QStringLiteral("ThisToastView"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 16);
  layout->setAlignment(Qt::AlignBottom | Qt::AlignHCenter);
  connect(&manager, &ToastManager::messagesChanged, this, &ThisToastView::sync);
  sync();
}

QList<ToastRowView*> ThisToastView::rows() const {
  QList<ToastRowView*> out;
  for (const ToastMessage& m : manager_.messages())
    if (ToastRowView* row = rows_.value(m.id)) out << row;
  return out;
}

void ThisToastView::sync() {
  auto* layout = static_cast<QVBoxLayout*>(this->layout());
  QSet<QUuid> live;
  for (const ToastMessage& m : manager_.messages()) live.insert(m.id);
  for (auto it = rows_.begin(); it != rows_.end();) {
    if (!live.contains(it.key())) {
      if (it.value()) it.value()->deleteLater();
      it = rows_.erase(it);
    } else {
      ++it;
    }
  }
  for (const ToastMessage& m : manager_.messages()) {
    if (rows_.contains(m.id)) continue;
    auto* row = new ToastRowView(m, manager_, 0.0, this);
    row->installEventFilter(this);
    rows_.insert(m.id, row);
    layout->addWidget(row);
    if (isVisible()) row->show();
  }
  // Keep the rows in the manager's order.
  int index = 0;
  for (ToastRowView* row : rows()) {
    layout->removeWidget(row);
    layout->insertWidget(index++, row);
  }
  adjustSize();
  updateMask();
}

bool ThisToastView::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
      if (qobject_cast<ToastRowView*>(watched)) updateMask();
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

void ThisToastView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  updateMask();
}

void ThisToastView::updateMask() {
  // The mask limits where the column is hit (and drawn) to its rows; the
  // column draws nothing of its own elsewhere.
  QRegion rowsArea;
  for (const QPointer<ToastRowView>& row : std::as_const(rows_))
    if (row && !row->isHidden()) rowsArea += row->geometry();
  if (rowsArea.isEmpty())
    clearMask();
  else
    setMask(rowsArea);
}

// ---- the overlay ----

ToastModifier::ToastModifier(QWidget* screen, ToastManager& manager)
    : QObject(screen), screen_(screen), manager_(&manager) {
  column_ = new ThisToastView(manager, screen);
  column_->setAttribute(Qt::WA_NoSystemBackground);
  screen->installEventFilter(this);
  connect(&manager, &ToastManager::messagesChanged, this, [this] { MainQueue::async([this] { place(); }, this); });
  place();
}

bool ToastModifier::eventFilter(QObject* watched, QEvent* event) {
  if (watched == screen_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) place();
  if (watched == screen_ && event->type() == QEvent::ChildAdded) MainQueue::async([this] { place(); }, this);
  return false;
}

void ToastModifier::place() {
  if (!screen_) return;
  // Only the rows take clicks (the column's mask); the rest of the screen
  // stays usable. Every row keeps its height: more toasts than the screen
  // holds run past its top, the newest staying at the bottom.
  const int width = screen_->width();
  const int height = column_->hasHeightForWidth() ? column_->heightForWidth(width) : column_->sizeHint().height();
  column_->setGeometry(0, screen_->height() - height, width, height);
  column_->setVisible(!manager_->messages().isEmpty());
  column_->raise();
}

}  // namespace vp
