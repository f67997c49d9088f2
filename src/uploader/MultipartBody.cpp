/*
 * Assembles the bytes of a multipart/form-data POST for one photo and turns HTTP status codes into
 * short phrases. The body builder wraps the photo's bytes between a head and a tail made by the
 * frame builder, which fills the XML template when there is one. The functions keep no state
 * between calls, so they can run in any order.
 */
#include "MultipartBody.h"

#include "helpers/TextHelpers.h"

#include <QFileInfo>
#include <QStringList>

namespace vp {

namespace {

// The apostrophe is replaced after the other characters, because the "&" of "&apos;" would
// otherwise be escaped again, to "&amp;apos;".
QString xmlEscaped(const QString& s) { return s.toHtmlEscaped().replace('\'', QStringLiteral("&apos;")); }

// Takes the text after the last dot: "a.tar.gz" gives "gz". A name with no dot (-1) or only a
// leading one (0) gives an empty string.
QString extensionOf(const QString& fileName) {
  const int dot = fileName.lastIndexOf('.');
  if (dot <= 0) return {};
  return fileName.mid(dot + 1);
}

}  // namespace

QString uploadCodeForFileName(const QString& fileName) {
  return getPart(fileName, 1).value_or(QStringLiteral("unknowncode"));
}

QString fillUploadTemplate(const QString& tmpl, const QString& fileName, const QString& account,
                           const QString& location) {
  QString s = tmpl;
  s.replace(QStringLiteral("[CODE]"), xmlEscaped(uploadCodeForFileName(fileName)));
  // The address goes in unescaped because the constant holds no XML special character; one with
  // "&" would need the same escaping as the other values.
  s.replace(QStringLiteral("[EMAIL]"), kUploadTemplateEmail);
  s.replace(QStringLiteral("[ACCOUNT]"), xmlEscaped(account));
  s.replace(QStringLiteral("[LOCATION]"), xmlEscaped(location));
  return s;
}

MultipartFrame buildMultipartFrame(const MultipartParts& p) {
  const QByteArray crlf("\r\n");
  const QByteArray b = p.boundary.toUtf8();
  MultipartFrame f;
  // An alias of the head, so each append below goes straight into the returned frame.
  QByteArray& body = f.head;
  body += "--" + b + crlf;
  if (p.xmlTemplate) {
    const QString filled = fillUploadTemplate(*p.xmlTemplate, p.fileName, p.account, p.location);
    body += "Content-Disposition: form-data; name=\"datafile\"; filename=\"" +
            quotedHeaderFileName(p.fileName + QStringLiteral(".xml")) + "\"" + crlf;
    body += "Content-Type: text/xml\r\n\r\n";
    body += filled.toUtf8();
    // The CRLF right before a boundary line belongs to that boundary, so the first of these two
    // stays as the end of the XML part.
    body += crlf + crlf;
    body += "--" + b + crlf;
  }
  // Copied before the image headers are appended, which keeps them out of the printed text.
  // Without a template it holds just the opening boundary line.
  f.dataPartText = body;
  body += "Content-Disposition: form-data; name=\"imgfile\"; filename=\"" + quotedHeaderFileName(p.fileName) +
          "\"" + crlf;
  // The subtype is the extension in lower case: "ABC_0001.JPG" gives "image/jpg". The second CRLF
  // is the blank line that ends the headers, so the file's bytes must follow directly.
  body += "Content-Type: image/" + extensionOf(p.fileName).toLower().toUtf8() + crlf + crlf;
  // The leading CRLF parts the photo's last byte from the boundary and is not photo data. With
  // boundary "X" the tail is CRLF, "--X--", CRLF.
  f.tail = crlf + "--" + b + "--" + crlf;
  return f;
}

QByteArray buildMultipartBody(const MultipartParts& parts, const QByteArray& fileBytes) {
  const MultipartFrame f = buildMultipartFrame(parts);
  QByteArray body;
  body.reserve(f.head.size() + fileBytes.size() + f.tail.size());
  body += f.head;
  body += fileBytes;
  body += f.tail;
  return body;
}

QString localizedStringForStatusCode(int status) {
  switch (status) {
    case 100: return QStringLiteral("continue");
    case 101: return QStringLiteral("switching protocols");
    case 200: return QStringLiteral("no error");
    case 201: return QStringLiteral("created");
    case 202: return QStringLiteral("accepted");
    case 204: return QStringLiteral("no content");
    case 300: return QStringLiteral("multiple choices");
    case 301: return QStringLiteral("moved permanently");
    case 302: return QStringLiteral("found");
    case 303: return QStringLiteral("see other");
    case 304: return QStringLiteral("not modified");
    case 307: return QStringLiteral("temporarily redirected");
    case 308: return QStringLiteral("permanently redirected");
    case 400: return QStringLiteral("bad request");
    case 401: return QStringLiteral("unauthorized");
    case 403: return QStringLiteral("forbidden");
    case 404: return QStringLiteral("not found");
    case 405: return QStringLiteral("method not allowed");
    case 408: return QStringLiteral("request timed out");
    case 413: return QStringLiteral("request too large");
    case 429: return QStringLiteral("too many requests");
    case 500: return QStringLiteral("internal server error");
    case 501: return QStringLiteral("unimplemented");
    case 502: return QStringLiteral("bad gateway");
    case 503: return QStringLiteral("service unavailable");
    case 504: return QStringLiteral("gateway timed out");
    default: break;
  }
  // Codes without their own phrase fall back to their hundred: 206 gives "success", 418 "client
  // error". A code outside 100 to 599, such as 0, ends at the last line.
  if (status >= 100 && status < 200) return QStringLiteral("informational");
  if (status >= 200 && status < 300) return QStringLiteral("success");
  if (status >= 300 && status < 400) return QStringLiteral("redirected");
  if (status >= 400 && status < 500) return QStringLiteral("client error");
  if (status >= 500 && status < 600) return QStringLiteral("server error");
  return QStringLiteral("server error");
}

}  // namespace vp
