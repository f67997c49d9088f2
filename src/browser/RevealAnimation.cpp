#include "browser/RevealAnimation.h"

#include <algorithm>

namespace vp {

RevealAnimation::RevealAnimation(QWidget* target, int durationMs, QEasingCurve curve)
    : QObject(target),
      target_(target),
      animation_(new QPropertyAnimation(target, "maximumHeight", this)),
      shown_(!target->isHidden()) {
  animation_->setDuration(durationMs);
  animation_->setEasingCurve(curve);
  connect(animation_, &QPropertyAnimation::finished, this, &RevealAnimation::done);
}

void RevealAnimation::setShown(bool shown) {
  if (!target_ || shown == shown_) return;
  shown_ = shown;
  animation_->stop();
  // Off screen there is nothing to watch: change at once.
  QWidget* parent = target_->parentWidget();
  if (!parent || !parent->isVisible()) {
    target_->setVisible(shown);
    done();
    return;
  }
  // The widget's own limits are lifted while it moves (a minimum would hold
  // it open) and given back at the end.
  if (!moving_) {
    moving_ = true;
    savedMinimum_ = target_->minimumHeight();
    savedMaximum_ = target_->maximumHeight();
    target_->setMinimumHeight(0);
  }
  // Start from the height on screen now, which is mid-way when turning round.
  const int from = target_->isHidden() ? 0 : std::min(target_->height(), target_->maximumHeight());
  const int natural = std::clamp(std::max(target_->sizeHint().height(), target_->minimumSizeHint().height()),
                                 savedMinimum_, savedMaximum_);
  if (shown) {
    target_->setMaximumHeight(from);
    target_->setVisible(true);
  }
  animation_->setStartValue(from);
  animation_->setEndValue(shown ? natural : 0);
  animation_->start();
}

void RevealAnimation::done() {
  if (!target_) return;
  if (!shown_) target_->setVisible(false);
  if (moving_) {
    moving_ = false;
    target_->setMinimumHeight(savedMinimum_);
    target_->setMaximumHeight(savedMaximum_);
  }
  emit finished(shown_);
}

}  // namespace vp
