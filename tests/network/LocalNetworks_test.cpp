// The best local IPv4 address, against links made in a private network.
#include "network/LocalNetworks.h"

#include "DnssdHarness.h"
#include "TestSupport.h"

#include <QProcess>

#include <arpa/inet.h>

#include <gtest/gtest.h>

namespace {

[[maybe_unused]] const bool inPrivateNetwork = vptest::dnssd::enter();

// Returns an empty string when the command exits with 0, otherwise what it printed. Arguments are
// split at single spaces, so no argument may itself contain one.
QString ip(const QString& arguments) {
  QProcess p;
  // Error text goes to standard error; merging the channels lets readAll() return it as the
  // reason.
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(QStringLiteral("ip"), arguments.split(' '));
  p.waitForFinished(20000);
  return p.exitCode() == 0 ? QString() : QString::fromUtf8(p.readAll());
}

// A link holding 10.9.0.1/16 and 10.9.1.1/24, and the loopback link.
QString makeLinks() {
  // The static runs the commands once per process. Both tests share the links, and a second "link
  // add" would fail because vpn0 exists; a failure is kept too, so both tests skip with the same
  // reason.
  static const QString failure = [] {
    if (!inPrivateNetwork) return QStringLiteral("no private network");
    // The order matters: vpn0 must exist before it can take addresses.
    for (const char* a : {"link set lo up", "link add vpn0 type veth peer name vpn1", "addr add 10.9.0.1/16 dev vpn0",
                          "addr add 10.9.1.1/24 dev vpn0"})
      if (QString e = ip(QString::fromLatin1(a)); !e.isEmpty()) return e;
    return QString();
  }();
  return failure;
}

QString dotted(in_addr a) {
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, buf, sizeof buf);
  return QString::fromLatin1(buf);
}

}  // namespace

TEST(LocalNetworks, ListsEveryIPv4AddressWithItsNetwork) {
  if (const QString why = makeLinks(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
  QStringList nets;
  for (const IPv4Network& n : fetchLocalIPv4Networks()) nets.append(dotted(n.networkAddress) + '/' + dotted(n.mask));
  EXPECT_EQ(nets, (QStringList{"127.0.0.0/255.0.0.0", "10.9.0.0/255.255.0.0", "10.9.1.0/255.255.255.0"}));

  EXPECT_TRUE(inAddr(QStringLiteral("10.0.0.5")));
  for (const char* bad : {"10.0.5", " 10.0.0.5", "10.0.0.256", "::1", "", "fe80::1%vpn0"})
    EXPECT_FALSE(inAddr(QString::fromLatin1(bad))) << bad;
}

TEST(LocalNetworks, ChoosesTheCandidateOnTheMostSpecificNetwork) {
  if (const QString why = makeLinks(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
  const struct {
    QStringList candidates;
    QString best;
    QString line;  // a line it prints
  } cases[] = {
      {{}, "FailedToResolve", QStringLiteral("No internal\u2010network candidate found; consider fallback")},
      {{"fe80::1%vpn0", "2001:db8::5"}, "FailedToResolve", QStringLiteral("No internal\u2010network candidate found")},
      {{"fe80::1%vpn0", "10.9.1.20%vpn0"}, "10.9.1.20", "Best internal IP is 10.9.1.20 (matched /24)"},
      {{"10.9.1.7", "10.9.1.8"}, "10.9.1.7", "Best internal IP is 10.9.1.7 (matched /24)"},
      {{"10.9.2.2", "10.9.1.9"}, "10.9.1.9", "Best internal IP is 10.9.1.9 (matched /24)"},
      {{"10.9.2.2", "%", ""}, "10.9.2.2", "Best internal IP is 10.9.2.2 (matched /16)"},
      {{"192.0.2.1", "198.51.100.3"}, "FailedToResolve", QStringLiteral("198.51.100.3 \u2192 /0")},
      {{"192.0.2.1", "127.0.0.9"}, "127.0.0.9", "Best internal IP is 127.0.0.9 (matched /8)"},
  };
  for (const auto& c : cases) {
    // A fresh capture for each case, so a line printed by an earlier case cannot satisfy this one.
    vptest::CapturedOutput out;
    EXPECT_EQ(getBestIpAddress(c.candidates), c.best) << c.candidates.join(',').toStdString();
    EXPECT_TRUE(out.contains(c.line)) << out.lines().join('\n').toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("localNets = [127.0.0.0/255.0.0.0, 10.9.0.0/255.255.0.0")));
  }
}
