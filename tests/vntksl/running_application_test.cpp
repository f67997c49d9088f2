// This copy's org.freedesktop.Application object on a private session bus.
#include "vntksl/VNTKSL_Duplicates.h"

#include "platform/Bundle.h"

#include "PrivateBus.h"
#include "TestSupport.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QWidget>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <unistd.h>

using namespace vntksl;

namespace {
const QString kName = QStringLiteral("org.voidpane.RunningApplicationTest");

// Another client of the bus.
QDBusPendingCall callFromOutside(const QString& method, const QVariantList& arguments) {
  // A named connection of its own gives the caller a separate address on the bus. The name keeps
  // it open after this function returns, and later calls get the same connection.
  QDBusConnection other = QDBusConnection::connectToBus(vptest::privateBusAddress(vptest::BusKind::Session),
                                                        QStringLiteral("outside"));
  QDBusMessage call = QDBusMessage::createMethodCall(kName, applicationObjectPath(kName),
                                                     QStringLiteral("org.freedesktop.Application"), method);
  call.setArguments(arguments);
  // The object that answers lives in this process, on the thread of the test. A blocking call
  // would stop the event processing that the answer needs, so callers wait on the pending call
  // instead.
  return other.asyncCall(call);
}
}  // namespace

TEST(RunningApplication, AnswersActivateAndTheQuitAction) {
  if (QString e = vptest::startPrivateBus(vptest::BusKind::Session); !e.isEmpty()) GTEST_SKIP() << e.toStdString();
  // Dots become slashes, and the hyphen becomes an underscore because a D-Bus object path may not
  // contain one.
  EXPECT_EQ(applicationObjectPath(QStringLiteral("org.voidpane.Voidpane-Beta")), QStringLiteral("/org/voidpane/Voidpane_Beta"));
  RunningApplication running;
  // The empty string means success; any other text is the reason for a failure.
  ASSERT_EQ(running.registerOnSessionBus(kName), QString());
  EXPECT_TRUE(QDBusConnection::sessionBus().interface()->isServiceRegistered(kName));

  QWidget window;
  window.show();
  // Takes the activation away from the first window and is then hidden. Activate has to bring back
  // the window that is still visible, not find it active already.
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
  // A guard against waiting forever: after 30 s it ends the loop with code 1, which the checks
  // below tell from the 0 of a normal quit.
  QTimer::singleShot(30000, &loop, [&] {
    timedOut = true;
    loop.exit(1);
  });
  QDBusPendingCall quit =
      callFromOutside(QStringLiteral("ActivateAction"), {QStringLiteral("quit"), QVariantList(), QVariantMap()});
  // The call was only sent so far. It is carried out while this loop runs, and quitting ends the
  // loop with 0.
  EXPECT_EQ(loop.exec(), 0);
  EXPECT_FALSE(timedOut);
  // The reply may still be on its way when the loop has ended.
  ASSERT_TRUE(vptest::waitUntil([&] { return quit.isFinished(); }));
  EXPECT_FALSE(quit.isError());

  // Another user who reaches the bus is refused.
  if (geteuid() == 0) {
    // Only root can switch to another user, hence the check above. The script prints "answered" if
    // the call went through, else the name of the D-Bus error.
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
    // The script connects outside its try block, so a missing Python module or a refused
    // connection leaves the output empty. That says nothing about the object itself, and the rest
    // is skipped.
    if (answer.isEmpty()) GTEST_SKIP() << "no second user could reach the bus: " << stranger.readAllStandardError().toStdString();
    EXPECT_EQ(answer, QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
  }
}

// Starts four processes that compete for one bus name and checks that a single one keeps running,
// that the others exit with 0, and that the bus gives the survivor as the owner. A race may not
// show in one attempt, so it is run five times.
TEST(RunningApplication, OfCopiesStartedAtOnceExactlyOneRuns) {
  if (QString e = vptest::startPrivateBus(vptest::BusKind::Session); !e.isEmpty()) GTEST_SKIP() << e.toStdString();
  QDBusConnection bus = QDBusConnection::sessionBus();
  ASSERT_TRUE(bus.isConnected());
  constexpr int kCopies = 4;
  for (int trial = 0; trial < 5; ++trial) {
    SCOPED_TRACE(trial);
    std::vector<std::unique_ptr<QProcess>> copies;
    std::vector<QString> said(kCopies);
    // Output arrives in pieces and each read empties the pipe, so the text is added up per copy
    // and searched as a whole.
    auto readAll = [&] {
      for (int i = 0; i < kCopies; ++i) said[i] += QString::fromUtf8(copies[i]->readAllStandardOutput());
    };
    for (int i = 0; i < kCopies; ++i) {
      copies.push_back(std::make_unique<QProcess>());
      copies.back()->setProcessChannelMode(QProcess::ForwardedErrorChannel);
      copies.back()->start(QStringLiteral(VP_SINGLE_INSTANCE_CHILD), QStringList());
    }
    // All connected to the bus, then all let go at the same moment.
    ASSERT_TRUE(vptest::waitUntil([&] {
      readAll();
      return std::all_of(said.begin(), said.end(), [](const QString& s) { return s.contains("ready\n"); });
    }, 60000));
    // Each copy has printed "ready" and waits for this line, which keeps the slow part of starting
    // up out of the race.
    for (auto& copy : copies) copy->write("go\n");
    // The leading line break makes it match a whole line. It can be relied on because "ready" and
    // its line end come before any verdict.
    auto verdict = [](const QString& s) { return s.contains("\nrunning\n") || s.contains("\nending\n"); };
    ASSERT_TRUE(vptest::waitUntil([&] {
      readAll();
      return std::all_of(said.begin(), said.end(), verdict);
    }, 60000));
    // The others end on their own, brought about by the one that runs.
    int running = -1, runningCount = 0;
    for (int i = 0; i < kCopies; ++i) {
      if (!said[i].contains("\nrunning\n")) continue;
      running = i;
      ++runningCount;
    }
    EXPECT_EQ(runningCount, 1) << said[0].toStdString() << said[1].toStdString() << said[2].toStdString()
                               << said[3].toStdString();
    for (int i = 0; i < kCopies; ++i) {
      if (i == running) continue;
      ASSERT_TRUE(vptest::waitUntil([&] { return copies[i]->state() == QProcess::NotRunning; }, 60000)) << i;
      EXPECT_EQ(copies[i]->exitStatus(), QProcess::NormalExit);
      EXPECT_EQ(copies[i]->exitCode(), 0);
    }
    // Stops here if no copy runs, as running would still be -1 and is used as an index below.
    ASSERT_GE(running, 0);
    EXPECT_EQ(copies[running]->state(), QProcess::Running);
    // The copies compete for the bundle identifier that this process has too, so its owner can be
    // looked up from here.
    const QDBusReply<uint> owner = bus.interface()->servicePid(vp::Bundle::main().bundleIdentifier());
    ASSERT_TRUE(owner.isValid());
    EXPECT_EQ(qint64(owner.value()), copies[running]->processId());
    // Gone before the next trial: its name with it.
    for (auto& copy : copies) {
      copy->kill();
      copy->waitForFinished(60000);
    }
    // The bus frees the name only when it notices the closed connection. Without this wait the
    // copies of the next trial could find the name still taken.
    ASSERT_TRUE(vptest::waitUntil(
        [&] { return !bus.interface()->isServiceRegistered(vp::Bundle::main().bundleIdentifier()).value(); }));
  }
}
