// Page layouts described in XML, rendered to JPEG.
//
//   <layout width="8.5" height="11" dpi="300">
//     <image src="photo.jpg" x="0.5" y="0.5" width="7.5" height="5"/>
//     <text string="Caption" x="0.5" y="6" width="7.5" height="1" fontSize="24"/>
//   </layout>
//
// Sizes are inches from the page's top-left corner; "layout", "image" and
// "text" elements are recognised anywhere in the document, in document
// order (later items are drawn over earlier ones). Image files are looked up
// in the desktop folder, then among the application's resources. Texts are
// drawn in red, wrapped inside their rectangle.
#pragma once

#include "composition/PrettyPrintDeep.h"
#include "vntksl/XmlEvents.h"

#include <QList>
#include <QRectF>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QImage;

namespace vp {

class LayoutRenderer : public XmlEventDelegate {
 public:
  struct RectAttributes {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
  };
  struct LayoutItem {
    enum class Kind { Image, Text };
    Kind kind = Kind::Image;
    QString src;     // Image: the file name
    QString string;  // Text: the text to draw
    QRectF rect;     // inches
    qint64 fontSize = 12;
    QString description() const;
  };

  static constexpr double kDefaultWidth = 8.0;
  static constexpr double kDefaultHeight = 10.0;
  static constexpr double kDefaultDpi = 300.0;
  // Largest page side and page memory the renderer accepts.
  static constexpr qint64 kMaxSide = 32767;
  static constexpr qint64 kMaxBytes = qint64(1) << 30;

  double width = 0;
  double height = 0;
  double dpi = 72.0;
  QList<LayoutItem> items;
  std::optional<QString> currentElement;
  XmlAttributes currentAttributes;

  std::optional<RectAttributes> parseRectAttributes(const XmlAttributes& attributes) const;

  void startElement(const QString& name, const XmlAttributes& attributes) override;
  void endElement(const QString& name) override;
  void parseError(const QString& description) override;

  DumpValue dump() const;
};

// Renders the layout document to a JPEG file at `outputFilePath`. The file is
// replaced only when the new page was written in full; on any failure a line
// is printed and the previous file stays. Returns whether the file was
// written.
bool RenderLayoutToJPG_multi(const QString& xmlString, const QString& outputFilePath);

// The sample render of the home screen: "MyLayout.xml" (desktop folder first,
// then the resources) to "rendered_layout.jpg" in the desktop folder, opened
// with the desktop's default viewer when it was written. It reads and
// decodes the pictures the layout names where it is called: screens call it
// off the window's thread; the file is opened on the application's thread.
void testSampleLayoutMulti();

// How testSampleLayoutMulti() opens the rendered file (the desktop's default
// handler unless replaced, e.g. by tests). Returns the previous opener.
using FileOpener = std::function<void(const QUrl&)>;
FileOpener setLayoutFileOpener(FileOpener opener);

}  // namespace vp
