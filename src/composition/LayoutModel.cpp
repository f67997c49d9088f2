/*
 * Turns parser events into a Layout, and the model's structs into DumpValue trees. The model is
 * filled from attributes in startElement(); character data and end tags touch only the two current
 * fields. A layout element has to come first, because images and texts are stored inside the
 * Layout it creates.
 */
#include "composition/LayoutModel.h"

#include "composition/NumberText.h"

namespace vp {
namespace {

// Text that does not parse gives 0, so a 0 in the model does not tell a written zero from a bad
// number.
double numberOrZero(const XmlAttributes& a, const char* name) {
  return parseWholeDouble(a.value(QLatin1String(name))).value_or(0);
}

}  // namespace

DumpValue myText::dump() const {
  return DumpValue::structure(QStringLiteral("myText"), {{QStringLiteral("string"), dumpValue(string)},
                                                         {QStringLiteral("x"), dumpValue(x)},
                                                         {QStringLiteral("y"), dumpValue(y)},
                                                         {QStringLiteral("width"), dumpValue(width)},
                                                         {QStringLiteral("height"), dumpValue(height)},
                                                         {QStringLiteral("fontSize"), dumpValue(fontSize)}});
}

DumpValue myImage::dump() const {
  return DumpValue::structure(QStringLiteral("myImage"), {{QStringLiteral("src"), dumpValue(src)},
                                                          {QStringLiteral("x"), dumpValue(x)},
                                                          {QStringLiteral("y"), dumpValue(y)},
                                                          {QStringLiteral("width"), dumpValue(width)},
                                                          {QStringLiteral("height"), dumpValue(height)}});
}

DumpValue Layout::dump() const {
  // An absent image or text is still listed, as an empty optional, so the dump has the same fields
  // for each layout.
  return DumpValue::structure(
      QStringLiteral("Layout"),
      {{QStringLiteral("width"), dumpValue(width)},
       {QStringLiteral("height"), dumpValue(height)},
       {QStringLiteral("dpi"), dumpValue(dpi)},
       {QStringLiteral("image"), DumpValue::optional(image ? std::optional<DumpValue>(image->dump()) : std::nullopt)},
       {QStringLiteral("text"), DumpValue::optional(text ? std::optional<DumpValue>(text->dump()) : std::nullopt)},
       {QStringLiteral("dummyText"), dummyText.dump()},
       {QStringLiteral("mystring"), dumpValue(mystring)}});
}

void LayoutParserDelegate::startElement(const QString& name, const XmlAttributes& a) {
  currentElement = name;
  if (name == QLatin1String("layout")) {
    // The whole value is replaced, which clears an earlier image and text. dummyText and mystring
    // are left out of the list and take their preset values.
    layout = Layout{numberOrZero(a, "width"), numberOrZero(a, "height"), numberOrZero(a, "dpi"), {}, {}};
  } else if (name == QLatin1String("image") && layout) {
    // The test on layout guards the access through the optional. A second image in the same layout
    // replaces the first, and texts behave alike.
    layout->image = myImage{a.value(QStringLiteral("src")), numberOrZero(a, "x"), numberOrZero(a, "y"),
                            numberOrZero(a, "width"), numberOrZero(a, "height")};
  } else if (name == QLatin1String("text") && layout) {
    layout->text = myText{a.value(QStringLiteral("string")), numberOrZero(a, "x"),      numberOrZero(a, "y"),
                          numberOrZero(a, "width"),          numberOrZero(a, "height"), numberOrZero(a, "fontSize")};
  }
}

// Replaces the value instead of appending, so it holds the latest piece of text, trimmed at both
// ends.
void LayoutParserDelegate::characters(const QString& text) { currentValue = text.trimmed(); }

void LayoutParserDelegate::endElement(const QString&) {
  // Nesting is not tracked: once an image inside a layout ends, there is no current element,
  // although the layout is still open.
  currentElement.reset();
  currentValue.reset();
}

}  // namespace vp
