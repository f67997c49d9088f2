// This copy's org.freedesktop.Application object on a private session bus.
#include "vntksl/VNTKSL_Duplicates.h"

#include "PrivateBus.h"
#include "TestSupport.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QWidget>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace vntksl;

namespace {
const QString kName = QStringLiteral("org.voidpane.RunningApplicationTest");

// Another client of the bus.
QDBusPendingCall callFromOutside(const QString& method, const QVariantList& arguments) {
  QDBusConnection other = QDBusConnection::connectToBus(vptest::privateBusAddress(vptest::BusKind::Session),
                                                        QStringLiteral("outside"));
  QDBusMessage call = QDBusMessage::createMethodCall(kName, applicationObjectPath(kName),
                                                     QStringLiteral("org.freedesktop.Application"), method);
  call.setArguments(arguments);
  return other.asyncCall(call);
}
}  // namespace

TEST(RunningApplication, AnswersActivateAndTheQuitAction) {
  if (QString e = vptest::startPrivateBus(vptest::BusKind::Session); !e.isEmpty()) GTEST_SKIP() << e.toStdString();
  EXPECT_EQ(applicationObjectPath(QStringLiteral("org.voidpane.Voidpane-Beta")), QStringLiteral("/org/voidpane/Voidpane_Beta"));
  RunningApplication running;
  ASSERT_EQ(running.registerOnSessionBus(kName), QString());
  EXPECT_TRUE(QDBusConnection::sessionBus().interface()->isServiceRegistered(kName));

  QWidget window;
  window.show();
  QWidget other;
  other.show();
  other.activateWindow();
  ASSERT_TRUE(vptest::waitUntil([&] { return QApplication::activeWindow() == &other; }));
  other.hide();
  QDBusPendingCall activate = callFromOutside(QStringLiteral("Activate"), {QVariantMap()});
  ASSERT_TRUE(vptest::waitUntil([&] { return activate.isFinished(); }));
  EXPECT_FALSE(activate.isError()) << activate.error().message().toStdString();
  ASSERT_TRUE(vptest::waitUntil([&] { return QApplication::activeWindow() == &window; }));

  QDBusPendingCall unknown =
      callFromOutside(QStringLiteral("ActivateAction"), {QStringLiteral("open"), QVariantList(), QVariantMap()});
  ASSERT_TRUE(vptest::waitUntil([&] { return unknown.isFinished(); }));
  EXPECT_TRUE(unknown.isError());

  // "quit" ends the event loop normally.
  QEventLoop loop;
  bool timedOut = false;
  QTimer::singleShot(30000, &loop, [&] {
    timedOut = true;
    loop.exit(1);
  });
  QDBusPendingCall quit =
      callFromOutside(QStringLiteral("ActivateAction"), {QStringLiteral("quit"), QVariantList(), QVariantMap()});
  EXPECT_EQ(loop.exec(), 0);
  EXPECT_FALSE(timedOut);
  ASSERT_TRUE(vptest::waitUntil([&] { return quit.isFinished(); }));
  EXPECT_FALSE(quit.isError());

  // Another user who reaches the bus is refused.
  if (geteuid() == 0) {
    const QString socket = vptest::privateBusAddress(vptest::BusKind::Session).section('=', 1);
    QFile::setPermissions(QFileInfo(socket).path(), QFile::permissions(QFileInfo(socket).path()) |
                                                        QFileDevice::ExeOther | QFileDevice::ReadOther);
    QProcess stranger;
    stranger.start(QStringLiteral("setpriv"),
                   {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c",
                    QStringLiteral("import dbus\n"
                                   "o = dbus.bus.BusConnection('%1').get_object('%2', '%3')\n"
                                   "try:\n"
                                   "    o.Activate(dbus.Dictionary({}, signature='sv'), dbus_interface='org.freedesktop.Application')\n"
                                   "    print('answered')\n"
                                   "except dbus.exceptions.DBusException as e:\n"
                                   "    print(e.get_dbus_name())\n")
                        .arg(vptest::privateBusAddress(vptest::BusKind::Session), kName, applicationObjectPath(kName))});
    ASSERT_TRUE(vptest::waitUntil([&] { return stranger.state() == QProcess::NotRunning; }, 30000));
    const QString answer = QString::fromUtf8(stranger.readAllStandardOutput()).trimmed();
    if (answer.isEmpty()) GTEST_SKIP() << "no second user could reach the bus: " << stranger.readAllStandardError().toStdString();
    EXPECT_EQ(answer, QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
  }
}
