// Errors reported as desktop notifications on a private session bus, with
// a mock notification server.
#include "vntksl/VNTKSL_AlertNotification.h"

#include "platform/Beep.h"
#include "platform/UserDefaults.h"

#include "LogCapture.h"
#include "PrivateBus.h"
#include "TestSupport.h"

#include <QApplication>
#include <QDBusPendingCallWatcher>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <algorithm>

using namespace vntksl;

namespace {

const QString kServer = QStringLiteral("org.freedesktop.Notifications");

bool alertShown(const QString& text) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible() && box->text() == text) return true;
  return false;
}

// Waits until no call to the notification server is under way and what
// their answers set off has run: a call whose server went away with an
// earlier case or test fails late, and its fallback would beep in the next.
bool callsSettled() {
  const bool settled = vptest::waitUntil(
      [] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return qApp->findChildren<QDBusPendingCallWatcher*>(Qt::FindDirectChildrenOnly).isEmpty();
      },
      20000);
  QCoreApplication::processEvents();
  return settled;
}

void closeAlerts() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) box->close();
}

class Notifications : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { busFailure = vptest::startPrivateBus(vptest::BusKind::Session); }
  void SetUp() override {
    if (!busFailure.isEmpty()) GTEST_SKIP() << busFailure.toStdString();
    if (QString e = vptest::dbusmockUnavailable(); !e.isEmpty()) GTEST_SKIP() << e.toStdString();
    vp::setBeepPlayer([this] { ++beeps; });
    vp::UserDefaults::standard().set(kPreferNotificationsKey, true);
  }
  void TearDown() override {
    closeAlerts();
    vp::setBeepPlayer({});
    vp::UserDefaults::standard().remove(kPreferNotificationsKey);
  }
  static std::unique_ptr<vptest::DBusMock> server(const QStringList& extra = {}) {
    auto mock = std::make_unique<vptest::DBusMock>(
        kServer, QStringList{QStringLiteral("-t"), QStringLiteral("notification_daemon")} + extra);
    return mock;
  }
  static inline QString busFailure;
  int beeps = 0;
};

}  // namespace

TEST_F(Notifications, OneNotifyWithEscapedBodyAndTheIdReusedPerIdentifier) {
  auto mock = server();
  ASSERT_TRUE(mock->failure().isEmpty()) << mock->failure().toStdString();
  const vp::DomainError error("d", 1, "Cannot read <a.jpg> & more");
  alertUserOfError(error, QStringLiteral("upload"));
  ASSERT_TRUE(vptest::waitUntil([&] { return mock->callsOf("Notify").size() == 1; }, 20000));
  const QString app = QCoreApplication::applicationName();
  // app name, replaces_id, icon, summary (empty: no title), body, actions, hints, time-out
  EXPECT_TRUE(mock->callsOf("Notify").first().endsWith(
      QStringLiteral("Notify \"%1\" 0 \"\" \"\" \"Cannot read &lt;a.jpg&gt; &amp; more\" [] {} -1").arg(app)))
      << mock->callsOf("Notify").first().toStdString();

  // The same identifier replaces its notification; another one starts anew.
  alertUserOfError(error, QStringLiteral("upload"));
  ASSERT_TRUE(vptest::waitUntil([&] { return mock->callsOf("Notify").size() == 2; }, 20000));
  alertUserOfError(error, QStringLiteral("other"));
  ASSERT_TRUE(vptest::waitUntil([&] { return mock->callsOf("Notify").size() == 3; }, 20000));
  const QStringList notes = mock->callsOf("Notify");
  EXPECT_TRUE(notes.at(1).contains(QStringLiteral("\"%1\" 1 \"\"").arg(app))) << notes.at(1).toStdString();
  EXPECT_TRUE(notes.at(2).contains(QStringLiteral("\"%1\" 0 \"\"").arg(app))) << notes.at(2).toStdString();
  vptest::spinFor(50);
  EXPECT_FALSE(alertShown(error.localizedDescription()));
  EXPECT_EQ(beeps, 0);
}

TEST_F(Notifications, PlainBodyWithoutMarkup) {
  auto mock = server({QStringLiteral("-p"), QStringLiteral(R"({"capabilities": "body"})")});
  ASSERT_TRUE(mock->failure().isEmpty()) << mock->failure().toStdString();
  alertUserOfError(vp::DomainError("d", 1, "a < b"), QStringLiteral("plain"));
  ASSERT_TRUE(vptest::waitUntil([&] { return mock->callsOf("Notify").size() == 1; }, 20000));
  EXPECT_TRUE(mock->callsOf("Notify").first().contains(QStringLiteral("\"\" \"a < b\" []")));
}

TEST_F(Notifications, FallsBackToTheErrorAlert) {
  struct Case {
    const char* name;
    bool preferred;
    bool serverRuns;
    QStringList parameters;
    QStringList expectedCalls;  // methods the server saw
    QString identifier;
    QString line;  // the logged failure, after the operation's full name; empty: none
  };
  const QString operation = QStringLiteral("-[NSObject(VNTKSL_AlertNotification) alertUserOfError:withIdentifier:] ");
  const Case cases[] = {
      {"preference false: no bus call", false, true, {}, {}, "fallback", {}},
      {"no body capability", true, true, {QStringLiteral("-p"), QStringLiteral(R"({"capabilities": "actions"})")},
       {"GetServerInformation", "GetCapabilities"}, "fallback", "notifications show no body"},
      {"no server", true, false, {}, {}, "fallback", "org.freedesktop.DBus.Error.ServiceUnknown failed: "},
      {"no identifier", true, true, {}, {}, "", "a notification needs an identifier"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(callsSettled());
    closeAlerts();
    beeps = 0;
    vp::UserDefaults::standard().set(kPreferNotificationsKey, c.preferred);
    std::unique_ptr<vptest::DBusMock> mock;
    if (c.serverRuns) {
      mock = server(c.parameters);
      ASSERT_TRUE(mock->failure().isEmpty()) << mock->failure().toStdString();
    }
    LogCapture log;
    const vp::DomainError error("d", 2, QStringLiteral("failure: %1").arg(c.name));
    alertUserOfError(error, c.identifier);
    ASSERT_TRUE(vptest::waitUntil([&] { return alertShown(error.localizedDescription()); }, 20000));
    EXPECT_EQ(beeps, 1);
    // Calls of earlier cases may still end while this one runs: every line
    // has the operation's form, and this case's failure is among them.
    const QStringList failures = log.messages().filter(QStringLiteral("alertUserOfError"));
    for (const QString& line : failures) EXPECT_TRUE(line.startsWith(operation)) << line.toStdString();
    if (!c.line.isEmpty())
      EXPECT_TRUE(std::any_of(failures.begin(), failures.end(),
                              [&](const QString& line) { return line.startsWith(operation + c.line); }))
          << failures.join('\n').toStdString();
    if (mock) {
      QStringList methods;
      for (const QString& line : mock->calls()) methods << line.section(' ', 1, 1);
      EXPECT_EQ(methods, c.expectedCalls);
    }
    closeAlerts();
  }
}
