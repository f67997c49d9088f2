// The library's DNS-SD client against a real avahi-daemon, inside the private
// network of the harness (nothing leaves this process's namespaces).
#include "vntksl/VNTKSL_dnssd.h"
#include "vntksl/VNTKSL_dnssdAvahi.h"

#include "DnssdHarness.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include "vntksl/Logger.h"

#include <QNetworkDatagram>
#include <QUdpSocket>

#include <mutex>

namespace {

[[maybe_unused]] const bool inPrivateNetwork = vptest::dnssd::enter();

const int kBound = 20000;

#define REQUIRE_PRIVATE_NETWORK() VPTEST_REQUIRE_PRIVATE_NETWORK()

QList<VNTKSL_dnssd::ServicePtr> servicesNamed(const QString& name) {
  QList<VNTKSL_dnssd::ServicePtr> found;
  for (const auto& s : VNTKSL_dnssd::services())
    if (s->name() == name) found.append(s);
  return found;
}

// Collects the library's log lines while it lives.
class LogLines {
 public:
  LogLines() {
    previous_ = vntksl::Logger::setCapture([this](const QString& line) {
      std::lock_guard lock(mutex_);
      lines_ << line;
    });
  }
  ~LogLines() { vntksl::Logger::setCapture(previous_); }
  bool contains(const QString& fragment) {
    vntksl::Logger::flush();
    std::lock_guard lock(mutex_);
    return !lines_.filter(fragment).isEmpty();
  }

 private:
  std::mutex mutex_;
  QStringList lines_;
  vntksl::Logger::LineCapture previous_;
};

// Records the announcements of an observable as "will key" / "did key".
struct Announcements {
  explicit Announcements(DNSSD_KeyObserving& o) {
    QObject::connect(&o, &DNSSD_KeyObserving::willChangeValueForKey, &context,
                     [this](const QString& k) { lines << "will " + k; });
    QObject::connect(&o, &DNSSD_KeyObserving::didChangeValueForKey, &context,
                     [this](const QString& k) { lines << "did " + k; });
  }
  QObject context;
  QStringList lines;
};

}  // namespace

TEST(VNTKSL_dnssd, NormalizesServiceTypes) {
  const QList<std::pair<QString, QString>> table = {
      {"http", "_http._tcp."},
      {"_ipp._udp", "_ipp._udp."},
      {"_http._tcp.", "_http._tcp."},
      {"ipp,_universal", "_ipp._tcp.,_universal"},
      {"_ipp._tcp.,_universal", "_ipp._tcp.,_universal"},
      {"", "_._tcp."},
      {"teststuff", "_teststuff._tcp."},
  };
  for (const auto& [input, expected] : table) EXPECT_EQ(VNTKSL_dnssd::normalizedType(input), expected) << input.toStdString();
}

TEST(VNTKSL_dnssd, APeerIsListedOnceResolvedAndRemovedWhenItGoes) {
  REQUIRE_PRIVATE_NETWORK();
  Announcements announced(VNTKSL_dnssd::classObserver());
  VNTKSL_dnssd::browseForType(QStringLiteral("teststuff"));
  VNTKSL_dnssd::browseForType(QStringLiteral("teststuff"));  // one browse per text
  EXPECT_EQ(VNTKSL_dnssd::registeredTypes(), QStringList{QStringLiteral("teststuff")});
  const VNTKSL_dnssd::Pointer browse = VNTKSL_dnssd::browsers().value(QStringLiteral("teststuff"));
  ASSERT_TRUE(browse);
  EXPECT_EQ(browse->type(), QStringLiteral("_teststuff._tcp."));
  int added = 0, removed = 0;
  browse->setBlockDiscover([&](const VNTKSL_dnssd::ServicePtr& s) { (s->available() ? added : removed)++; });

  vptest::dnssd::Peer peer({"-s", "Peer One", "_teststuff._tcp", "4242", "a=1", "bb=22"});
  ASSERT_TRUE(peer.waitEstablished());

  // The daemon reports the peer on IPv4 and IPv6; it is listed once, resolved.
  ASSERT_TRUE(vptest::waitUntil(
      [] {
        const auto found = servicesNamed(QStringLiteral("Peer One"));
        return found.size() == 1 && !found.first()->hostTarget().isEmpty() && !found.first()->resolving();
      },
      kBound));
  const VNTKSL_dnssd::ServicePtr service = servicesNamed(QStringLiteral("Peer One")).first();
  const QList<VNTKSL_dnssd::ServicePtr> snapshot = VNTKSL_dnssd::services();
  EXPECT_EQ(service->description(), QStringLiteral("_teststuff._tcp. at Peer One in local."));
  EXPECT_EQ(service->hostTarget(), QStringLiteral("vptest-host.local."));
  EXPECT_EQ(service->fullName(), QStringLiteral("Peer\\032One._teststuff._tcp.local."));
  EXPECT_EQ(service->hostPort(), 4242);
  EXPECT_EQ(service->textRecord(), QStringLiteral("\x03" "a=1" "\x05" "bb=22"));
  EXPECT_EQ(service->scheme(), QStringLiteral("teststuff"));
  EXPECT_TRUE(service->available());
  EXPECT_EQ(announced.lines.filter(QStringLiteral("services")).mid(0, 2), (QStringList{"will services", "did services"}));

  // Its IPv4 text: the first read starts the lookup, a later one has it.
  EXPECT_TRUE(service->ip4Address().isNull());
  ASSERT_TRUE(vptest::waitUntil([&] { return !service->isGettingIP4Address() && !service->ip4Address().isNull(); }, kBound));
  EXPECT_EQ(service->ip4Address(), vptest::dnssd::kLocalAddress);

  peer.kill();
  ASSERT_TRUE(vptest::waitUntil([] { return servicesNamed(QStringLiteral("Peer One")).isEmpty(); }, kBound));
  EXPECT_TRUE(vptest::waitUntil([&] { return removed == 1; }, kBound));
  EXPECT_EQ(added, 1);
  EXPECT_TRUE(browse->availableServices().isEmpty());
  browse->setBlockDiscover({});
  // A snapshot taken earlier does not change.
  EXPECT_EQ(snapshot.size(), VNTKSL_dnssd::services().size() + 1);
}

