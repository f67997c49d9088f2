// The multipart form body of one photo upload: an optional XML data part
// ("datafile") filled from a stored template, then the image part
// ("imgfile").
#pragma once

#include "helpers/MultipartRequest.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace vp {

struct MultipartParts {
  QString boundary;
  QString fileName;                    // last path component of the photo
  std::optional<QString> xmlTemplate;  // the data part's template, when stored
  QString account;
  QString location;
};

// The fixed address that replaces "[EMAIL]" in the template.
inline const QString kUploadTemplateEmail = QStringLiteral("photos@example.org");

// "ABC_0001.jpg" gives "ABC"; nothing gives "unknowncode".
QString uploadCodeForFileName(const QString& fileName);

// The template with "[CODE]", "[EMAIL]", "[ACCOUNT]" and "[LOCATION]"
// replaced in that order; the code, account and location are XML-escaped.
QString fillUploadTemplate(const QString& tmpl, const QString& fileName, const QString& account,
                           const QString& location);

// The body up to and including the image part's headers (without the file's
// bytes), and the tail that follows the bytes.
struct MultipartFrame {
  QByteArray head;
  QByteArray tail;
  QByteArray dataPartText;  // the body before the image part (printed)
};
MultipartFrame buildMultipartFrame(const MultipartParts& parts);

// The whole body around `fileBytes`.
QByteArray buildMultipartBody(const MultipartParts& parts, const QByteArray& fileBytes);

// The platform's phrase for an HTTP status ("not found", "server error").
QString localizedStringForStatusCode(int status);

}  // namespace vp
