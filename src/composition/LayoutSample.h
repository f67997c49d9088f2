// A page layout record kept in a small XML file ("layout.xml" in the
// documents folder), and the sample screen that writes and reads it:
//
//   <layout>
//       <page size="800.0x1000.0" />
//       <image size="200.0x300.8" offset="0.0x0.0" />
//   </layout>
#pragma once

#include "composition/PrettyPrintDeep.h"
#include "vntksl/XmlEvents.h"

#include <QRectF>
#include <QSizeF>
#include <QUrl>
#include <QWidget>

#include <optional>

class QLabel;

namespace vp {

class DraggableData;

struct LayoutRecord {
  QSizeF pageSize;
  QSizeF imageSize;
  QSizeF imageOffset;
  DumpValue dump() const;
  bool operator==(const LayoutRecord&) const = default;
};

// The file's exact text: four lines, no line feed after the last.
QByteArray layoutXmlText(const QSizeF& pageSize, const QSizeF& imageSize, const QSizeF& imageOffset);
// Writes the file atomically, replacing one already there; prints
// "Failed to write XML file: ..." on failure.
void saveLayoutToXML(const QSizeF& pageSize, const QSizeF& imageSize, const QSizeF& imageOffset, const QUrl& fileURL);
// Reads the file back; nothing when it cannot be read or parsed.
std::optional<LayoutRecord> loadLayoutFromXML(const QUrl& fileURL);

// "W" "x" "H": the numbers between lowercase "x"s (empty pieces dropped,
// pieces that are not numbers dropped); accepted only when exactly two
// remain.
QList<double> layoutPairNumbers(const QString& text);

class XMLParserDelegate2 : public XmlEventDelegate {
 public:
  XMLParserDelegate2(const QSizeF& pageSize, const QSizeF& imageSize, const QSizeF& imageOffset);
  QSizeF pageSize;
  QSizeF imageSize;
  QSizeF imageOffset;

  void startElement(const QString& name, const XmlAttributes& attributes) override;
  void endDocument() override;
  void parseError(const QString& description) override;
};

// Centres `view` in all the space offered, inside a new container.
QWidget* centered(QWidget* view);

// The sample screen: a paper with a draggable card and the floating photo,
// read-outs, and the "saveLayout()" / "loadLayout()" buttons.
class LayOutSampleContentView : public QWidget {
  Q_OBJECT
 public:
  explicit LayOutSampleContentView(const QString& namespaceName, QWidget* parent = nullptr);

  // "layout.xml" in the documents folder.
  static QUrl layoutFileURL();
  void saveLayout();
  void loadLayout();

  QSizeF offset() const { return offset_; }
  QRectF myrect() const { return myrect_; }
  QString namespaceName() const { return namespace_; }
  QStringList readouts() const;

 private:
  QSizeF offset_{0, 0};
  QString namespace_;
  QRectF myrect_;
  QList<QLabel*> readouts_;
};

// The paper of the sample screen: 2400 x 3000 units shown at the largest
// size that fits, a card half its width and height, and the floating photo
// (drag state "unknownkey", shared with the page screen).
class PaperView : public QWidget {
  Q_OBJECT
 public:
  explicit PaperView(QWidget* parent = nullptr);

  // Displayed paper size and card size for the space offered.
  struct Geometry {
    QSizeF paper;
    QSizeF card;
  };
  Geometry geometryFor(const QSizeF& offered) const;
  QWidget* card() const { return card_; }
  DraggableData* draggableData() const { return draggableData1_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  double paperWidth_ = 2400;
  double paperHeight_ = 3000;
  double cardWidth_ = 1200;
  double cardHeight_ = 1500;
  DraggableData* draggableData1_;
  QWidget* sheet_ = nullptr;
  QWidget* card_ = nullptr;
  QWidget* floating_ = nullptr;
};

// A red card that follows a drag: each drag starts from its starting place.
class DraggableView : public QWidget {
  Q_OBJECT
 public:
  DraggableView(double width, double height, QWidget* parent = nullptr);
  QSizeF offset() const { return offset_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QSizeF offset_{0, 0};
  QPointF pressAt_;
  bool pressed_ = false;
  bool dragging_ = false;
};

}  // namespace vp