TEST(VNTKSL_dnssd, ARegistrationLastsAsLongAsItsObject) {
  REQUIRE_PRIVATE_NETWORK();
  const auto listed = [] {
    for (const QString& line : vptest::dnssd::avahiBrowse({"-rpt", "_vptestreg._tcp"}))
      if (line.startsWith(QLatin1String("=;")) && line.contains(QLatin1String(";_vptestreg._tcp;local;")) &&
          line.contains(QLatin1String(";1001;")))
        return true;
    return false;
  };
  LogLines log;
  auto registration = VNTKSL_dnssd::serviceRegister(QStringLiteral("vptestreg"), 1001);
  ASSERT_TRUE(registration);
  ASSERT_TRUE(vptest::waitUntil(listed, kBound));
  EXPECT_TRUE(vptest::waitUntil(
      [&] {
        return log.contains(
            QStringLiteral(" registered for DNS service broadcast of type _vptestreg._tcp. on host 'vptest-host'"));
      },
      kBound));

  registration.reset();
  EXPECT_TRUE(vptest::waitUntil([&] { return !listed(); }, kBound));

  // A type the daemon refuses gives nothing, with the failure logged.
  EXPECT_FALSE(VNTKSL_dnssd::serviceRegister(QString(), 1001));
  EXPECT_TRUE(log.contains(QStringLiteral("Failed to register for DNS service broadcast of type _._tcp. with error ")));
}

TEST(VNTKSL_dnssd, TheGatewaysAnswerBecomesTheExternalAddress) {
  REQUIRE_PRIVATE_NETWORK();
  // The first use of the class asked already.
  ASSERT_TRUE(vptest::waitUntil([] { return VNTKSL_dnssd::externalIPAddress() == QLatin1String("203.0.113.7"); }, kBound));

  // The empty type makes an address request of its own, kept under "".
  vptest::dnssd::setExternalAddress(QStringLiteral("198.51.100.9"));
  Announcements announced(VNTKSL_dnssd::classObserver());
  VNTKSL_dnssd::browseForType(QString());
  EXPECT_TRUE(VNTKSL_dnssd::browsers().contains(QString()));
  ASSERT_TRUE(vptest::waitUntil([] { return VNTKSL_dnssd::externalIPAddress() == QLatin1String("198.51.100.9"); }, kBound));
  EXPECT_EQ(announced.lines, (QStringList{"will externalIPAddress", "did externalIPAddress"}));
}

TEST(DNSSD_Service, WakePacketsAreBroadcastOnlyForHardwareAddresses) {
  REQUIRE_PRIVATE_NETWORK();
  DNSSD_Service service(QStringLiteral("n"), QStringLiteral("_http._tcp."), QStringLiteral("local."));
  struct Case {
    QString text;
    bool valid;
  };
  for (const Case& c : {Case{"01:23:45:67:89:ab", true}, Case{"1:2:3:4:5:6", true}, Case{"1ff:0:0:0:0:0", true},
                        Case{"01:23:45:67:89", false}, Case{"01:23:45:67:89:zz", false}, Case{"", false}}) {
    const auto packet = service.magicPacketForMACAddr(c.text);
    EXPECT_EQ(packet.has_value(), c.valid) << c.text.toStdString();
    if (!packet) continue;
    ASSERT_EQ(packet->size(), 102);
    EXPECT_EQ(packet->left(6), QByteArray(6, char(0xff)));
    const QByteArray address = packet->mid(6, 6);
    for (int i = 1; i < 16; ++i) EXPECT_EQ(packet->mid(6 + 6 * i, 6), address);
  }
  EXPECT_EQ(service.magicPacketForMACAddr("1ff:0:0:0:0:0")->at(6), char(0xff));

  QUdpSocket receiver;
  ASSERT_TRUE(receiver.bind(QHostAddress::AnyIPv4, 9, QUdpSocket::ShareAddress));
  service.sendWOMP(QStringLiteral("01:23:45:67:89"));  // sends nothing
  service.sendWOMP(QStringLiteral("01:23:45:67:89:ab"));
  ASSERT_TRUE(vptest::waitUntil([&] { return receiver.hasPendingDatagrams(); }, kBound));
  const QByteArray first = receiver.receiveDatagram().data();
  EXPECT_EQ(first, *service.magicPacketForMACAddr(QStringLiteral("01:23:45:67:89:ab")));
}

