// Publishing through a net service and through the library, seen by
// avahi-browse in the private network of the DNS-SD harness.
#include "network/BonjourPublishing.h"

#include "DnssdHarness.h"
#include "TestSupport.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Runs during static initialization, so the process is in the private network before a test opens
// a port or reaches the daemon.
[[maybe_unused]] const bool inPrivateNetwork = vptest::dnssd::enter();
const int kBound = 20000;

// The first statement of each test here, as all of them need the daemon of the private network.
#define NEEDS_NETWORK() VPTEST_REQUIRE_PRIVATE_NETWORK()

// The resolved lines avahi-browse prints for `type` that name `name`.
QStringList seen(const QString& type, const QString& name) {
  // The options make avahi-browse resolve what it finds, print fields separated by semicolons, and
  // exit after the current list. Resolved entries start with "=". Each call is one snapshot, so
  // callers repeat it in a wait. The name is escaped so that its characters are not read as a
  // pattern.
  return vptest::dnssd::avahiBrowse({"-rpt", type}).filter(QRegularExpression("^=;.*;" + QRegularExpression::escape(name) + ";"));
}

bool listed(const QString& type, const QString& name, const QString& port) {
  // The separators around the port keep "424" from matching "4242". Only the first line is
  // examined, and no line at all counts as not listed.
  const QStringList lines = seen(type, name);
  return !lines.isEmpty() && lines.first().contains(";" + port + ";");
}

// Connects to the port: whether it connected, and whether it was then closed
// by the other side.
std::pair<bool, bool> connectAndWait(const QString& host, quint16 port) {
  QTcpSocket socket;
  bool closed = false;
  // Connected before the socket is opened, so that a close arriving right after the connection is
  // not missed.
  QObject::connect(&socket, &QTcpSocket::disconnected, [&] { closed = true; });
  socket.connectToHost(host, port);
  // Without a connection both values are false, so callers can test the first one to learn that
  // the port is closed.
  if (!socket.waitForConnected(kBound)) return {false, false};
  vptest::waitUntil([&] { return closed; }, kBound);
  return {true, closed};
}

}  // namespace

// Follows one panel through on, off, on and destruction. Each step is checked from two sides: what
// the panel and its output say, and what avahi-browse and a plain TCP connection find.
TEST(BonjourPublishing, ToggleRunsADummyServiceThatClosesConnections) {
  NEEDS_NETWORK();
  vptest::CapturedOutput out;
  // Held by pointer because the panel is destroyed in the middle of the test, while its service is
  // still published.
  auto panel = std::make_unique<TestPublishBonjourView>(QStringLiteral("_teststuff._tcp."));
  panel->show();
  EXPECT_EQ(panel->toggle()->text(), QStringLiteral("Not publishing - toggle to publish"));

  panel->toggle()->click();
  // The text changes with the click itself, while the daemon's confirmation comes later and has to
  // be awaited.
  EXPECT_EQ(panel->toggle()->text(), QStringLiteral("Publishing as type: [_teststuff._tcp.]"));
  ASSERT_TRUE(vptest::waitUntil([&] { return out.contains("✅ Bonjour did publish: DummyTolvekService._teststuff._tcp.local. on port 4242"); }, kBound))
      << out.lines().join('\n').toStdString();
  // start() runs stop() first, even when nothing is being published yet.
  EXPECT_TRUE(out.contains("Inside BonjourAdvertiser->stop()"));
  EXPECT_TRUE(out.contains("✅ Bonjour will publish: "));
  ASSERT_TRUE(vptest::waitUntil([&] { return listed("_teststuff._tcp", "DummyTolvekService", "4242"); }, kBound));

  // The port accepts, over IPv4 and IPv6, and closes at once.
  for (const char* host : {"127.0.0.1", "::1", "10.77.0.1"}) {
    const auto [connected, closed] = connectAndWait(QString::fromLatin1(host), 4242);
    EXPECT_TRUE(connected) << host;
    EXPECT_TRUE(closed) << host;
  }

  // Off: withdrawn, and the port is closed.
  panel->toggle()->click();
  // The net service is released at once, but the withdrawal takes time to reach other browsers,
  // which is why the next check waits.
  EXPECT_FALSE(panel->advertiser()->netService());
  EXPECT_TRUE(out.contains("🛑 Bonjour stopped"));
  ASSERT_TRUE(vptest::waitUntil([&] { return seen("_teststuff._tcp", "DummyTolvekService").isEmpty(); }, kBound));
  EXPECT_FALSE(connectAndWait(QStringLiteral("127.0.0.1"), 4242).first);

  // On again, then the panel goes: the publication goes with it.
  panel->toggle()->click();
  ASSERT_TRUE(vptest::waitUntil([&] { return listed("_teststuff._tcp", "DummyTolvekService", "4242"); }, kBound));
  // Nothing was switched off beforehand, so destroying the panel must both withdraw the service
  // and close its port.
  panel.reset();
  ASSERT_TRUE(vptest::waitUntil([&] { return seen("_teststuff._tcp", "DummyTolvekService").isEmpty(); }, kBound));
  EXPECT_FALSE(connectAndWait(QStringLiteral("127.0.0.1"), 4242).first);
}

