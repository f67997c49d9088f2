// An error as the uploader reports it: a domain, a code, a readable
// description and extra entries (for example the server's answer).
#pragma once

#include <QString>
#include <QVariantMap>

namespace vp {

struct UploaderError {
  QString domain;
  int code = 0;
  QString description;
  QVariantMap userInfo;

  // "Error Domain=uploader Code=404 "Not Found""
  QString text() const {
    return QStringLiteral("Error Domain=%1 Code=%2 \"%3\"").arg(domain).arg(code).arg(description);
  }
};

}  // namespace vp
