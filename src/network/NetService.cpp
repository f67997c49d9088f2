#include "network/NetService.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <avahi-common/address.h>
#include <avahi-common/error.h>

QVariantMap NetServices::errorDictionary(int code) {
  return {{errorCodeKey, code}, {errorDomainKey, 10}};
}

// ---- service ---------------------------------------------------------------------

NetService::NetService(const QString& domain, const QString& type, const QString& name)
    : domain_(domain), type_(type), name_(name) {
  timeout_.setSingleShot(true);
  connect(&timeout_, &QTimer::timeout, this, [this] {
    stop();
    if (addresses_.isEmpty()) fail(NetServices::timeoutError);
  });
}

NetService::NetService(const QString& domain, const QString& type, const QString& name, int port)
    : NetService(domain, type, name) {
  port_ = port;
}

NetService::~NetService() {
  // Resolutions and publications end with the service, without reports.
  blockSignals(true);
  stop();
}

QString NetService::description() const {
  return QString::asprintf("<NetService %p> ", static_cast<const void*>(this)) +
         QStringLiteral("%1 %2 %3 %4").arg(domain_, type_, name_).arg(port_);
}

bool NetService::isEqual(const NetService* other) const {
  return other && (other == this || (name_ == other->name_ && type_ == other->type_ && domain_ == other->domain_));
}

void NetService::resolveWithTimeout(double timeout) {
  stop();
  reported_ = false;
  // Every interface where the service was seen, asked over IPv4 and IPv6
  // for an address of each family.
  QList<int> interfaces;
  for (const vntksl::dnssd::Instance& seen : instances_ ? instances_() : QList<vntksl::dnssd::Instance>())
    if (!interfaces.contains(seen.interface)) interfaces.append(seen.interface);
  if (interfaces.isEmpty()) interfaces.append(-1);
  QList<vntksl::dnssd::Instance> where;
  for (int interface : std::as_const(interfaces))
    for (int protocol : {AVAHI_PROTO_INET, AVAHI_PROTO_INET6}) where.append(vntksl::dnssd::Instance{interface, protocol});
  int lastError = 0;
  for (const vntksl::dnssd::Instance& instance : std::as_const(where)) {
    auto* resolve = new vntksl::dnssd::ServiceResolve(this);
    connect(resolve, &vntksl::dnssd::ServiceResolve::resolved, this, [this](const vntksl::dnssd::Resolved& r) {
      hostName_ = r.hostTarget;
      port_ = r.port;
      txt_ = r.textRecord;
      const bool fresh = !r.socketAddress.isEmpty() && !addresses_.contains(r.socketAddress);
      if (fresh) addresses_.append(r.socketAddress);
      resolverEnded();
      if (fresh) emit didResolveAddress(this);
    });
    connect(resolve, &vntksl::dnssd::ServiceResolve::failed, this, [this] { resolverEnded(); });
    if (const int error = resolve->start(name_, type_, domain_, instance)) {
      lastError = error;
      delete resolve;
      continue;
    }
    resolvers_.append(resolve);
  }
  if (resolvers_.isEmpty()) {
    fail(lastError == AVAHI_ERR_INVALID_SERVICE_TYPE || lastError == AVAHI_ERR_INVALID_SERVICE_NAME
             ? NetServices::badArgumentError
             : NetServices::unknownError);
    return;
  }
  timeout_.start(int(timeout * 1000));
}

void NetService::resolverEnded() {
  for (vntksl::dnssd::ServiceResolve* r : std::as_const(resolvers_))
    if (r->running()) return;
  // Every resolver has answered or given up.
  timeout_.stop();
  stop();
  if (addresses_.isEmpty()) fail(NetServices::notFoundError);
}

