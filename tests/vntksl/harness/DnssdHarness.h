// A private network for the DNS-SD tests and benchmarks: the whole test
// process moves into its own network, mount and host-name namespaces, where
// a veth pair (10.77.0.1 <-> 10.77.0.2, the default gateway) carries
// multicast DNS, NAT-PMP and wake packets that can never leave it. A private
// system bus and an avahi-daemon (host name "vptest-host") run inside, and a
// small NAT-PMP responder answers on the gateway's address. Everything ends
// with the process.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace vptest::dnssd {

// Enters the namespaces. Call it from a static initialiser (before any
// thread exists): `static const bool inNamespace = vptest::dnssd::enter();`
bool enter();

// Brings up the links, the bus, the daemon and the responder, once, each
// awaited until it is ready however loaded the machine is (a bound catches
// only one that hangs). Empty on success, else why the private network could
// not be made.
QString start();

// How long a step of start() may take before it counts as hung.
inline constexpr int kReadyBoundMs = 120000;

inline const QString kHostName = QStringLiteral("vptest-host");
inline const QString kLocalAddress = QStringLiteral("10.77.0.1");
inline const QString kGatewayAddress = QStringLiteral("10.77.0.2");
inline const QString kInterface = QStringLiteral("vpa");

// What the responder answers as the external address ("a.b.c.d"), and how
// many requests it has answered.
void setExternalAddress(const QString& dotted);
int natpmpRequests();

// A peer: `avahi-publish` with these arguments, stopped with the object.
class Peer {
 public:
  explicit Peer(const QStringList& arguments);
  ~Peer();
  // Waits until the daemon has established it.
  bool waitEstablished(int timeoutMs = kReadyBoundMs);
  void kill();

 private:
  std::unique_ptr<QProcess> process_;
  QByteArray output_;
};

// `avahi-browse -rpt <type>` (or another set of options): its output lines.
QStringList avahiBrowse(const QStringList& arguments);

}  // namespace vptest::dnssd

// Makes the private network for the running test, or fails the test with the
// reason: the suite runs as root, where it can always be made, so a network
// that cannot be made is a fault to see, never a test to leave out.
#define VPTEST_REQUIRE_PRIVATE_NETWORK()                                   \
  do {                                                                     \
    if (const QString vptestWhy = vptest::dnssd::start(); !vptestWhy.isEmpty()) \
      GTEST_FAIL() << vptestWhy.toStdString();                             \
  } while (0)
