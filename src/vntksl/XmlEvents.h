// An event-driven XML reader: it walks a document and hands the start of
// the document, element starts (with their attributes), element ends,
// character data, comments, the end of the document and a parse error to a
// delegate. Names are compared as written (prefix included,
// case-sensitive). External entities and DTDs are never loaded; internal
// entities may not multiply the document without bound; elements nest at
// most kMaxXmlDepth deep.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

namespace vp {

using XmlAttributes = QMap<QString, QString>;

constexpr int kMaxXmlDepth = 256;

// Codes of XmlParseError.
enum class XmlErrorCode : int {
  NotWellFormed = 3,
  PrematureEnd = 4,
  Custom = 1,
  Aborted = 512,  // the delegate asked to stop
};

struct XmlParseError {
  XmlErrorCode code = XmlErrorCode::NotWellFormed;
  QString message;  // without the position
  qint64 line = 0;
  qint64 column = 0;
};

class XmlEventDelegate {
 public:
  virtual ~XmlEventDelegate() = default;
  virtual void startDocument() {}
  virtual void startElement(const QString& name, const XmlAttributes& attributes) {}
  virtual void endElement(const QString& name) {}
  virtual void characters(const QString& text) {}
  virtual void comment(const QString& text) {}
  virtual void endDocument() {}
  // The error in one line: "<message> (line L, column C)".
  virtual void parseError(const QString& description) {}
  // The same error in parts; by default handed on to parseError().
  virtual void parseErrorOccurred(const XmlParseError& error);

  // Called from a callback: reading stops after it, and the delegate hears
  // of it as an error with the code Aborted.
  void abortParsing() { aborted_ = true; }
  bool abortRequested() const { return aborted_; }

 private:
  bool aborted_ = false;
};

// Reads the whole document; true when it is well-formed. On an error the
// delegate hears of it once and reading stops.
bool parseXml(const QByteArray& document, XmlEventDelegate& delegate);

}  // namespace vp
