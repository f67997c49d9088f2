/*
 * Sends string commands through the default notification centre and turns command values and whole
 * notifications into text.
 */
#include "views/CommandChannel.h"

#include "platform/NotificationCenter.h"
#include "platform/PropertyList.h"

namespace vp {

void postCommand(const QVariantMap& userInfo) {
  NotificationCenter::defaultCenter().post(myCustomNotification2, nullptr, userInfo);
}

QString commandText(const QVariantMap& userInfo, const QString& key) {
  const QVariant v = userInfo.value(key);
  // Lower-casing lets commands be compared whatever case the sender used, so constants compared
  // with the result must be lower-case, as "toggletabbar" is.
  return isText(v) ? v.toString().toLower() : QString();
}

}  // namespace vp

namespace vp {

QString describeNotification(const Notification& n) {
  QString sender = QStringLiteral("nil");
  if (n.sender)
    sender = QStringLiteral("Optional(<%1: 0x%2>)")
                 .arg(QString::fromLatin1(n.sender->metaObject()->className()))
                 .arg(reinterpret_cast<quintptr>(n.sender), 0, 16);
  // Empty user info prints as "nil", just as a missing sender does.
  const QString info = n.userInfo.isEmpty() ? QStringLiteral("nil") : describeOptional(n.userInfo);
  return QStringLiteral("name = %1, object = %2, userInfo = %3").arg(n.name, sender, info);
}

}  // namespace vp
