// A widget that shows one content widget drawn through a shift, a zoom and a
// turn: a point p of the content (from its top-leading corner) is drawn at
// frame.topLeft + scale * (p + offset), turned by `rotation` degrees about the
// centre of the content's frame. The frame is this widget's rectangle unless
// a fixed one is set; the content is laid out at the frame's size and is never
// shown itself; this widget receives the mouse, gesture and show events that
// the shift and magnification modifiers act on.
#pragma once

#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QTransform>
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
  // Degrees, clockwise on screen, about the centre of the content's frame.
  double rotation() const { return rotation_; }
  void setRotation(double degrees);

  // Where the content lies before it is shifted, zoomed and turned, in this
  // widget's coordinates. An empty rectangle (the default) means the whole
  // widget, following its size.
  QRectF contentFrame() const;
  void setContentFrame(const QRectF& frame);

  // While set, this widget paints nothing itself: an ancestor draws it
  // through paintContent(), unclipped by this widget's rectangle.
  void setPaintedByAncestor(bool on);
  bool paintedByAncestor() const { return paintedByAncestor_; }

  // Painters run after the content, in content coordinates (inside the same
  // shift and zoom), in the order added.
  using OverlayPainter = std::function<void(QPainter&, const QRectF& contentRect)>;
  void addOverlay(OverlayPainter painter);

  // Where a content point is drawn, in this widget's coordinates.
  QPointF mapFromContent(const QPointF& contentPoint) const;
  // The content-to-widget mapping of mapFromContent.
  QTransform contentTransform() const;
  // The content's rectangle as drawn (four corners, in this widget's
  // coordinates), grown by `margin` content points on every side.
  QPolygonF drawnOutline(double margin = 0) const;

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
  double rotation_ = 0.0;
  QRectF fixedFrame_;
  bool paintedByAncestor_ = false;
  std::vector<OverlayPainter> overlays_;
};

}  // namespace vp
