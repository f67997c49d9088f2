#include "app/ErrorContentView.h"

#include "views/Presentation.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace vp {

namespace {

class RedCard : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 16, 16);
    p.fillPath(path, Qt::red);
  }
};

}  // namespace

ErrorContentView::ErrorContentView(const QString& mainmesg, const QString& detailmesg, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("ErrorContentView"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(16, 16, 16, 16);
  card_ = new RedCard(this);
  outer->addWidget(card_, 0, Qt::AlignCenter);

  auto* layout = new QVBoxLayout(card_);
  layout->setContentsMargins(16, 16, 16, 16);
  main_ = new QLabel(mainmesg, card_);
  main_->setObjectName(QStringLiteral("mainmesg"));
  detail_ = new QLabel(detailmesg, card_);
  detail_->setObjectName(QStringLiteral("detailmesg"));
  detail_->setWordWrap(true);
  dismiss_ = new QPushButton(QStringLiteral("dismiss"), card_);
  dismiss_->setObjectName(QStringLiteral("dismiss"));
  for (QWidget* w : {static_cast<QWidget*>(main_), static_cast<QWidget*>(detail_)}) {
    w->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(w, 0, Qt::AlignHCenter);
  }
  layout->addWidget(dismiss_, 0, Qt::AlignHCenter);
  connect(dismiss_, &QPushButton::clicked, this, [this] { dismiss(this); });
}


}  // namespace vp
