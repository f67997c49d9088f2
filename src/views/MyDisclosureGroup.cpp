/*
 * Lays out a clickable header above optional content and keeps both in step with a bound flag. A
 * click never changes the widgets directly: it flips the binding later, and the binding's observer
 * calls sync() to update arrow and content.
 */
#include "views/MyDisclosureGroup.h"

#include "platform/MainQueue.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace vp {

MyDisclosureGroup::MyDisclosureGroup(const QString& title, Binding<bool> isExpanded, QWidget* content,
                                     QWidget* parent)
    : QWidget(parent), title_(title), isExpanded_(std::move(isExpanded)), content_(content) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  header_ = new QWidget(this);
  header_->setObjectName(QStringLiteral("disclosureLabel"));
  header_->setCursor(Qt::PointingHandCursor);
  auto* hl = new QHBoxLayout(header_);
  hl->setContentsMargins(2, 2, 2, 2);
  arrow_ = new QLabel(header_);
  auto* text = new QLabel(title, header_);
  hl->addWidget(arrow_);
  hl->addWidget(text, 1);
  header_->installEventFilter(this);
  layout->addWidget(header_);
  if (content_) layout->addWidget(content_);
  isExpanded_.observe([this](const bool&) { sync(); }, this);
  sync();
}

bool MyDisclosureGroup::eventFilter(QObject* watched, QEvent* event) {
  if (watched == header_ && event->type() == QEvent::MouseButtonRelease) {
    auto* me = static_cast<QMouseEvent*>(event);
    // A release outside the header, after dragging away, does not count as a click.
    if (me->button() == Qt::LeftButton && header_->rect().contains(me->position().toPoint())) {
      Binding<bool> flag = isExpanded_;
      // Captures the binding and not `this`, so the group may be gone when the timer fires. The
      // flag is read at that moment, so two quick clicks toggle twice.
      MainQueue::asyncAfter(0.1, [flag]() mutable { flag.set(!flag.get()); });
      return true;
    }
  }
  return false;
}

void MyDisclosureGroup::sync() {
  arrow_->setText(isExpanded_.get() ? QStringLiteral("\u25BE") : QStringLiteral("\u25B8"));
  if (content_) content_->setVisible(isExpanded_.get());
}

}  // namespace vp
