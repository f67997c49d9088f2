// A widget that shows one content widget drawn through a shift and a zoom:
// a point p of the content (from its top-leading corner) is drawn at
// scale * (p + offset). The content is laid out at this widget's size and is
// never shown itself; this widget receives the mouse, gesture and show events
// that the shift and magnification modifiers act on.
#pragma once

#include <QPointF>
#include <QWidget>

#include <functional>
#include <vector>

namespace vp {

class TransformedView : public QWidget {
  Q_OBJECT
 public:
  // Takes ownership of `content`.
  explicit TransformedView(QWidget* content, QWidget* parent = nullptr);

  QWidget* content() const { return content_; }

  QPointF offset() const { return offset_; }
  void setOffset(const QPointF& offset);
  double scale() const { return scale_; }
  void setScale(double scale);

  // Painters run after the content, in content coordinates (inside the same
  // shift and zoom), in the order added.
  using OverlayPainter = std::function<void(QPainter&, const QRectF& contentRect)>;
  void addOverlay(OverlayPainter painter);

  // Where a content point is drawn, in this widget's coordinates.
  QPointF mapFromContent(const QPointF& contentPoint) const;

  // Draws the shifted and zoomed content with `painter`, whose origin is
  // this widget's top-left corner; nothing limits it to this widget's
  // rectangle but the painter's own clip.
  void paintContent(QPainter& painter);

  // Schedules a repaint and tells drawingChanged.
  void redraw();

 signals:
  // What paintContent draws has changed.
  void drawingChanged();

 public:

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* content_;
  QPointF offset_;
  double scale_ = 1.0;
  std::vector<OverlayPainter> overlays_;
};

}  // namespace vp
