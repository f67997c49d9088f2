// The network monitor follows the private network's links and routes.
#include "network/NetworkInterfaceMonitor.h"

#include "DnssdHarness.h"
#include "TestSupport.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace {

[[maybe_unused]] const bool inPrivateNetwork = vptest::dnssd::enter();
const int kBound = 20000;

bool ip(const QString& arguments) {
  QProcess p;
  p.start(QStringLiteral("ip"), arguments.split(' '));
  return p.waitForFinished(20000) && p.exitCode() == 0;
}

}  // namespace

TEST(NetworkMonitor, SummaryFollowsTheDefaultRoute) {
  VPTEST_REQUIRE_PRIVATE_NETWORK();

  MyNetworkInfoView view;
  // The veth link carries the default route: an Ethernet path, and the
  // address of the first Ethernet link the system lists (vpa).
  ASSERT_TRUE(vptest::waitUntil([&] { return view.text() == QStringLiteral("Connected to Ethernet @10.77.0.1"); }, kBound))
      << view.text().toStdString();
  EXPECT_EQ(NetworkInterfaceMonitor::shared().status().ipAddress, QStringLiteral("10.77.0.1"));
  EXPECT_FALSE(NetworkInterfaceMonitor::shared().status().ssid);

  int reports = 0;
  QObject::connect(&NetworkInterfaceMonitor::shared(), &NetworkInterfaceMonitor::statusChanged, &view,
                   [&] { ++reports; });
  ASSERT_TRUE(ip(QStringLiteral("route del default")));
  ASSERT_TRUE(vptest::waitUntil([&] { return view.text() == QStringLiteral("Network Info: Unavailable"); }, kBound));
  EXPECT_EQ(NetworkInterfaceMonitor::shared().status().interfaceType, NetworkStatus::InterfaceType::unavailable);
  // The address is looked up whatever the path.
  EXPECT_TRUE(NetworkInterfaceMonitor::shared().status().ipAddress);
  EXPECT_GE(reports, 1);

  // A new view shows the current status at once.
  MyNetworkInfoView second;
  EXPECT_EQ(second.text(), QStringLiteral("Network Info: Unavailable"));

  // The address does not follow the route: with the default route on vpb
  // it is still the first listed link's.
  ASSERT_TRUE(ip(QStringLiteral("route add default via 10.77.0.1 dev vpb")));
  ASSERT_TRUE(vptest::waitUntil([&] { return second.text().startsWith(QStringLiteral("Connected to Ethernet")); }, kBound));
  EXPECT_EQ(second.text(), QStringLiteral("Connected to Ethernet @10.77.0.1"));
  ASSERT_TRUE(ip(QStringLiteral("route del default")));
  ASSERT_TRUE(ip(QStringLiteral("route add default via 10.77.0.2 dev vpa")));
  ASSERT_TRUE(vptest::waitUntil([&] { return second.text() == QStringLiteral("Connected to Ethernet @10.77.0.1"); }, kBound));
}

// A Wi-Fi path looks its network's name up quietly: the only line is the
// report's own. (This machine may have no Wi-Fi; the name then is nil.)
TEST(NetworkMonitor, WifiNameLookupPrintsOneLine) {
  vptest::CapturedOutput out;
  const NetworkStatus status = NetworkInterfaceMonitor::statusFor(NetworkStatus::InterfaceType::wifi);
  EXPECT_EQ(status.interfaceType, NetworkStatus::InterfaceType::wifi);
  ASSERT_EQ(out.lines().size(), 1) << out.lines().join('\n').toStdString();
  EXPECT_TRUE(out.lines().first().startsWith(QStringLiteral("Self.fetchSSID: "))) << out.lines().first().toStdString();

  // Other paths print nothing and have no name.
  for (const auto type : {NetworkStatus::InterfaceType::ethernet, NetworkStatus::InterfaceType::cellular,
                          NetworkStatus::InterfaceType::other, NetworkStatus::InterfaceType::unavailable})
    EXPECT_FALSE(NetworkInterfaceMonitor::statusFor(type).ssid);
  EXPECT_EQ(out.lines().size(), 1);
}
