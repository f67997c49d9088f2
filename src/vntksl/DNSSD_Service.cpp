/*
 * Turns a browsed DNS-SD record into a host that can be reached and woken. resolveInfo() starts a
 * ServiceResolve, whose signals lead to resolveReply(), which stores host, port and text and drops
 * the resolver. Address lookups and ARP reads run on the global thread pool and post their results
 * through vp::MainQueue, so those are stored on the main thread. Reading drives the lookups:
 * ip4Address() returns the stored value and starts the next one, and a lookup that ends while its
 * record lives also refreshes the shared ARP table.
 */
#include "vntksl/DNSSD_Service.h"

#include "platform/MainQueue.h"
#include "vntksl/VNTKSL_dnssdAvahi.h"
#include "vntksl/VNTKSL_dnssdLog.h"

#include <QFile>
#include <QHash>
#include <QPointer>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QThreadPool>

#include <arpa/inet.h>
#include <cstdio>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using vntksl::dnssd::log;

namespace {

const QString kTableKey = QStringLiteral("tableMAC4IP");

const QMap<QString, QString>& schemeTable() {
  static const QMap<QString, QString> table{{QStringLiteral("rfb"), QStringLiteral("vnc")}};
  return table;
}

}  // namespace

DNSSD_Service::DNSSD_Service(const QString& name, const QString& type, const QString& domain)
    : name_(name), type_(type), domain_(domain) {}

// endResolution() also cuts the signal connections, whose lambdas hold a bare this pointer, so no
// reply can reach a destroyed record.
DNSSD_Service::~DNSSD_Service() {
  if (sdRef_) {
    log(QStringLiteral("Inside %1 => %2... ").arg(description(), QStringLiteral("dealloc")));
    endResolution();
  }
}

bool DNSSD_Service::isEqual(const DNSSD_Service* other) const {
  if (other == this) return true;
  if (!other) return false;
  // Qt compares a null and an empty string as equal, so null is tested separately: two null
  // domains differ, two empty but non-null ones match.
  const auto same = [](const QString& a, const QString& b) { return !a.isNull() && !b.isNull() && a == b; };
  return same(name_, other->name_) && same(type_, other->type_) && same(domain_, other->domain_);
}

bool operator==(const DNSSD_Service& a, const DNSSD_Service& b) { return a.isEqual(&b); }

size_t DNSSD_Service::hash() const { return qHash(name_ + type_ + domain_); }

QString DNSSD_Service::description() const {
  return QStringLiteral("%1 at %2 in %3").arg(type_, name_, domain_);
}

// ---- resolution -------------------------------------------------------------

void DNSSD_Service::resolveInfo() {
  endResolution();
  auto* resolve = new vntksl::dnssd::ServiceResolve(this);
  const int error =
      resolve->start(name_, type_, domain_, vntksl::dnssd::Instance{interface_ ? int(interface_) : -1, -1});
  if (error) {
    log(QStringLiteral("ERROR %1 when Resolving service %2").arg(error).arg(description()));
    delete resolve;
    return;
  }
  sdRef_ = resolve;
  connect(resolve, &vntksl::dnssd::ServiceResolve::resolved, this,
          [this](const vntksl::dnssd::Resolved& result) { resolveReply(0, 0, result); });
  connect(resolve, &vntksl::dnssd::ServiceResolve::failed, this,
          [this](int error) { resolveReply(0, error, vntksl::dnssd::Resolved()); });
}

bool DNSSD_Service::resolving() const { return sdRef_ && sdRef_->running(); }

// Both connections pass flags 0, so a successful reply ends the resolution at once. On an error
// the earlier host, port and text stay, and sdRef_ is kept until the next resolveInfo() or the
// destructor releases it.
void DNSSD_Service::resolveReply(qint64 flags, int error, const vntksl::dnssd::Resolved& result) {
  if (error != 0) {
    log(QStringLiteral("ERROR %1 in %2").arg(error).arg(QStringLiteral("resolveReply")));
    return;
  }
  fullName_ = result.fullName;
  setHostTarget(result.hostTarget);
  hostPort_ = result.port;
  if (result.textRecord.size() >= 2) {
    // Stateless makes a multi-byte sequence cut off at the end count as an error; text that fails
    // to decode leaves textRecord_ unchanged.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(result.textRecord);
    if (!decoder.hasError()) {
      // Control characters become printable separators: 'a', 12, 'b' ends up as "a;b", and 'a', 8,
      // 'b' as "a;^;b".
      text.replace(QChar(8), QStringLiteral(";^;"));
      text.replace(QChar(12), QStringLiteral(";"));
      text.replace(QChar('\t'), QChar(' '));
      textRecord_ = text;
    }
  }
  if (!(flags & vntksl::dnssd::kFlagsMoreComing)) {
    log(QStringLiteral("%1... delloc - about to call DNSServiceRefDeallocate....").arg(QStringLiteral("resolveReply")));
    endResolution();
  }
}

