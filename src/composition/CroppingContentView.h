// The cropper screen: a floating box, movable as a whole by a drag or the
// arrow keys (its shift kept under "prefmystructkey3"), carrying three labels
// and a crop overlay: a translucent rectangle dragged around and four
// numbered corner handles that resize it, inside an area the size of the
// screen centred on the box. The crop rectangle lives as long as the screen.
#pragma once

#include "views/Binding.h"

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <vector>

class QLabel;
class QPushButton;

namespace vp {

class DraggableData;
class ShiftModifier;
class TransformedView;

// The crop rectangle inside its area, with its handles. The geometry is pure:
// the drawing and the gestures of the screen go through these functions.
class CropOverlay2 {
 public:
  static constexpr double kMinimumSide = 50;
  static constexpr double kHandleDiameter = 40;
  static constexpr double kDragMinimumDistance = 10;

  CropOverlay2(Binding<QRectF> cropRect, const QSizeF& imageSize, std::vector<QColor> mycolors);

  // Corner of `rect` for a handle: 0 top-left, 1 top-right, 2 bottom-right,
  // 3 bottom-left; any other index (0, 0).
  static QPointF getCornerPosition(const QRectF& rect, int index);
  // The rectangle after handle `index` is dragged to `location`: the two edges
  // meeting at the handle's corner move, then the position is kept inside the
  // area and the size between 50 and the area's size.
  static QRectF adjustCorner(const QRectF& rect, const QSizeF& area, int index, const QPointF& location);
  // The rectangle after a drag of the whole to `location`: its centre follows
  // the location, stopping at the area's edges.
  static QRectF moveRect(const QRectF& rect, const QSizeF& area, const QPointF& location);

  QPointF getCornerPosition(int index) const { return getCornerPosition(cropRect_.get(), index); }
  void adjustCorner(int index, const QPointF& location) {
    cropRect_.set(adjustCorner(cropRect_.get(), imageSize_, index, location));
  }

  Binding<QRectF> cropRect() const { return cropRect_; }
  QSizeF imageSize() const { return imageSize_; }
  void setImageSize(const QSizeF& size) { imageSize_ = size; }
  const std::vector<QColor>& mycolors() const { return mycolors_; }

  // The handle under `point` (area coordinates), or -1.
  int handleAt(const QPointF& point) const;
  // Draws the area's rectangle and handles with the area's top-left at the
  // painter's origin.
  void paint(QPainter& painter) const;

 private:
  Binding<QRectF> cropRect_;
  QSizeF imageSize_;
  std::vector<QColor> mycolors_;
};

// The floating box: "floatingview..." at the top, the caption (or
// "\n...adjusting..." while dragging), and two nested translucent rectangles
// `width` by `height`, on a rounded white card.
class ResizableFloatingView : public QWidget {
  Q_OBJECT
 public:
  ResizableFloatingView(Binding<bool> isDragging, Binding<double> width, Binding<double> height,
                        const QString& mystring, QWidget* parent = nullptr);
  QString mystring() const { return mystring_; }
  QLabel* captionLabel() const { return caption_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();
  Binding<bool> isDragging_;
  Binding<double> width_;
  Binding<double> height_;
  QString mystring_;
  QLabel* caption_ = nullptr;
};

// Lays "Top of OverlayModifier", "SOMEWHERE in the MIDDLE" and "Bottom of
// OverlayModifier" over `content`, and `overlayView` over those, all centred.
class OverlayModifier : public QObject {
  Q_OBJECT
 public:
  OverlayModifier(QWidget* content, QWidget* overlayView);
  QWidget* labels() const { return labels_; }
  QWidget* overlayView() const { return overlayView_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place();
  QWidget* content_;
  QWidget* labels_;
  QWidget* overlayView_;
};

class CroppingContentView : public QWidget {
  Q_OBJECT
 public:
  static inline const QString kDragStateKey = QStringLiteral("prefmystructkey3");
  static constexpr QRectF kStartRect{50, 50, 200, 200};

  explicit CroppingContentView(QWidget* parent = nullptr);

  QRectF cropRect() const { return cropRect_.get(); }
  const CropOverlay2& cropOverlay() const { return overlay_; }
  // The crop area's top-left corner in this screen's coordinates.
  QPointF areaOrigin() const;
  ResizableFloatingView* floatingBox() const { return box_; }
  TransformedView* shiftedStack() const { return stack_; }
  ShiftModifier* shiftModifier() const { return shift_; }
  DraggableData* draggableData() const { return data_; }
  QPushButton* dismissButton() const { return dismiss_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* makeBorder();
  void layoutStack();
  QPointF toArea(const QPointF& stackPoint) const;

  Binding<QRectF> cropRect_{kStartRect};
  Binding<bool> isDragging_{false};
  Binding<double> width_{200};
  Binding<double> height_{200};
  CropOverlay2 overlay_;
  DraggableData* data_ = nullptr;
  TransformedView* stack_ = nullptr;
  QWidget* stage_ = nullptr;
  ResizableFloatingView* box_ = nullptr;
  OverlayModifier* labels_ = nullptr;
  ShiftModifier* shift_ = nullptr;
  QPushButton* dismiss_ = nullptr;
  QWidget* border_ = nullptr;
  // Drag in progress on the crop overlay: -1 none, 0..3 a handle, 4 the
  // rectangle; it changes the rectangle once past the minimum distance.
  int pressedPart_ = -1;
  bool cropDragging_ = false;
  QPointF pressAt_;
};

}  // namespace vp
