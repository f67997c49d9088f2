#include "vntksl/XmlEvents.h"

#include <QXmlStreamReader>

namespace vp {

bool parseXml(const QByteArray& document, XmlEventDelegate& delegate) {
  QXmlStreamReader reader(document);
  reader.setNamespaceProcessing(false);
  // Internal entities may not multiply a document without bound.
  reader.setEntityExpansionLimit(1024);
  bool sawRoot = false;
  while (!reader.atEnd()) {
    switch (reader.readNext()) {
      case QXmlStreamReader::StartElement: {
        sawRoot = true;
        XmlAttributes attributes;
        for (const QXmlStreamAttribute& a : reader.attributes())
          attributes.insert(a.qualifiedName().toString(), a.value().toString());
        delegate.startElement(reader.qualifiedName().toString(), attributes);
        break;
      }
      case QXmlStreamReader::EndElement:
        delegate.endElement(reader.qualifiedName().toString());
        break;
      case QXmlStreamReader::Characters:
        delegate.characters(reader.text().toString());
        break;
      case QXmlStreamReader::EntityReference:
        // An entity that the document does not declare (external ones are
        // never fetched): the document cannot be read as written.
        reader.raiseError(QStringLiteral("Entity '%1' is not declared").arg(reader.name().toString()));
        break;
      default:
        break;
    }
  }
  if (!reader.hasError() && !sawRoot) reader.raiseError(QStringLiteral("Document is empty"));
  if (reader.hasError()) {
    delegate.parseError(QStringLiteral("%1 (line %2, column %3)")
                            .arg(reader.errorString())
                            .arg(reader.lineNumber())
                            .arg(reader.columnNumber()));
    return false;
  }
  delegate.endDocument();
  return true;
}

}  // namespace vp
