// A page-layout model built from a layout document (the renderer's
// language): the page size and resolution, one image and one text.
#pragma once

#include "composition/PrettyPrintDeep.h"
#include "vntksl/XmlEvents.h"

#include <QString>

#include <optional>

namespace vp {

struct myText {
  QString string;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double fontSize = 0;
  DumpValue dump() const;
  bool operator==(const myText&) const = default;
};

struct myImage {
  QString src;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  DumpValue dump() const;
  bool operator==(const myImage&) const = default;
};

struct Layout {
  double width;
  double height;
  double dpi;
  std::optional<myImage> image;
  std::optional<myText> text;
  myText dummyText{QStringLiteral("dummytext"), 0, 0, 50, 2, 10};
  QString mystring = QStringLiteral("preset string");
  DumpValue dump() const;
};

// Builds a Layout: "layout" starts a new one (dropping what was read before),
// "image" and "text" fill its image and text; before the first "layout" they
// leave nothing behind. Numbers that do not read give 0.
class LayoutParserDelegate : public XmlEventDelegate {
 public:
  std::optional<Layout> layout;
  std::optional<QString> currentElement;
  std::optional<QString> currentValue;

  void startElement(const QString& name, const XmlAttributes& attributes) override;
  void characters(const QString& text) override;
  void endElement(const QString& name) override;
};

}  // namespace vp
