// A small builder of multipart/form-data bodies, the MIME type of a file by
// its extension, and the body of one photo (or video with its thumbnail)
// upload written to the desktop.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace vp {

// A name or file name as it may stand inside a quoted header parameter:
// '"', CR and LF are percent-encoded, everything else is kept (UTF-8).
QByteArray quotedHeaderFileName(const QString& fileName);

struct MultipartRequest {
  explicit MultipartRequest(QString boundary) : boundary(std::move(boundary)) {}

  const QString boundary;
  const QString separator = QStringLiteral("\r\n");
  QByteArray data;
  std::optional<QUrl> httpurl;

  // "--" boundary CR LF
  void appendBoundarySeparator();
  // A text part: the value follows the headers unchanged.
  void add(const QString& key, const QString& value);
  // A file part: the bytes follow the headers unchanged.
  void add(const QString& key, const QString& fileName, const QString& fileMimeType, const QByteArray& fileData);

  // "multipart/form-data; boundary=" + boundary
  QString httpContentTypeHeadeValue() const;
  // `data` closed by "--" boundary "--" (nothing after it).
  QByteArray httpBody() const;
};

// "image/png", "image/jpeg", "video/quicktime" or "video/mp4" for the exact
// extensions png, jpg, jpeg, mov and mp4; "image/jpeg" for anything else.
QString getMIMEType(const QUrl& url);

// Builds the upload body of a photo file, or of a video with its thumbnail
// ("clip.mp4" and "clip.mp4.jpg", from either of the two), and writes it to
// "videoPostDataForUpload.txt" or "imagePostDataForUpload.txt" on the
// desktop, replacing the file atomically. Returns that file, or nothing when
// it cannot be written.
std::optional<QUrl> formPostData(const QUrl& url);

// Kept for callers of the older URL type: always nothing.
std::optional<QUrl> formXmlDataFile(const QUrl& url);

}  // namespace vp