// A second start while publishing first stops and releases the running
// service, then publishes the new one, whether or not a panel follows the
// advertiser's flag.
TEST(BonjourPublishing, SecondStartReplacesTheRunningService) {
  NEEDS_NETWORK();
  // The panel listens to the advertiser's flag, which goes through a stop during the second start.
  // Both rounds must end alike, so a reaction of the panel cannot disturb the new service.
  for (const bool withPanel : {false, true}) {
    SCOPED_TRACE(withPanel ? "with its panel" : "alone");
    std::unique_ptr<TestPublishBonjourView> panel;
    std::unique_ptr<BonjourAdvertiser> alone;
    // Does not own the object; it points into the panel or at the advertiser held alone, whichever
    // exists in this round.
    BonjourAdvertiser* advertiser = nullptr;
    if (withPanel) {
      panel = std::make_unique<TestPublishBonjourView>(QStringLiteral("_teststuff._tcp."));
      advertiser = panel->advertiser();
      panel->toggle()->click();
    } else {
      alone = std::make_unique<BonjourAdvertiser>();
      advertiser = alone.get();
      // Uses the name, type and port that the panel's toggle publishes, so the checks below fit
      // both rounds.
      advertiser->start(QStringLiteral("DummyTolvekService"), QStringLiteral("_teststuff._tcp."), QStringLiteral("local."), 4242);
    }
    ASSERT_TRUE(vptest::waitUntil([&] { return listed("_teststuff._tcp", "DummyTolvekService", "4242"); }, kBound));
    // Becomes null when the service is deleted. Being null right after the second start shows that
    // the old service was released before start() returned.
    const QPointer<NetService> first = advertiser->netService();
    ASSERT_TRUE(first);

    vptest::CapturedOutput out;
    // A new name and a new port let avahi-browse tell the second service from the first.
    advertiser->start(QStringLiteral("SecondDummy"), QStringLiteral("_teststuff._tcp."), QStringLiteral("local."), 4243);
    EXPECT_FALSE(first);
    ASSERT_TRUE(advertiser->netService());
    EXPECT_EQ(advertiser->netService()->name(), QStringLiteral("SecondDummy"));
    EXPECT_TRUE(advertiser->isPublishing.get());
    // Exactly one stop followed by one start. An extra line would mean that something else, such
    // as the panel, had also acted on the advertiser.
    EXPECT_EQ(out.lines().filter("Inside BonjourAdvertiser->"),
              QStringList({"Inside BonjourAdvertiser->stop().......",
                           "Inside BonjourAdvertiser->start(name:typex:domain:port:)......."}));
    if (panel) {
      EXPECT_TRUE(panel->toggle()->isChecked());
    }
    // Old and new are checked together, because the new service may be listed while the old one is
    // still being withdrawn.
    ASSERT_TRUE(vptest::waitUntil(
        [&] { return listed("_teststuff._tcp", "SecondDummy", "4243") && seen("_teststuff._tcp", "DummyTolvekService").isEmpty(); },
        kBound));

    advertiser->stop();
    ASSERT_TRUE(vptest::waitUntil([&] { return seen("_teststuff._tcp", "SecondDummy").isEmpty(); }, kBound));
  }
}

