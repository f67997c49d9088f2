// An error with a domain, a code and a message: thrown by the file helpers, the
// library and the settings layer, and usable by any caller that reports
// failures the same way.
#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace vp {

class DomainError : public std::exception {
 public:
  // Errors passed on from the operating system.
  static inline const QString posixDomain = QStringLiteral("NSPOSIXErrorDomain");
  // Errors about a URL that cannot be used.
  static inline const QString urlDomain = QStringLiteral("NSURLErrorDomain");
  static constexpr int unsupportedURL = -1002;

  DomainError() = default;
  DomainError(QString domain, int code, QString message);

  // An error of the POSIX domain for `errnum`, its message led by `what`
  // (for example "Cannot move /a to /b").
  static DomainError fromErrno(int errnum, const QString& what);

  const QString& domain() const { return domain_; }
  int code() const { return code_; }
  const QString& localizedDescription() const { return message_; }

  // The printed form: Error Domain=<domain> Code=<code> "<message>"
  QString description() const;

  const char* what() const noexcept override { return what_.constData(); }

  bool operator==(const DomainError& other) const {
    return domain_ == other.domain_ && code_ == other.code_ && message_ == other.message_;
  }

 private:
  QString domain_;
  int code_ = 0;
  QString message_;
  QByteArray what_;
};

}  // namespace vp
