// The command channel: screens and the shell talk through one notification
// of the default notification centre whose user info carries string commands.
#pragma once

#include <QString>
#include <QVariantMap>

namespace vp {

// The command channel.
inline const QString myCustomNotification2 = QStringLiteral("myCustomNotification2");
// A second name outside the channel (observed by the rotation modifier).
inline const QString myCustomNotification = QStringLiteral("myCustomNotification");

namespace command {
inline const QString commandKey = QStringLiteral("command");
inline const QString showTabBarKey = QStringLiteral("showtabbar");
inline const QString showStatusBarKey = QStringLiteral("showstatusbar");
inline const QString openUrlStringKey = QStringLiteral("openurlstring");
inline const QString identifierKey = QStringLiteral("identifier");

inline const QString returnToTopLevel = QStringLiteral("returntotoplevel");
inline const QString toggleTabBar = QStringLiteral("toggletabbar");
}  // namespace command

// Posts `userInfo` on the command channel (default centre, no sender).
void postCommand(const QVariantMap& userInfo);

// The text value of `key` in a command dictionary, lower-cased; empty when
// the key is missing or its value is not text.
QString commandText(const QVariantMap& userInfo, const QString& key);

}  // namespace vp

namespace vp {
struct Notification;
// The text form of a notification in diagnostic lines.
QString describeNotification(const Notification& n);
}  // namespace vp
