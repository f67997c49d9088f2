// The zoom and shift control panel of one floating item: eight buttons that
// write command words into the item's DraggableData. The modifiers on the
// item carry the words out.
#pragma once

#include <QPointer>
#include <QWidget>

class QAbstractButton;
class QLabel;

namespace vp {

class DraggableData;

class ZoomShiftControls : public QWidget {
  Q_OBJECT
 public:
  // `whichside`: ideal and largest side of each of the two square sections;
  // `minside`: their smallest side.
  ZoomShiftControls(DraggableData* data, double whichside, double minside, QWidget* parent = nullptr);

  // The button that writes `word` ("zoomin", "zoomreset", "shiftleft", ...).
  QAbstractButton* button(const QString& word) const;
  QWidget* zoomSection() const { return zoomSection_; }
  QWidget* shiftSection() const { return shiftSection_; }

 private:
  QWidget* section(const QString& title, QLayout* buttons);
  QAbstractButton* makeButton(const QString& symbol, const QString& word, bool repeats);

  QPointer<DraggableData> data_;
  double whichside_;
  double minside_;
  QWidget* zoomSection_ = nullptr;
  QWidget* shiftSection_ = nullptr;
};

}  // namespace vp
