#include "browser/SpinningCircleProgress.h"

#include "platform/Print.h"

#include <QPainter>

namespace vp {

namespace {
QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }
}  // namespace

SpinningCircleProgress::SpinningCircleProgress(Binding<bool> isShowing, QWidget* parent)
    : QWidget(parent), isShowing_(isShowing) {
  setMinimumSize(54, 54);
  setStyleSheet(QStringLiteral("border: 2px solid black;"));
  spin_.setStartValue(0.0);
  spin_.setEndValue(360.0);
  spin_.setDuration(1000);
  spin_.setLoopCount(-1);
  connect(&spin_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    angle_ = v.toDouble();
    update();
  });
  isShowing_.observe(
      [this](bool showing) {
        print(QStringLiteral("onChange isshowing = ") + boolText(showing));
        follow(showing);
      },
      this);
}

void SpinningCircleProgress::follow(bool showing) {
  if (showing) {
    spin_.start();
  } else {
    spin_.stop();
    angle_ = 0;
  }
  update();
}

void SpinningCircleProgress::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  follow(isShowing_.get());
}

void SpinningCircleProgress::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::black, 2));
  p.drawRect(rect().adjusted(1, 1, -1, -1));
  if (!isShowing_.get()) return;
  p.translate(rect().center());
  p.rotate(angle_);
  p.setPen(QPen(Qt::red, 4));
  p.drawArc(QRectF(-25, -25, 50, 50), 0, int(-0.7 * 360 * 16));
}

}  // namespace vp
