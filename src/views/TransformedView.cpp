#include "views/TransformedView.h"

#include <QEvent>
#include <QPainter>

#include <cmath>

namespace vp {

TransformedView::TransformedView(QWidget* content, QWidget* parent) : QWidget(parent), content_(content) {
  if (!content_) content_ = new QWidget;
  content_->setParent(this);
  content_->hide();
  // Anything that changes inside the content shows through on the next paint.
  content_->installEventFilter(this);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void TransformedView::setOffset(const QPointF& offset) {
  if (offset_ == offset) return;
  offset_ = offset;
  redraw();
}

void TransformedView::setScale(double scale) {
  if (scale_ == scale) return;
  scale_ = scale;
  redraw();
}

void TransformedView::addOverlay(OverlayPainter painter) {
  overlays_.push_back(std::move(painter));
  redraw();
}

QPointF TransformedView::mapFromContent(const QPointF& p) const { return scale_ * (p + offset_); }

QSize TransformedView::sizeHint() const { return content_->sizeHint(); }
QSize TransformedView::minimumSizeHint() const { return QSize(0, 0); }

void TransformedView::redraw() {
  update();
  emit drawingChanged();
}

void TransformedView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintContent(painter);
}

void TransformedView::paintContent(QPainter& painter) {
  if (!std::isfinite(scale_) || !std::isfinite(offset_.x()) || !std::isfinite(offset_.y())) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.scale(scale_, scale_);
  painter.translate(offset_);
  if (scale_ != 0) content_->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
  const QRectF rect(QPointF(0, 0), QSizeF(content_->size()));
  for (const OverlayPainter& overlay : overlays_) {
    painter.save();
    overlay(painter, rect);
    painter.restore();
  }
  painter.restore();
}

void TransformedView::resizeEvent(QResizeEvent*) {
  content_->resize(size());
  emit drawingChanged();
}

bool TransformedView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == content_ && (event->type() == QEvent::UpdateRequest || event->type() == QEvent::LayoutRequest))
    redraw();
  return QWidget::eventFilter(watched, event);
}

}  // namespace vp
