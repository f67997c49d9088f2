// The floating items of the page screens: the floating photo with its status
// texts, and the floating card of the drag demo. Both move and zoom through
// the shift and magnification modifiers on their DraggableData.
#pragma once

#include "views/TransformedView.h"

#include <QMargins>
#include <QPointer>

class QLabel;

namespace vp {

class DraggableData;
class MagnificationViewModifier;
class ShiftModifier;

class FloatingImageView : public TransformedView {
  Q_OBJECT
 public:
  FloatingImageView(DraggableData* data, const QString& mystring, QWidget* parent = nullptr);

  ShiftModifier* shiftModifier() const { return shift_; }
  MagnificationViewModifier* magnificationModifier() const { return magnification_; }
  // The caption label ("...dragging..." while a drag is in progress).
  QLabel* captionLabel() const { return caption_; }
  QLabel* zoomingLabel() const { return zooming_; }
  QLabel* currentZoomLabel() const { return currentZoom_; }
  QLabel* totalZoomLabel() const { return totalZoom_; }
  // Room kept, beyond the usual margins, between the photo's edges and its
  // texts (at zoom 1): where a frame is drawn over the photo.
  void setTextMargins(const QMargins& extra);

 private:
  void refresh();

  QMargins baseMargins_;

  QPointer<DraggableData> data_;
  QString mystring_;
  ShiftModifier* shift_ = nullptr;
  MagnificationViewModifier* magnification_ = nullptr;
  QLabel* caption_ = nullptr;
  QLabel* zooming_ = nullptr;
  QLabel* currentZoom_ = nullptr;
  QLabel* totalZoom_ = nullptr;
};

class FloatingView : public TransformedView {
  Q_OBJECT
 public:
  static constexpr QSize kCardSize{200, 150};

  FloatingView(DraggableData* data, const QString& mystring, QWidget* parent = nullptr);

  QWidget* card() const { return card_; }
  ShiftModifier* shiftModifier() const { return shift_; }
  MagnificationViewModifier* magnificationModifier() const { return magnification_; }

 protected:
  // The card keeps its size, centred in the space this view is given.
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refresh();

  QPointer<DraggableData> data_;
  QString mystring_;
  QWidget* card_ = nullptr;
  QWidget* ants_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* dragging_ = nullptr;
  QLabel* zooming_ = nullptr;
  QLabel* keyname_ = nullptr;
  QLabel* offset_ = nullptr;
  QLabel* zoom_ = nullptr;
  ShiftModifier* shift_ = nullptr;
  MagnificationViewModifier* magnification_ = nullptr;
};

}  // namespace vp
