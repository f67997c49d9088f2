// One service that a DNS-SD browse reported: name, type and domain from the
// browse; host, port and text record from a resolution that starts as soon
// as the browse reports the service; on demand the host's IPv4 address, the
// machine's ARP neighbour table and Wake-on-LAN packets.
//
// Records live on the main thread; they are shared (std::shared_ptr) by the
// lists that hold them.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace vntksl::dnssd {
class ServiceResolve;
struct Resolved;
}  // namespace vntksl::dnssd

// Announces the changes of observable values under fixed keys, immediately
// before and immediately after each change.
class DNSSD_KeyObserving : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  void willChange(const QString& key) { emit willChangeValueForKey(key); }
  void didChange(const QString& key) { emit didChangeValueForKey(key); }

 signals:
  void willChangeValueForKey(const QString& key);
  void didChangeValueForKey(const QString& key);
};

class DNSSD_Service : public DNSSD_KeyObserving {
  Q_OBJECT
 public:
  DNSSD_Service(const QString& name, const QString& type, const QString& domain);
  ~DNSSD_Service() override;

  // Equal name, type and domain; a missing (null) value never equals
  // anything, so such a record equals only itself.
  bool isEqual(const DNSSD_Service* other) const;
  size_t hash() const;
  // "<type> at <name> in <domain>"
  QString description() const;

  // Starts the resolution (host, port, text record).
  void resolveInfo();
  // The URL scheme of the service type ("_rfb._tcp." gives "vnc").
  QString scheme() const;

  // The last looked-up IPv4 address of hostTarget; each read made while no
  // lookup runs starts a new one, whose result a later read returns.
  QString ip4Address();
  void setIp4Address(const QString& address);
  // The hardware address of ip4Address from tableMACForIP, once found.
  QString macAddress();
  void setMacAddress(const QString& address);

  // The 102-byte Wake-on-LAN packet for "aa:bb:cc:dd:ee:ff", or nothing
  // when the text is not six hexadecimal parts.
  std::optional<QByteArray> magicPacketForMACAddr(const QString& mac) const;
  // Broadcasts the packet to UDP port 9; sends nothing for an invalid text.
  void sendWOMP(const QString& mac) const;

  // Class operations.
  static std::optional<QString> ip4AddressForHost(const QString& host);
  // The same lookup on a worker thread; `reply` runs there.
  static void ip4AddressForHost(const QString& host, std::function<void(const std::optional<QString>&)> reply);
  // Refreshes the ARP table (IPv4 text -> hardware address) in the
  // background; announces "tableMAC4IP" on classObserver() around changes.
  static void updateTable();
  static QMap<QString, QString>& tablePrivate();
  static QMap<QString, QString> tableMAC4IP();
  static DNSSD_KeyObserving& classObserver();
  // The ARP listing parsed: the kernel's neighbour table text to a map.
  static QMap<QString, QString> parseArpTable(const QString& procNetArp);

  // Properties.
  QString name() const { return name_; }
  QString type() const { return type_; }
  QString domain() const { return domain_; }
  QString textRecord() const { return textRecord_; }  // null until resolved
  QString hostTarget() const { return hostTarget_; }
  QString fullName() const { return fullName_; }
  QDateTime dateAdded() const { return dateAdded_; }
  QDateTime dateRemoved() const { return dateRemoved_; }
  QMap<QString, QString> tableMACForIP() const { return tableMACForIP_; }
  bool isGettingIP4Address() const { return gettingIP4_; }
  quint32 interfaceIndex() const { return interface_; }
  quint16 hostPort() const { return hostPort_; }
  bool available() const { return available_; }
  qint64 flags() const { return flags_; }
  bool resolving() const;

  void setName(const QString& v) { name_ = v; }
  void setType(const QString& v) { type_ = v; }
  void setDomain(const QString& v) { domain_ = v; }
  void setTextRecord(const QString& v) { textRecord_ = v; }
  void setHostTarget(const QString& v);
  void setFullName(const QString& v) { fullName_ = v; }
  void setDateAdded(const QDateTime& v) { dateAdded_ = v; }
  void setDateRemoved(const QDateTime& v) { dateRemoved_ = v; }
  void setTableMACForIP(const QMap<QString, QString>& v);
  void setInterfaceIndex(quint32 v) { interface_ = v; }
  void setHostPort(quint16 v) { hostPort_ = v; }
  void setAvailable(bool v) { available_ = v; }
  void setFlags(qint64 v) { flags_ = v; }

  // The resolve reply: fills host, port and text record from what the
  // daemon found (the text record in its wire form) and ends the resolution
  // unless more replies are coming.
  void resolveReply(qint64 flags, int error, const vntksl::dnssd::Resolved& result);

 private:
  void endResolution();

  QString name_, type_, domain_;
  QString textRecord_, hostTarget_, fullName_;
  QDateTime dateAdded_, dateRemoved_;
  QString ip4Address_;
  QMap<QString, QString> tableMACForIP_;
  QString macAddress_;
  bool gettingIP4_ = false;
  quint32 interface_ = 0;
  quint16 hostPort_ = 0;
  bool available_ = false;
  qint64 flags_ = 0;
  vntksl::dnssd::ServiceResolve* sdRef_ = nullptr;
};

bool operator==(const DNSSD_Service& a, const DNSSD_Service& b);
inline size_t qHash(const DNSSD_Service& s, size_t seed = 0) { return s.hash() ^ seed; }
