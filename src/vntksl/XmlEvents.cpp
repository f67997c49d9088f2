/*
 * Pulls tokens one at a time from a QXmlStreamReader and turns them into delegate calls, made
 * before parseXml returns. The delegate's abort flag is checked between tokens, and a run ends in
 * either endDocument() or one parseErrorOccurred(), never both.
 */
#include "vntksl/XmlEvents.h"

#include <QXmlStreamReader>

namespace vp {

// An override that does not call this one silences parseError().
void XmlEventDelegate::parseErrorOccurred(const XmlParseError& error) {
  parseError(QStringLiteral("%1 (line %2, column %3)").arg(error.message).arg(error.line).arg(error.column));
}

// Nothing clears the delegate's abort flag, so a delegate that has aborted once gets only the
// Aborted error from a later parse.
bool parseXml(const QByteArray& document, XmlEventDelegate& delegate) {
  QXmlStreamReader reader(document);
  reader.setNamespaceProcessing(false);
  // Internal entities may not multiply a document without bound.
  reader.setEntityExpansionLimit(1024);
  bool sawRoot = false;
  bool started = false;
  int depth = 0;
  while (!reader.atEnd() && !delegate.abortRequested()) {
    const auto token = reader.readNext();
    // A first token that is Invalid leads to the error without a startDocument() before it.
    if (!started && token != QXmlStreamReader::Invalid) {
      started = true;
      delegate.startDocument();
      if (delegate.abortRequested()) break;
    }
    switch (token) {
      case QXmlStreamReader::StartElement: {
        sawRoot = true;
        // The root counts as 1, so depth 256 passes and 257 fails; the raised error makes atEnd()
        // true, which ends the loop.
        if (++depth > kMaxXmlDepth) {
          reader.raiseError(QStringLiteral("Elements nested deeper than %1").arg(kMaxXmlDepth));
          break;
        }
        XmlAttributes attributes;
        for (const QXmlStreamAttribute& a : reader.attributes())
          attributes.insert(a.qualifiedName().toString(), a.value().toString());
        delegate.startElement(reader.qualifiedName().toString(), attributes);
        break;
      }
      case QXmlStreamReader::EndElement:
        --depth;
        delegate.endElement(reader.qualifiedName().toString());
        break;
      case QXmlStreamReader::Characters:
        delegate.characters(reader.text().toString());
        break;
      case QXmlStreamReader::Comment:
        delegate.comment(reader.text().toString());
        break;
      case QXmlStreamReader::EntityReference:
        // An entity that the document does not declare (external ones are
        // never fetched): the document cannot be read as written.
        reader.raiseError(QStringLiteral("Entity '%1' is not declared").arg(reader.name().toString()));
        break;
      // The EndDocument token is passed over, since endDocument() must wait for the checks below.
      default:
        break;
    }
  }
  XmlParseError error;
  // Tested first, so an abort during the root's endElement() still fails a well-formed document.
  if (delegate.abortRequested()) {
    error.code = XmlErrorCode::Aborted;
    error.message = QStringLiteral("The parse was aborted");
  } else {
    if (!reader.hasError() && !sawRoot) reader.raiseError(QStringLiteral("Document is empty"));
    if (!reader.hasError()) {
      delegate.endDocument();
      return true;
    }
    // Errors raised above through raiseError() arrive as CustomError.
    error.code = reader.error() == QXmlStreamReader::PrematureEndOfDocumentError ? XmlErrorCode::PrematureEnd
                 : reader.error() == QXmlStreamReader::CustomError               ? XmlErrorCode::Custom
                                                                                 : XmlErrorCode::NotWellFormed;
    error.message = reader.errorString();
  }
  error.line = reader.lineNumber();
  error.column = reader.columnNumber();
  delegate.parseErrorOccurred(error);
  return false;
}

}  // namespace vp
