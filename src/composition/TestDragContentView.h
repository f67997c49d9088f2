// The drag demo: two floating cards, each dragged, zoomed and shifted through
// its own drag state (kept under "prefmystructkey1" and "prefmystructkey2").
// A tap on a card selects it and the zoom and shift control panel then drives
// that card; buttons flip the application's toast, sidebar and spinning
// flags, and while spinning the cards, a long text and two icons turn
// together.
#pragma once

#include "composition/ZoomShiftControls.h"
#include "views/Binding.h"

#include <QList>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

class QLabel;
class QPushButton;

namespace vp {

class DraggableData;
class FloatingView;
class TransformedView;

class TestDragContentView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int numberOfSubviews = 2;
  static inline const QString kKeyPrefix = QStringLiteral("prefmystructkey");
  static inline const QString kHint = QStringLiteral("Hilight an object to show zoom/shift control...");

  explicit TestDragContentView(QWidget* parent = nullptr);

  // Selects the card of `keyname` (keys compared without regard to case), or
  // unselects it when it was selected; every other card is unselected.
  void doSelectItem(const std::optional<QString>& keyname);
  // The first drag state whose key equals `keyname` without regard to case.
  DraggableData* getSelectedItem(const std::optional<QString>& keyname) const;

  QString selectedkeyname() const { return selectedkeyname_; }
  const std::vector<DraggableData*>& dragarray() const { return dragarray_; }
  bool isSidebarVisible() const { return isSidebarVisible_; }
  double rotateDegrees() const { return rotateDegrees_.get(); }

  FloatingView* card(int index) const;
  // What each card's frame reader reports (its frame's origin in its own
  // coordinates), kept apart from the card's stored shift.
  QSizeF cardFrameOrigin(int index) const;
  // The panel bound to the selected card; null while none is selected.
  ZoomShiftControls* controls() const { return controls_; }
  QLabel* hintLabel() const { return hint_; }
  QPushButton* button(const QString& title) const;
  TransformedView* longText() const { return longText_; }
  // The "gear" and "arrow.up" icons (shown only while spinning).
  const QList<TransformedView*>& icons() const { return icons_; }
  QWidget* iconRow() const { return iconRow_; }

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TransformedView* turning(QWidget* content, QWidget* parent);
  void cardTapped(int index);
  void refreshSelection();
  void refreshSpinning();
  void layoutLayers();
  void updateHitArea(FloatingView* card);

  std::vector<DraggableData*> dragarray_;
  QString selectedkeyname_;
  bool isSidebarVisible_ = false;
  Binding<double> rotateDegrees_{0.0};
  std::vector<Binding<QSizeF>> cardFrames_;

  QWidget* back_ = nullptr;
  TransformedView* longText_ = nullptr;
  QWidget* iconRow_ = nullptr;
  QList<TransformedView*> icons_;
  QList<FloatingView*> cards_;
  QWidget* bottom_ = nullptr;
  QPointer<ZoomShiftControls> controls_;
  QLabel* hint_ = nullptr;
  QPushButton* goBack_ = nullptr;
  QList<QPushButton*> buttons_;

  // A press on a card that has not moved past the drag distance yet.
  int pressedCard_ = -1;
  QPointF pressAt_;
  bool pressMoved_ = false;
};

}  // namespace vp
