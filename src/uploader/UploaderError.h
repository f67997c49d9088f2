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

  // Why the upload failed, in words a user reads: "the server answered 404
  // (not found)" for an answer's status, the description otherwise, with
  // the underlying cause when there is one; empty when nothing is known.
  QString reason() const {
    if (domain == QLatin1String("uploader") && code >= 100 && code <= 599)
      return QStringLiteral("the server answered %1 (%2)").arg(code).arg(description);
    QString why = description;
    const QString cause = userInfo.value(QStringLiteral("cause")).toString();
    if (!cause.isEmpty()) why += (why.isEmpty() ? QString() : QStringLiteral(": ")) + cause;
    return why;
  }
};

}  // namespace vp
