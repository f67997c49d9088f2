/*
 * Writes a message to stderr as one UTF-8 line, stamped with local time and labelled with the
 * calling thread.
 */
#include "vntksl/VNTKSL_dnssdLog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QThread>

#include <cstdio>

namespace vntksl::dnssd {

void log(const QString& message) {
  const QThread* thread = QThread::currentThread();
  const bool main = QCoreApplication::instance() && thread == QCoreApplication::instance()->thread();
  const QString label = main ? QStringLiteral("main") : thread->objectName();
  // The message is joined on after arg() has run, so a "%1" inside it stays as written.
  const QByteArray line = (QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) +
                           QStringLiteral("[Q %1] ").arg(label) + message)
                              .toUtf8();
  std::fprintf(stderr, "%s\n", line.constData());
}

}  // namespace vntksl::dnssd
