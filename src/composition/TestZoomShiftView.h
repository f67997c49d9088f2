// The page-composition screen: a paper of a chosen aspect-ratio template in
// front of a background picture and under an overlay picture; on the paper a
// caption and a floating photo that the user drags, zooms and shifts. The
// drawing view (caption and photo) renders to "rendered-page.jpg" on the
// desktop and shows in a sheet.
#pragma once

#include <QDialog>
#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <memory>
#include <optional>

class QCheckBox;

class QLabel;
class QPushButton;

namespace vp {

class DraggableData;
class PickAspectRatioView;
class StoreWaitNotice;
class ZoomShiftControls;

class TestZoomShiftView : public QWidget {
  Q_OBJECT
 public:
  // The key under which the floating photo's offset and zoom persist; shared
  // with the layout sample's paper.
  static inline const QString kDragStateKey = QStringLiteral("unknownkey");
  static inline const QString kDragStateLabel = QStringLiteral("Inside TestZoomShiftView");

  explicit TestZoomShiftView(QWidget* parent = nullptr);

  // A new drawing view: the caption " Detailed View..." over the floating
  // photo, sharing this screen's drag state.
  std::unique_ptr<QWidget> createDetailView();
  // The drag origin: the drawing view's frame origin relative to the paper
  // plus the drag offset.
  QPointF finalDraggableOrigin22(const QRectF& dragframe, const QSizeF& draggableOffset);

  // "render to file...": renders the drawing view to "rendered-page.jpg" on
  // the desktop and shows it in the render sheet.
  void render();
  // "Toast Message".
  void showToast();

  DraggableData* draggableData() const { return draggableData1_; }
  QWidget* paper() const { return paper_; }
  QWidget* drawingView() const { return drawingview_; }
  PickAspectRatioView* aspectRatioPicker() const { return picker_; }
  ZoomShiftControls* controls() const { return controls_; }
  QCheckBox* showDebugToggle() const { return showextrasToggle_; }
  QCheckBox* enableControlsToggle() const { return enablecontrolsToggle_; }
  QWidget* topDebugView() const { return topDebug_; }
  QWidget* botDebugView() const { return botDebug_; }
  QPushButton* renderButton() const { return renderButton_; }
  QPushButton* toastButton() const { return toastButton_; }
  QDialog* renderSheet() const { return sheet_; }
  // Says that the placement waits for the preferences while it does.
  StoreWaitNotice* waitNotice() const { return waitNotice_; }
  std::optional<QImage> cpimage() const { return cpimage_; }
  QRectF myfloatingviewrect() const { return myfloatingviewrect_; }
  QPointF offsetPoint() const { return offsetPoint_; }
  QPointF dragoriginpoint() const { return dragoriginpoint_; }
  double aspectRatioValue() const { return aspectRatioValue_; }
  QString selectedAspectRatioString() const { return selectedAspectRatioString_; }
  // The texts of the top debug panel, in order.
  QStringList topDebugLines() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void layoutLayers();
  void offsetChanged(const QSizeF& offset);
  void refreshDebug();
  void presentSheet();

  DraggableData* draggableData1_;
  bool enablecontrols_ = false;
  bool showsnapshot_ = false;
  bool showextras_ = false;
  std::optional<QImage> cpimage_;
  QString selectedAspectRatioString_;
  double aspectRatioValue_;
  QRectF myfloatingviewrect_;
  QPointF offsetPoint_;
  QPointF dragoriginpoint_;
  QRectF dragframe_;

  QWidget* backdrop_ = nullptr;
  QWidget* paper_ = nullptr;
  QWidget* drawingview_ = nullptr;
  QWidget* spill_ = nullptr;
  QWidget* overlay_ = nullptr;
  QWidget* frame_ = nullptr;
  QWidget* centrePanel_ = nullptr;
  QWidget* settingsPanel_ = nullptr;
  QWidget* topDebug_ = nullptr;
  QWidget* botDebug_ = nullptr;
  ZoomShiftControls* controls_ = nullptr;
  PickAspectRatioView* picker_ = nullptr;
  StoreWaitNotice* waitNotice_ = nullptr;
  QCheckBox* showextrasToggle_ = nullptr;
  QCheckBox* enablecontrolsToggle_ = nullptr;
  QPushButton* renderButton_ = nullptr;
  QPushButton* toastButton_ = nullptr;
  QList<QLabel*> topDebugLabels_;
  QPointer<QDialog> sheet_;
};

}  // namespace vp
