/*
 * Composes an error's message from an errno value and renders its printed form once, at
 * construction.
 */
#include "platform/DomainError.h"

#include <cstring>

namespace vp {

DomainError::DomainError(QString domain, int code, QString message)
    : domain_(std::move(domain)), code_(code), message_(std::move(message)) {
  // what() hands out a pointer into these bytes, so they are kept as a member.
  what_ = description().toUtf8();
}

DomainError DomainError::fromErrno(int errnum, const QString& what) {
  const QString reason = QString::fromLocal8Bit(std::strerror(errnum));
  // An empty `what` gives the bare reason, with no leading ": ".
  return DomainError(posixDomain, errnum, what.isEmpty() ? reason : what + QStringLiteral(": ") + reason);
}

QString DomainError::description() const {
  return QStringLiteral("Error Domain=%1 Code=%2 \"%3\"").arg(domain_).arg(code_).arg(message_);
}

}  // namespace vp
