// The bare template page and the screen that shows it with a debug panel,
// the zoom and shift controls, a template picker and "render to file...".
// The screen hands its own drag state and ratio to the page, so the panel
// and the picker drive the page shown and the page rendered.
#pragma once

#include "platform/Published.h"

#include <QDialog>
#include <QImage>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;

namespace vp {

class DraggableData;
class FloatingImageView;
class PickAspectRatioView;
class PictureLayer;
class ZoomShiftControls;

// Background picture, paper with the floating photo, overlay picture.
class TestTemplateView : public QWidget {
  Q_OBJECT
 public:
  // Without a drag state the page makes its own, under the page screens' key.
  explicit TestTemplateView(DraggableData* data = nullptr, double aspectRatioValue = 4.0 / 3.0,
                            QWidget* parent = nullptr);

  void setAspectRatioValue(double value);
  double aspectRatioValue() const { return aspectRatioValue_; }
  DraggableData* draggableData() const;
  QWidget* paper() const { return paper_; }
  FloatingImageView* photo() const { return photo_; }

  // The drag origin: the photo's frame origin relative to the paper plus the
  // drag offset.
  QPointF finalDraggableOrigin22(const QRectF& dragframe, const QSizeF& draggableOffset);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void layoutLayers();
  void offsetChanged(const QSizeF& offset);

  QPointer<DraggableData> draggableData1_;
  double aspectRatioValue_;
  QRectF myfloatingviewrect_;
  QPointF offsetPoint_;
  QPointF dragoriginpoint_;
  QRectF dragframe_;
  PictureLayer* backdrop_ = nullptr;
  QWidget* paper_ = nullptr;
  FloatingImageView* photo_ = nullptr;
  QWidget* spill_ = nullptr;
  QWidget* overlay_ = nullptr;
  QWidget* frame_ = nullptr;
};

class TestZoomShiftView_TESTING : public QWidget {
  Q_OBJECT
 public:
  explicit TestZoomShiftView_TESTING(QWidget* parent = nullptr);

  // "render to file...": renders a fresh template page (a blank page before
  // the screen was first shown) to "rendered-page.jpg" on the desktop and
  // shows it in the render sheet.
  void render();
  void showToast();

  DraggableData* draggableData() const { return draggableData1_; }
  TestTemplateView* drawingView() const { return drawingview_; }
  QLabel* placeholderLabel() const { return placeholder_; }
  QCheckBox* showControlsToggle() const { return showextrasToggle_; }
  QLabel* showControlsLabel() const { return showextrasLabel_; }
  QCheckBox* enableZoomToggle() const { return enablezoomToggle_; }
  QWidget* extrasPanel() const { return extras_; }
  ZoomShiftControls* controls() const { return controls_; }
  PickAspectRatioView* aspectRatioPicker() const { return picker_; }
  QPushButton* renderButton() const { return renderButton_; }
  QDialog* renderSheet() const { return sheet_; }
  std::optional<QImage> cpimage() const { return cpimage_; }
  QStringList topDebugLines() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void appear();
  void refresh();
  void layoutLayers();
  void presentSheet();

  DraggableData* draggableData1_;
  bool enablezoom_ = true;
  bool showextras_ = false;
  bool showsnapshot_ = false;
  std::optional<QImage> cpimage_;
  QString selectedAspectRatioString_;
  double aspectRatioValue_;
  QRectF myfloatingviewrect_;
  QPointF offsetPoint_;
  QPointF dragoriginpoint_;
  QRectF dragframe_;

  QLabel* canYouSee_ = nullptr;
  QLabel* placeholder_ = nullptr;
  QPointer<TestTemplateView> drawingview_;
  QWidget* extras_ = nullptr;
  QList<QLabel*> topDebugLabels_;
  ZoomShiftControls* controls_ = nullptr;
  PickAspectRatioView* picker_ = nullptr;
  QCheckBox* enablezoomToggle_ = nullptr;
  QPushButton* toastButton_ = nullptr;
  QPushButton* renderButton_ = nullptr;
  QWidget* strip_ = nullptr;
  QCheckBox* showextrasToggle_ = nullptr;
  QLabel* showextrasLabel_ = nullptr;
  QWidget* frame_ = nullptr;
  QPointer<QDialog> sheet_;
};

// Switches of a template page; nothing creates it yet.
class TemplateData : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  Published<bool> enablezoom{false};
  Published<bool> enableshift{false};
  Published<bool> isDragging{false};
};

}  // namespace vp