void DNSSD_Service::endResolution() {
  if (!sdRef_) return;
  sdRef_->stop();
  sdRef_->disconnect(this);
  sdRef_->deleteLater();  // may be inside its own signal
  sdRef_ = nullptr;
}

// For "_ssh._tcp." the split gives "_ssh" and "tcp."; the first loses its underscore, and "ssh",
// absent from schemeTable(), is returned as it is. A type without "._" is used whole, less a
// leading underscore.
QString DNSSD_Service::scheme() const {
  QString s = type_;
  const QStringList pieces = type_.split(QStringLiteral("._"));
  if (pieces.size() >= 2) s = pieces.first();
  if (s.startsWith('_') && s.size() >= 2) s.remove(0, 1);
  if (!s.isEmpty()) return schemeTable().value(s, s);
  return s;
}

// ---- addresses ------------------------------------------------------------------

void DNSSD_Service::setHostTarget(const QString& v) {
  // Both addresses depend on the host, so their observers are told too, although neither field
  // changes here; the new address arrives only through a later ip4Address() lookup.
  willChange(QStringLiteral("hostTarget"));
  willChange(QStringLiteral("ip4Address"));
  willChange(QStringLiteral("macAddress"));
  hostTarget_ = v;
  didChange(QStringLiteral("macAddress"));
  didChange(QStringLiteral("ip4Address"));
  didChange(QStringLiteral("hostTarget"));
}

void DNSSD_Service::setIp4Address(const QString& address) {
  willChange(QStringLiteral("ip4Address"));
  willChange(QStringLiteral("macAddress"));
  ip4Address_ = address;
  didChange(QStringLiteral("macAddress"));
  didChange(QStringLiteral("ip4Address"));
}

void DNSSD_Service::setTableMACForIP(const QMap<QString, QString>& v) {
  willChange(QStringLiteral("tableMACForIP"));
  willChange(QStringLiteral("macAddress"));
  tableMACForIP_ = v;
  didChange(QStringLiteral("macAddress"));
  didChange(QStringLiteral("tableMACForIP"));
}

void DNSSD_Service::setMacAddress(const QString& address) {
  willChange(QStringLiteral("macAddress"));
  macAddress_ = address;
  didChange(QStringLiteral("macAddress"));
}

QString DNSSD_Service::ip4Address() {
  bool start = false;
  vp::MainQueue::sync([&] {
    // Testing and setting the flag on the main thread lets simultaneous readers start only one
    // lookup. The caller gets the stored text, which is null before the first result and after a
    // failed lookup.
    if (!gettingIP4_) {
      gettingIP4_ = true;
      start = true;
    }
  });
  const QString before = ip4Address_;
  if (start) {
    QPointer<DNSSD_Service> self(this);
    ip4AddressForHost(hostTarget_, [self](const std::optional<QString>& result) {
      vp::MainQueue::async([self, result] {
        if (!self) return;
        self->setIp4Address(result.value_or(QString()));
        updateTable();
        // Cleared last: an observer that reads ip4Address() while being told of the new value
        // would otherwise start another lookup, and so on without end.
        self->gettingIP4_ = false;
      });
    });
  }
  return before;
}

// Looks in this record's own tableMACForIP_, not in the shared table. Without an entry for the
// address, the hardware address stored last is returned.
QString DNSSD_Service::macAddress() {
  const QString ip = ip4Address();
  const auto found = tableMACForIP_.constFind(ip);
  if (found != tableMACForIP_.constEnd()) setMacAddress(found.value());
  return macAddress_;
}