void NetService::publish(int options) {
  stop();
  if (port_ < 0 || port_ > 0xffff) {
    QTimer::singleShot(0, this, [this] { emit didNotPublish(this, NetServices::errorDictionary(NetServices::badArgumentError)); });
    return;
  }
  if (options & listenForConnections) {
    listener_ = new QTcpServer(this);
    // Nothing here serves the connections: each is closed as it comes.
    connect(listener_, &QTcpServer::newConnection, listener_, [server = listener_] {
      while (QTcpSocket* socket = server->nextPendingConnection()) {
        socket->abort();
        socket->deleteLater();
      }
    });
    if (!listener_->listen(QHostAddress::Any, quint16(port_))) {
      delete listener_;
      listener_ = nullptr;
      QTimer::singleShot(0, this, [this] { emit didNotPublish(this, NetServices::errorDictionary(NetServices::unknownError)); });
      return;
    }
  }
  registration_ = new vntksl::dnssd::ServiceRegistration(this);
  connect(registration_, &vntksl::dnssd::ServiceRegistration::registered, this,
          [this](const QString& name, const QString& type, const QString& domain) {
            name_ = name;
            emit didPublish(this);
          });
  connect(registration_, &vntksl::dnssd::ServiceRegistration::failed, this, [this](int error) {
    emit didNotPublish(this, NetServices::errorDictionary(error == AVAHI_ERR_COLLISION ? NetServices::collisionError : NetServices::unknownError));
  });
  emit willPublish(this);
  if (const int error = registration_->start(name_, type_, domain_, quint16(port_))) {
    const int code = error == AVAHI_ERR_INVALID_SERVICE_TYPE || error == AVAHI_ERR_INVALID_SERVICE_NAME ||
                             error == AVAHI_ERR_INVALID_DOMAIN_NAME
                         ? NetServices::badArgumentError
                         : NetServices::unknownError;
    QTimer::singleShot(0, this, [this, code] { emit didNotPublish(this, NetServices::errorDictionary(code)); });
  }
}

void NetService::stop() {
  if (registration_ || listener_) {
    delete registration_;
    registration_ = nullptr;
    delete listener_;
    listener_ = nullptr;
    emit didStop(this);
  }
  for (vntksl::dnssd::ServiceResolve* r : std::as_const(resolvers_)) {
    r->stop();
    r->disconnect(this);
    r->deleteLater();  // may be inside its own signal
  }
  resolvers_.clear();
  timeout_.stop();
}

void NetService::fail(int code) {
  if (reported_) return;
  reported_ = true;
  emit didNotResolve(this, NetServices::errorDictionary(code));
}

// ---- browser ---------------------------------------------------------------------

NetServiceBrowser::NetServiceBrowser(QObject* parent) : QObject(parent) {
  const auto make = [this](const QString& name, const QString& type, const QString& domain) {
    auto service = std::make_shared<NetService>(domain, type, name);
    QPointer<vntksl::dnssd::ServiceBrowse> browse(&browse_);
    service->setInstanceSource([browse, name, type, domain] {
      return browse ? browse->instances(name, type, domain) : QList<vntksl::dnssd::Instance>();
    });
    return service;
  };
  connect(&browse_, &vntksl::dnssd::ServiceBrowse::found, this,
          [this, make](const QString& n, const QString& t, const QString& d, int) {
            emit didFindService(this, make(n, t, d), false);
          });
  connect(&browse_, &vntksl::dnssd::ServiceBrowse::removed, this,
          [this, make](const QString& n, const QString& t, const QString& d, int) {
            emit didRemoveService(this, make(n, t, d), false);
          });
  connect(&browse_, &vntksl::dnssd::ServiceBrowse::failed, this,
          [this](int) { emit didNotSearch(this, NetServices::errorDictionary(NetServices::unknownError)); });
}

void NetServiceBrowser::searchForServicesOfType(const QString& type, const QString& domain) {
  if (const int error = browse_.start(type, domain)) {
    const int code = error == AVAHI_ERR_INVALID_SERVICE_TYPE || error == AVAHI_ERR_INVALID_DOMAIN_NAME
                         ? NetServices::badArgumentError
                         : NetServices::unknownError;
    // Reported from the event loop, as a failure found later would be.
    QTimer::singleShot(0, this, [this, code] { emit didNotSearch(this, NetServices::errorDictionary(code)); });
  }
}

void NetServiceBrowser::stop() { browse_.stop(); }
