// An event-driven XML reader: it walks a document and hands element starts
// (with their attributes), element ends, character data, the end of the
// document and a parse error to a delegate. Names are compared as written
// (prefix included, case-sensitive). External entities and DTDs are never
// loaded.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

namespace vp {

using XmlAttributes = QMap<QString, QString>;

class XmlEventDelegate {
 public:
  virtual ~XmlEventDelegate() = default;
  virtual void startElement(const QString& name, const XmlAttributes& attributes) {}
  virtual void endElement(const QString& name) {}
  virtual void characters(const QString& text) {}
  virtual void endDocument() {}
  virtual void parseError(const QString& description) {}
};

// Reads the whole document; true when it is well-formed. On an error the
// delegate hears of it once and reading stops.
bool parseXml(const QByteArray& document, XmlEventDelegate& delegate);

}  // namespace vp