TEST(BonjourPublishing, APortInUseDoesNotPublish) {
  NEEDS_NETWORK();
  QTcpServer taken;
  // QHostAddress::Any takes the port for IPv4 and IPv6 alike, and the server lives to the end of
  // the test, so the panel cannot listen there.
  ASSERT_TRUE(taken.listen(QHostAddress::Any, 4242));
  vptest::CapturedOutput out;
  TestPublishBonjourView panel(QStringLiteral("_teststuff._tcp."));
  panel.toggle()->click();
  // The click switches the toggle on, and the reported failure switches it off again later, hence
  // the wait.
  ASSERT_TRUE(vptest::waitUntil([&] { return !panel.toggle()->isChecked(); }, kBound));
  EXPECT_TRUE(out.contains("❌ Bonjour did not publish, error: "));
  EXPECT_FALSE(out.contains("✅ Bonjour did publish"));
  // A failed attempt leaves no service behind and the flag off, the same state as before the
  // click.
  EXPECT_FALSE(panel.advertiser()->netService());
  EXPECT_FALSE(panel.advertiser()->isPublishing.get());
  EXPECT_EQ(panel.toggle()->text(), QStringLiteral("Not publishing - toggle to publish"));
  EXPECT_TRUE(seen("_teststuff._tcp", "DummyTolvekService").isEmpty());
}

// Covers the panel that registers through the library. It reads the type from its text field, so
// the test also covers the locking of that field and the refusal of a type.
TEST(BonjourPublishing, LibraryPanelRegistersAndUnregistersTheTypedType) {
  NEEDS_NETWORK();
  vptest::CapturedOutput out;
  auto panel = std::make_unique<TestPublishBonjourViewVNT>();
  panel->show();
  EXPECT_EQ(panel->hint()->text(), QStringLiteral("looking for service type: _teststuff._tcp."));
  // The service appears under the host's name, so this is the name to look for in the browser.
  const QString host = vptest::dnssd::kHostName;

  panel->publishButton()->click();
  EXPECT_TRUE(out.contains("self.vntksldnssd222 =nil"));
  // The flag turns on only when the registration has been reported, not with the click.
  ASSERT_TRUE(vptest::waitUntil([&] { return panel->dopublish22(); }, kBound));
  EXPECT_TRUE(out.contains("CREATED self.vntksldnssd = self.vntksldnssd = "));
  EXPECT_TRUE(panel->field()->isReadOnly());
  ASSERT_TRUE(vptest::waitUntil([&] { return listed("_teststuff._tcp", host, "1001"); }, kBound));

  // Locked while registered.
  out.clear();
  QTest::mouseClick(panel->field(), Qt::LeftButton);
  EXPECT_TRUE(out.contains("not allowed for now"));

  // Again: unregistered.
  panel->publishButton()->click();
  // The flag is awaited first and the network second, as browsers learn of the withdrawal later.
  ASSERT_TRUE(vptest::waitUntil([&] { return !panel->dopublish22(); }, kBound));
  ASSERT_TRUE(vptest::waitUntil([&] { return seen("_teststuff._tcp", host).isEmpty(); }, kBound));

  // A type the rule refuses changes nothing.
  panel->field()->setText(QStringLiteral("far-too-long-a-service-name"));
  EXPECT_EQ(panel->hint()->text(), QStringLiteral("please enter a valid servcetype"));
  out.clear();
  panel->publishButton()->click();
  // Leaves time for a registration that must not happen. The exact count of two lines then shows
  // that nothing more was printed after the click.
  vptest::spinFor(600);
  EXPECT_EQ(out.lines().size(), 2) << out.lines().join('\n').toStdString();
  EXPECT_FALSE(panel->dopublish22());

  // Registered under the typed type, then the screen closes: it ends.
  panel->field()->setText(QStringLiteral("tolvek"));
  panel->publishButton()->click();
  ASSERT_TRUE(vptest::waitUntil([&] { return panel->dopublish22(); }, kBound));
  ASSERT_TRUE(vptest::waitUntil([&] { return listed("_tolvek._tcp", host, "1001"); }, kBound));
  out.clear();
  // Hiding alone ends the registration, and the messages are there when hide() returns. The panel
  // is destroyed only afterwards.
  panel->hide();
  EXPECT_TRUE(out.contains("force self.vntksldnssd = nil"));
  EXPECT_TRUE(out.contains("onDisappear...self.vntksldnssd = nil"));
  panel.reset();
  ASSERT_TRUE(vptest::waitUntil([&] { return seen("_tolvek._tcp", host).isEmpty(); }, kBound));
}
