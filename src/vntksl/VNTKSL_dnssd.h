// The library's DNS-SD client: browses service types and keeps one
// process-wide list of the services present, registers services of this
// machine, and learns the network's external IPv4 address from the default
// gateway. Every reply arrives on the main thread; every call is made there.
//
// Observable class state ("services", "externalIPAddress") is announced on
// classObserver(), an instance's "availableServices" on the instance itself,
// immediately before and after each change.
#pragma once

#include "vntksl/DNSSD_Service.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace vntksl::dnssd {
class ServiceBrowse;
class ServiceRegistration;
class ExternalAddressRequest;
}  // namespace vntksl::dnssd

class VNTKSL_dnssd : public DNSSD_KeyObserving {
  Q_OBJECT
 public:
  using ServicePtr = std::shared_ptr<DNSSD_Service>;
  using DiscoverBlock = std::function<void(const ServicePtr&)>;
  using Pointer = std::shared_ptr<VNTKSL_dnssd>;

  // Gives the DNS-SD reference back: ends the browse, the registration or
  // the address request that this object holds.
  ~VNTKSL_dnssd() override;

  // ---- class operations ----
  // Registers a service of `type` under this machine's name on `port` (its
  // low 16 bits); the registration lasts as long as the returned object.
  // nullptr when it cannot be started.
  static Pointer serviceRegister(const QString& type, qint64 port);
  static void monitorExternalAddress();
  // [{interface name: index}, ...]
  static QVariantList getIFNames();
  // The one-time set-up; every other class operation runs it first.
  static void initialize();
  static QList<ServicePtr>& serviceList();
  static QStringList& typeList();
  static QMap<QString, Pointer>& browsers();
  static QVariantMap& internalData();
  // The external IPv4 address as dotted text; null until the first reply.
  static QString externalIPAddress();
  // A snapshot of the services present, all browsed types, oldest first.
  static QList<ServicePtr> services();
  static void setRegisteredTypes(const QStringList& types);
  static QStringList registeredTypes();
  // Starts one browse per type text (kept for the rest of the process).
  static void browseForType(const QString& type);
  static void addService(const ServicePtr& service);
  static void removeService(const ServicePtr& service);
  // The address as the gateway's reply gives it: network byte order.
  static void setRawExternalIPAddress(quint32 address);
  // "http" -> "_http._tcp.", "_ipp._udp" -> "_ipp._udp.", subtypes after a
  // comma kept: "ipp,_universal" -> "_ipp._tcp.,_universal".
  static QString normalizedType(const QString& type);
  static DNSSD_KeyObserving& classObserver();

  // ---- instances ----
  // A browse of `type` (an empty type: an external-address request owned by
  // the object); nullptr when it cannot be started.
  static Pointer initWithType(const QString& type, DiscoverBlock reply = {});
  // The same, announced as a registration type in its first log line.
  static Pointer initWithServerType(const QString& type, DiscoverBlock reply = {});

  // The services that this browse reported present.
  QList<ServicePtr> availableServices() const;
  void addAvailableService(const ServicePtr& service);
  void removeAvailableService(const ServicePtr& service);
  QString type() const { return type_; }
  DiscoverBlock blockDiscover() const { return blockDiscover_; }
  void setBlockDiscover(DiscoverBlock block) { blockDiscover_ = std::move(block); }
  QString description() const;

  // The browse reply: a service found (`flags` has the add bit) or gone.
  void browserReply(qint64 flags, quint32 interfaceIndex, int error, const QString& name, const QString& type,
                    const QString& domain);

 protected:
  VNTKSL_dnssd();
  // The body of initWithType for this object and its subclasses; false
  // (with the error logged) when nothing could be started.
  bool startWithType(const QString& type, DiscoverBlock reply, const QString& firstLine);

 private:
  static void externalAddressReply(int error, quint32 address);

  QString type_;
  DiscoverBlock blockDiscover_;
  QList<ServicePtr> internalServices_;
  vntksl::dnssd::ServiceBrowse* browse_ = nullptr;
  vntksl::dnssd::ServiceRegistration* registration_ = nullptr;
  vntksl::dnssd::ExternalAddressRequest* addressRequest_ = nullptr;
};
