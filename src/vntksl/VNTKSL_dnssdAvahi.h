// DNS-SD over the Avahi daemon: one process-wide client whose replies are
// dispatched by the Qt event loop of the main thread, and small objects for
// one browse, one resolution, one registration and one external-address
// request. Service types and domains cross this boundary in their DNS form
// with a trailing dot ("_http._tcp.", "local."); Avahi's own forms stay
// inside.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <optional>
#include <tuple>

struct AvahiClient;
struct AvahiServiceBrowser;
struct AvahiServiceResolver;
struct AvahiEntryGroup;
class QSocketNotifier;

namespace vntksl::dnssd {

struct Callbacks;

// DNS-SD reply flags as the library's callers know them.
constexpr qint64 kFlagsMoreComing = 0x1;
constexpr qint64 kFlagsAdd = 0x2;

// The client connected to the daemon, made on first use on the main thread;
// nullptr (and the error code) when the daemon cannot be reached. A lost
// connection is made again by the next caller.
AvahiClient* client(int* error = nullptr);
// The text for an error code of this layer.
QString errorText(int error);

// "_http._tcp." <-> "_http._tcp"; "local." <-> "local".
QString toAvahi(const QString& dnsName);
QString toDns(const QString& avahiName);

// One place where a service was seen: a network interface and a protocol.
struct Instance {
  int interface = -1;
  int protocol = -1;
  bool operator==(const Instance&) const = default;
};

// Browses one service type (optionally with subtypes after commas) in the
// default domains. The daemon reports a service once per interface and
// protocol; this object reports it once: found with its first appearance,
// removed with its last disappearance.
class ServiceBrowse : public QObject {
  Q_OBJECT
 public:
  explicit ServiceBrowse(QObject* parent = nullptr);
  ~ServiceBrowse() override;
  // 0 on success, else an error code (nothing is browsed then).
  int start(const QString& type, const QString& domain = QString());
  void stop();
  QList<Instance> instances(const QString& name, const QString& type, const QString& domain) const;

 signals:
  void found(const QString& name, const QString& type, const QString& domain, int interface);
  void removed(const QString& name, const QString& type, const QString& domain, int interface);
  void failed(int error);

 private:
  friend struct Callbacks;
  using Key = std::tuple<QString, QString, QString>;
  QList<AvahiServiceBrowser*> browsers_;
  quint64 generation_ = 0;
  QMap<Key, QList<Instance>> seen_;
};

// What a resolution found.
struct Resolved {
  QString fullName;          // escaped "name._type._tcp.local."
  QString hostTarget;        // "host.local."
  quint16 port = 0;          // host byte order
  QByteArray textRecord;     // wire format: length-prefixed strings
  QByteArray socketAddress;  // a struct sockaddr_in or sockaddr_in6
  int interface = -1;
};

// Resolves one service instance; reports once, then ends.
class ServiceResolve : public QObject {
  Q_OBJECT
 public:
  explicit ServiceResolve(QObject* parent = nullptr);
  ~ServiceResolve() override;
  // Asks over `where` (-1: any interface, any protocol); a given protocol
  // also asks for an address of that family. 0 on success, else an error.
  int start(const QString& name, const QString& type, const QString& domain, Instance where = {});
  void stop();
  bool running() const { return resolver_ != nullptr; }

 signals:
  void resolved(const vntksl::dnssd::Resolved& result);
  void failed(int error);

 private:
  friend struct Callbacks;
  AvahiServiceResolver* resolver_ = nullptr;
  quint64 generation_ = 0;
};

// Publishes one service of this machine while it lives. A name taken by
// another service is replaced by the daemon's alternative, as DNS-SD does.
class ServiceRegistration : public QObject {
  Q_OBJECT
 public:
  explicit ServiceRegistration(QObject* parent = nullptr);
  ~ServiceRegistration() override;
  // An empty name registers under this machine's host name.
  int start(const QString& name, const QString& type, const QString& domain, quint16 port,
            const QByteArray& textRecord = QByteArray());

 signals:
  void registered(const QString& name, const QString& type, const QString& domain);
  void failed(int error);

 private:
  friend struct Callbacks;
  int add();
  AvahiEntryGroup* group_ = nullptr;
  quint64 generation_ = 0;
  QString name_, type_, domain_;
  quint16 port_ = 0;
  QByteArray text_;
};

// Asks the default gateway for the external IPv4 address (NAT-PMP).
class ExternalAddressRequest : public QObject {
  Q_OBJECT
 public:
  explicit ExternalAddressRequest(QObject* parent = nullptr);
  ~ExternalAddressRequest() override;
  // 0 when the request went out, else an error code.
  int start();

 signals:
  // error 0: `address` is the external address in network byte order.
  void reply(int error, quint32 address);

 private:
  void poll();
  void finish(int error, quint32 address);
  struct State;
  std::unique_ptr<State> state_;
  QSocketNotifier* notifier_ = nullptr;
  QTimer retry_;
};

// The IPv4 address of a multicast DNS host name ("host.local."), asked of
// the daemon; blocks the calling thread (not the main thread) until the
// answer or the daemon's time-out. nullopt with `error` set on failure.
std::optional<QString> resolveLocalHostIPv4(const QString& host, QString* error);
// Whether a host name belongs to multicast DNS.
bool isLocalHostName(const QString& host);

}  // namespace vntksl::dnssd

Q_DECLARE_METATYPE(vntksl::dnssd::Resolved)
