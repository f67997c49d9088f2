// The Bonjour browser against a real avahi-daemon, inside the private
// network of the DNS-SD harness.
#include "network/BonjourBrowser.h"

#include "DnssdHarness.h"
#include "platform/MainQueue.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace {

[[maybe_unused]] const bool inPrivateNetwork = vptest::dnssd::enter();
const int kBound = 20000;

bool quiet() { return vptest::waitUntil([] { return vp::MainQueue::pending() == 0; }, kBound); }

QByteArray ipv4(const char* text) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  inet_pton(AF_INET, text, &sin.sin_addr);
  return QByteArray(reinterpret_cast<const char*>(&sin), sizeof sin);
}

}  // namespace

TEST(BonjourBrowser, ListsResolvesAndRemovesAPeer) {
  VPTEST_REQUIRE_PRIVATE_NETWORK();

  vptest::dnssd::Peer peer({"-s", "Browsed Peer", "_tolvek._tcp", "8080"});
  ASSERT_TRUE(peer.waitEstablished());
  BonjourBrowser browser({QStringLiteral("_teststuff._tcp."), QStringLiteral("_tolvek._tcp.")});
  int changes = 0;
  QObject::connect(&browser, &BonjourBrowser::servicesChanged, [&] { ++changes; });

  // Found once (the daemon's IPv4 and IPv6 reports are one service), then
  // resolved to its IPv4 address and its scoped IPv6 link-local address.
  ASSERT_TRUE(vptest::waitUntil(
      [&] {
        const auto s = browser.services();
        return s.size() == 1 && s.first().addresses.contains(vptest::dnssd::kLocalAddress) &&
               s.first().addresses.size() == 2;
      },
      kBound));
  const DiscoveredService found = browser.services().first();
  EXPECT_EQ(found.netService->name(), QStringLiteral("Browsed Peer"));
  EXPECT_EQ(found.netService->type(), QStringLiteral("_tolvek._tcp."));
  EXPECT_EQ(found.netService->domain(), QStringLiteral("local."));
  EXPECT_EQ(found.netService->port(), 8080);
  EXPECT_EQ(found.netService->hostName(), QStringLiteral("vptest-host.local."));
  const QStringList v6 = found.addresses.filter(QStringLiteral(":"));
  ASSERT_EQ(v6.size(), 1);
  EXPECT_TRUE(v6.first().startsWith(QLatin1String("fe80:"))) << v6.first().toStdString();
  EXPECT_TRUE(v6.first().endsWith(QLatin1String("%") + vptest::dnssd::kInterface)) << v6.first().toStdString();
  EXPECT_GE(changes, 2);

  peer.kill();
  ASSERT_TRUE(vptest::waitUntil([&] { return browser.services().isEmpty(); }, kBound));

  // A resolution reported after the removal changes nothing.
  browser.netServiceDidResolveAddress(found.netService.get());
  ASSERT_TRUE(quiet());
  EXPECT_TRUE(browser.services().isEmpty());
}

TEST(BonjourBrowser, ReportsAreAppliedInOrderOnePerReport) {
  BonjourBrowser browser({});  // browses nothing; fed by hand below
  auto first = std::make_shared<NetService>(QStringLiteral("local."), QStringLiteral("_http._tcp."), QStringLiteral("Box"));
  auto again = std::make_shared<NetService>(QStringLiteral("local."), QStringLiteral("_http._tcp."), QStringLiteral("Box"));
  auto other = std::make_shared<NetService>(QStringLiteral("local."), QStringLiteral("_http._tcp."), QStringLiteral("Other"));

  // The same service found twice is listed twice, each with its own id.
  browser.netServiceBrowserDidFindService(nullptr, first, false);
  browser.netServiceBrowserDidFindService(nullptr, again, false);
  browser.netServiceBrowserDidFindService(nullptr, other, true);
  ASSERT_TRUE(quiet());
  ASSERT_EQ(browser.services().size(), 3);
  EXPECT_NE(browser.services().at(0).id, browser.services().at(1).id);

  // A resolution updates only the first equal entry; an empty address list
  // empties it again.
  const QStringList converted = BonjourBrowser::numericAddresses({ipv4("192.168.1.20"), QByteArray("\x00", 1)});
  EXPECT_EQ(converted, QStringList{QStringLiteral("192.168.1.20")});
  browser.netServiceDidResolveAddress(again.get());  // no addresses yet
  ASSERT_TRUE(quiet());
  EXPECT_TRUE(browser.services().at(0).addresses.isEmpty());

  // A removal removes every equal entry and keeps the others in order.
  browser.netServiceBrowserDidRemoveService(nullptr, again, false);
  ASSERT_TRUE(quiet());
  ASSERT_EQ(browser.services().size(), 1);
  EXPECT_EQ(browser.services().first().netService.get(), other.get());

  vptest::CapturedOutput out;
  browser.netServiceBrowserDidNotSearch(nullptr, NetServices::errorDictionary(NetServices::badArgumentError));
  browser.netServiceDidNotResolve(other.get(), NetServices::errorDictionary(NetServices::timeoutError));
  EXPECT_TRUE(out.contains(QStringLiteral("Browser failed: [")));
  EXPECT_TRUE(out.contains(QStringLiteral("Failed to resolve <NetService ")));
}
