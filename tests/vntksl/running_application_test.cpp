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
#include <QTimer>

#include <gtest/gtest.h>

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
}
