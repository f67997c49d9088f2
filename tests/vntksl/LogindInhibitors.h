// The inhibitors a logind (mock) on the system bus holds, as
// "<what> <who> <why> <mode>" lines; "error" when it does not answer.
#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>

inline QStringList logindInhibitors() {
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
      QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("ListInhibitors"));
  const QDBusMessage reply = QDBusConnection::systemBus().call(call);
  if (reply.type() != QDBusMessage::ReplyMessage) return {QStringLiteral("error")};
  QStringList found;
  const QDBusArgument list = reply.arguments().constFirst().value<QDBusArgument>();
  list.beginArray();
  while (!list.atEnd()) {
    QString what, who, why, mode;
    uint uid = 0, pid = 0;
    list.beginStructure();
    list >> what >> who >> why >> mode >> uid >> pid;
    list.endStructure();
    found << QStringList{what, who, why, mode}.join(u' ');
  }
  list.endArray();
  return found;
}