TEST(DNSSD_Service, EqualityHashSchemeAndDescription) {
  DNSSD_Service a(QStringLiteral("Box"), QStringLiteral("_rfb._tcp."), QStringLiteral("local."));
  DNSSD_Service b(QStringLiteral("Box"), QStringLiteral("_rfb._tcp."), QStringLiteral("local."));
  b.setHostPort(99);
  b.setInterfaceIndex(7);
  EXPECT_TRUE(a.isEqual(&b));
  EXPECT_EQ(a.hash(), b.hash());
  DNSSD_Service other(QStringLiteral("Box2"), QStringLiteral("_rfb._tcp."), QStringLiteral("local."));
  EXPECT_FALSE(a.isEqual(&other));
  DNSSD_Service nameless(QString(), QStringLiteral("_rfb._tcp."), QStringLiteral("local."));
  DNSSD_Service nameless2(QString(), QStringLiteral("_rfb._tcp."), QStringLiteral("local."));
  EXPECT_TRUE(nameless.isEqual(&nameless));
  EXPECT_FALSE(nameless.isEqual(&nameless2));
  EXPECT_EQ(a.description(), QStringLiteral("_rfb._tcp. at Box in local."));

  const QList<std::pair<QString, QString>> schemes = {
      {"_rfb._tcp.", "vnc"}, {"_http._tcp.", "http"}, {"_printer", "printer"}, {"x", "x"}, {"_", "_"}};
  for (const auto& [type, scheme] : schemes)
    EXPECT_EQ(DNSSD_Service(QStringLiteral("n"), type, QStringLiteral("local.")).scheme(), scheme) << type.toStdString();
}

TEST(DNSSD_Service, TextRecordsAreTurnedIntoOneString) {
  struct Case {
    QByteArray wire;
    QString expected;  // null: no text record
  };
  const Case cases[] = {
      {QByteArray(1, '\0'), QString()},                                   // the empty record
      {QByteArray("\x03" "a=1"), QStringLiteral("\x03" "a=1")},
      {QByteArray("\x08" "key=valu" "\x0c" "k\tv"), QStringLiteral(";^;key=valu;k v")},  // lengths 8 and 12
      {QByteArray("\x02\xff\xfe"), QString()},                            // not UTF-8
  };
  for (const Case& c : cases) {
    DNSSD_Service s(QStringLiteral("n"), QStringLiteral("_http._tcp."), QStringLiteral("local."));
    vntksl::dnssd::Resolved r;
    r.textRecord = c.wire;
    r.hostTarget = QStringLiteral("h.local.");
    r.port = 80;
    s.resolveReply(0, 0, r);
    EXPECT_EQ(s.textRecord(), c.expected) << c.wire.toHex().toStdString();
    EXPECT_EQ(s.hostPort(), 80);
  }
}

TEST(DNSSD_Service, HostLookupsAndTheArpTable) {
  REQUIRE_PRIVATE_NETWORK();
  EXPECT_EQ(DNSSD_Service::ip4AddressForHost(QString()), QStringLiteral("0.0.0.0"));
  EXPECT_EQ(DNSSD_Service::ip4AddressForHost(QStringLiteral("localhost")), QStringLiteral("127.0.0.1"));
  EXPECT_EQ(DNSSD_Service::ip4AddressForHost(QStringLiteral("vptest-host.local.")), vptest::dnssd::kLocalAddress);
  EXPECT_FALSE(DNSSD_Service::ip4AddressForHost(QStringLiteral("nobody-here.local.")).has_value());

  // Before a resolution there is no host: the lookup stores 0.0.0.0.
  DNSSD_Service unresolved(QStringLiteral("n"), QStringLiteral("_http._tcp."), QStringLiteral("local."));
  EXPECT_TRUE(unresolved.ip4Address().isNull());
  ASSERT_TRUE(vptest::waitUntil([&] { return !unresolved.isGettingIP4Address(); }, kBound));
  EXPECT_EQ(unresolved.ip4Address(), QStringLiteral("0.0.0.0"));

  const QString arp =
      "IP address       HW type     Flags       HW address            Mask     Device\n"
      "10.77.0.2        0x1         0x2         e2:0b:75:14:d4:68     *        vpa\n"
      "192.168.1.9      0x1         0x0         00:00:00:00:00:00     *        eth0\n";
  const QMap<QString, QString> table = DNSSD_Service::parseArpTable(arp);
  EXPECT_EQ(table, (QMap<QString, QString>{{"10.77.0.2", "e2:0b:75:14:d4:68"}, {"192.168.1.9", "00:00:00:00:00:00"}}));
}