std::optional<QString> DNSSD_Service::ip4AddressForHost(const QString& host) {
  static const char* const operation = "+[DNSSD_Service ip4AddressForHost:]";
  if (host.isEmpty()) return QStringLiteral("0.0.0.0");

  // Multicast DNS names are asked of the daemon that serves them.
  if (vntksl::dnssd::isLocalHostName(host)) {
    QString error;
    const std::optional<QString> address = vntksl::dnssd::resolveLocalHostIPv4(host, &error);
    if (!address) {
      log(QStringLiteral("%1 FAILED for host %2: %3").arg(QLatin1String(operation), host, error));
      return std::nullopt;
    }
    log(QStringLiteral("address = (%1)").arg(*address));
    return address;
  }

  addrinfo* results = nullptr;
  const int rc = getaddrinfo(host.toUtf8().constData(), nullptr, nullptr, &results);
  if (rc != 0) {
    log(QStringLiteral("%1 FAILED for host %2: %3")
            .arg(QLatin1String(operation), host, QString::fromUtf8(gai_strerror(rc))));
    return std::nullopt;
  }
  std::optional<QString> result;
  for (addrinfo* ai = results; ai; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET || ai->ai_addrlen < 6) continue;
    const auto* bytes = reinterpret_cast<const unsigned char*>(
        &reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr);
    const QString text = QString::asprintf("%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    log(QStringLiteral("address = (%1)").arg(text));
    // Later IPv4 entries overwrite earlier ones, so the last in the list wins; a host with only
    // IPv6 addresses leaves the result empty.
    result = text;
  }
  freeaddrinfo(results);
  return result;
}

void DNSSD_Service::ip4AddressForHost(const QString& host,
                                      std::function<void(const std::optional<QString>&)> reply) {
  if (!reply) return;
  QThreadPool::globalInstance()->start([host, reply] { reply(ip4AddressForHost(host)); });
}

// ---- the ARP table ------------------------------------------------------------------

DNSSD_KeyObserving& DNSSD_Service::classObserver() {
  static DNSSD_KeyObserving observer;
  return observer;
}

QMap<QString, QString>& DNSSD_Service::tablePrivate() {
  static QMap<QString, QString> table;
  static std::once_flag once;
  // The first access starts the first read but does not wait for it, so the table returned is
  // still empty then.
  std::call_once(once, [] { updateTable(); });
  return table;
}

QMap<QString, QString> DNSSD_Service::parseArpTable(const QString& procNetArp) {
  // "IP address  HW type  Flags  HW address  Mask  Device", one line each.
  QMap<QString, QString> table;
  const QStringList lines = procNetArp.split('\n', Qt::SkipEmptyParts);
  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QStringList columns = lines.at(i).split(blanks, Qt::SkipEmptyParts);
    if (columns.size() >= 4) table.insert(columns.at(0), columns.at(3));
  }
  return table;
}

void DNSSD_Service::updateTable() {
  QThreadPool::globalInstance()->start([] {
    QFile file(QStringLiteral("/proc/net/arp"));
    const QString text = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    const QMap<QString, QString> fresh = parseArpTable(text);
    // Compared and merged on the main thread, where the table is written.
    vp::MainQueue::async([fresh] {
      QMap<QString, QString>& table = tablePrivate();
      if (table == fresh) return;
      classObserver().willChange(kTableKey);
      // Merges rather than replaces: addresses gone from the kernel's listing stay known, and an
      // unreadable file, parsed as an empty map, removes nothing.
      table.insert(fresh);
      classObserver().didChange(kTableKey);
    });
  });
}

QMap<QString, QString> DNSSD_Service::tableMAC4IP() {
  QMap<QString, QString> copy;
  // Copied on the main thread because updateTable() changes the table there, so no other thread
  // reads it in mid-change.
  vp::MainQueue::sync([&] { copy = tablePrivate(); });
  return copy;
}

// ---- Wake-on-LAN -------------------------------------------------------------------

std::optional<QByteArray> DNSSD_Service::magicPacketForMACAddr(const QString& mac) const {
  const QStringList parts = mac.split(':');
  if (parts.size() != 6) return std::nullopt;
  QByteArray address;
  for (const QString& part : parts) {
    bool ok = false;
    const qulonglong value = part.toULongLong(&ok, 16);
    if (!ok) return std::nullopt;
    address.append(char(value & 0xff));
  }
  // Six ff bytes, then the six address bytes 16 times: 6 + 16 * 6 = 102 bytes.
  QByteArray packet(6, char(0xff));
  for (int i = 0; i < 16; ++i) packet.append(address);
  return packet;
}

void DNSSD_Service::sendWOMP(const QString& mac) const {
  const std::optional<QByteArray> packet = magicPacketForMACAddr(mac);
  if (!packet) return;  // not a hardware address: nothing to wake
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return;
  const int on = 1;
  // Linux refuses to send to the broadcast address without this option. A failure is only printed,
  // and the send is still tried.
  if (setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) perror("setsockopt (SO_BROADCAST)");
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = 0;
  bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  target.sin_port = htons(9);
  sendto(s, packet->constData(), size_t(packet->size()), 0, reinterpret_cast<const sockaddr*>(&target), sizeof target);
  close(s);
}
