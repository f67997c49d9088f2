// The application's net-service objects over DNS-SD: a browser that reports
// the services of one type as they come and go, and the service object it
// reports, which resolves to a host, a port and socket addresses. Replies
// arrive on the main thread.
#pragma once

#include "vntksl/VNTKSL_dnssdAvahi.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantMap>

class QTcpServer;

#include <functional>
#include <memory>

// Keys and codes of the error dictionaries that the delegates receive.
namespace NetServices {
inline const QString errorCodeKey = QStringLiteral("NSNetServicesErrorCode");
inline const QString errorDomainKey = QStringLiteral("NSNetServicesErrorDomain");
constexpr int unknownError = -72000;
constexpr int collisionError = -72001;
constexpr int notFoundError = -72002;
constexpr int badArgumentError = -72004;
constexpr int timeoutError = -72007;
QVariantMap errorDictionary(int code);
}  // namespace NetServices

class NetService : public QObject {
  Q_OBJECT
 public:
  // Publishing options.
  enum Option { noAutoRename = 1, listenForConnections = 2 };

  NetService(const QString& domain, const QString& type, const QString& name);
  // A service of this machine to publish on `port`.
  NetService(const QString& domain, const QString& type, const QString& name, int port);
  ~NetService() override;

  QString domain() const { return domain_; }
  QString type() const { return type_; }
  QString name() const { return name_; }
  QString hostName() const { return hostName_; }  // null until resolved
  int port() const { return port_; }              // -1 until resolved
  // The resolved socket addresses (struct sockaddr_in / sockaddr_in6 bytes).
  QList<QByteArray> addresses() const { return addresses_; }
  QByteArray txtRecordData() const { return txt_; }
  QString description() const;
  // Same name, type and domain.
  bool isEqual(const NetService* other) const;

  // Resolves on every interface where the service was seen, for IPv4 and
  // IPv6 addresses;
  // each new address is reported; no address within `timeout` seconds is a
  // failure.
  void resolveWithTimeout(double timeout);
  // Ends a resolution or a publication (a publication reports didStop).
  void stop();

  // Publishes the service under its name, or the daemon's alternative when
  // the name is taken. With `listenForConnections` it first listens on its
  // port (IPv4 and IPv6); connections are accepted and closed at once, and
  // a port that cannot be opened fails the publication.
  void publish(int options = 0);
  bool isPublishing() const { return registration_ != nullptr; }

  // Where the service is seen; asked when a resolution starts.
  void setInstanceSource(std::function<QList<vntksl::dnssd::Instance>()> source) { instances_ = std::move(source); }

 signals:
  void didResolveAddress(NetService* sender);
  void didNotResolve(NetService* sender, const QVariantMap& errorDict);
  void willPublish(NetService* sender);
  void didPublish(NetService* sender);
  void didNotPublish(NetService* sender, const QVariantMap& errorDict);
  void didStop(NetService* sender);

 private:
  void resolverEnded();
  void fail(int code);

  QString domain_, type_, name_, hostName_;
  int port_ = -1;
  QList<QByteArray> addresses_;
  QByteArray txt_;
  std::function<QList<vntksl::dnssd::Instance>()> instances_;
  QList<vntksl::dnssd::ServiceResolve*> resolvers_;
  QTimer timeout_;
  bool reported_ = false;
  vntksl::dnssd::ServiceRegistration* registration_ = nullptr;
  QTcpServer* listener_ = nullptr;
};

class NetServiceBrowser : public QObject {
  Q_OBJECT
 public:
  explicit NetServiceBrowser(QObject* parent = nullptr);
  // An empty domain browses the default domains.
  void searchForServicesOfType(const QString& type, const QString& domain);
  void stop();

 signals:
  void didFindService(NetServiceBrowser* browser, const std::shared_ptr<NetService>& service, bool moreComing);
  void didRemoveService(NetServiceBrowser* browser, const std::shared_ptr<NetService>& service, bool moreComing);
  void didNotSearch(NetServiceBrowser* browser, const QVariantMap& errorDict);

 private:
  vntksl::dnssd::ServiceBrowse browse_;
};
