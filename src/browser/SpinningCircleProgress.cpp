#include "browser/SpinningCircleProgress.h"

#include "platform/Print.h"

#include <QPainter>

namespace vp {

namespace {
constexpr int kSide = 54;  // the 50-point arc inside a frame 2 wide
}  // namespace

SpinningCircleProgress::SpinningCircleProgress(Binding<bool> isShowing, QWidget* parent)
    : QWidget(parent), isShowing_(isShowing) {
  spin_.setStartValue(0.0);
  spin_.setEndValue(360.0);
  spin_.setDuration(1000);
  spin_.setLoopCount(-1);
  connect(&spin_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    angle_ = v.toDouble();
    update();
  });
  setFixedSize(kSide, kSide);
  if (!isShowing_.get()) hide();
  isShowing_.observe(
      [this](bool showing) {
        print(QStringLiteral("onChange isshowing = ") + boolText(showing));
        follow(showing);
      },
      this);
}

void SpinningCircleProgress::follow(bool showing) {
  // The arc in its black frame while spinning; nothing at all (no room, no
  // frame) while off.
  if (!showing)
    hide();
  else if (parentWidget())
    show();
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
  if (!isShowing_.get()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::black, 2));
  p.drawRect(rect().adjusted(1, 1, -1, -1));
  p.translate(rect().center());
  p.rotate(angle_);
  p.setPen(QPen(Qt::red, 4));
  p.drawArc(QRectF(-25, -25, 50, 50), 0, int(-0.7 * 360 * 16));
}

}  // namespace vp
