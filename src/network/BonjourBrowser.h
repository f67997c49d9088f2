// Discovers the services of a fixed list of DNS-SD types, resolves each one
// it finds and keeps the list of found services with their numeric
// addresses. Screens read `services()` and listen to `servicesChanged`.
#pragma once

#include "network/NetService.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUuid>

#include <memory>

// One service found by the browser.
struct DiscoveredService {
  QUuid id;                                // fresh for each "found" report
  std::shared_ptr<NetService> netService;  // the service as reported
  QStringList addresses;                   // numeric host addresses of the last resolution
};

class BonjourBrowser : public QObject {
  Q_OBJECT
 public:
  // Browsing starts at once, one browser per type ("_teststuff._tcp.").
  explicit BonjourBrowser(const QStringList& serviceTypes, QObject* parent = nullptr);
  // Stops every browser.
  ~BonjourBrowser() override;

  QStringList serviceTypes() const { return serviceTypes_; }
  QList<DiscoveredService> services() const { return services_; }
  double resolveTimeout() const { return resolveTimeout_; }

  // What the browsers and the services under resolution report.
  void netServiceDidResolveAddress(NetService* sender);
  void netServiceDidNotResolve(NetService* sender, const QVariantMap& errorDict);
  void netServiceBrowserDidFindService(NetServiceBrowser* browser, const std::shared_ptr<NetService>& service,
                                       bool moreComing);
  void netServiceBrowserDidRemoveService(NetServiceBrowser* browser, const std::shared_ptr<NetService>& service,
                                         bool moreComing);
  void netServiceBrowserDidNotSearch(NetServiceBrowser* browser, const QVariantMap& errorDict);

  // Numeric host texts of socket addresses (IPv4 and IPv6 only; a scoped
  // IPv6 address carries "%" and its interface's name).
  static QStringList numericAddresses(const QList<QByteArray>& socketAddresses);

 signals:
  // `services` changed; always on the main thread.
  void servicesChanged();

 private:
  void startBrowsing();
  void addService(const std::shared_ptr<NetService>& service);
  void removeService(const std::shared_ptr<NetService>& service);
  void updateResolved(NetService* sender, const QStringList& addresses);

  QStringList serviceTypes_;
  QList<DiscoveredService> services_;
  QList<NetServiceBrowser*> browsers_;
  double resolveTimeout_ = 5.0;
};
