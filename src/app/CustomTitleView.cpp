#include "app/CustomTitleView.h"

#include "platform/Print.h"

#include <QHBoxLayout>
#include <QPainter>

namespace vp {

CustomTitleView::CustomTitleView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("CustomTitleView"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  button_ = new QPushButton(QStringLiteral("Custom TitleCustom "), this);
  button_->setObjectName(QStringLiteral("customTitleButton"));
  button_->setFlat(true);
  button_->setCursor(Qt::PointingHandCursor);
  button_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  QFont f = button_->font();
  f.setBold(true);
  f.setPointSizeF(f.pointSizeF() * 0.9);
  button_->setFont(f);
  button_->setStyleSheet(QStringLiteral(
      "QPushButton#customTitleButton { color: white; border: none; border-radius: 20px; padding: 2px 12px; }"));
  layout->addWidget(button_);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  connect(button_, &QPushButton::clicked, this, [] { print(QStringLiteral("do something ")); });
}

void CustomTitleView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(QPen(Qt::white, 2));
  p.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
}

}  // namespace vp
