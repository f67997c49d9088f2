/*
 * Runs one service browser per type and keeps the list of services they report, with each one's
 * numeric addresses. A found service is appended to services_ and then resolved; the answer comes
 * back through netServiceDidResolveAddress and is written into the matching entry. Additions,
 * removals and address updates are all posted to the main queue and announce themselves with
 * servicesChanged, so code that alters services_ should take the same route.
 */
#include "network/BonjourBrowser.h"

#include "platform/MainQueue.h"
#include "platform/Print.h"
#include "platform/PropertyList.h"

#include <netdb.h>
#include <sys/socket.h>

BonjourBrowser::BonjourBrowser(const QStringList& serviceTypes, QObject* parent)
    : QObject(parent), serviceTypes_(serviceTypes) {
  startBrowsing();
}

BonjourBrowser::~BonjourBrowser() {
  for (NetServiceBrowser* b : std::as_const(browsers_)) {
    b->stop();
    delete b;
  }
  browsers_.clear();
}

// Clears away earlier browsers first, so a repeated call would not search twice for a type. The
// browsers have no parent: browsers_ owns them, and they are deleted here or in the destructor.
void BonjourBrowser::startBrowsing() {
  for (NetServiceBrowser* b : std::as_const(browsers_)) {
    b->stop();
    delete b;
  }
  browsers_.clear();
  for (const QString& type : std::as_const(serviceTypes_)) {
    auto* browser = new NetServiceBrowser;
    // The signals are connected before the search starts, so that an early report is not missed.
    connect(browser, &NetServiceBrowser::didFindService, this, &BonjourBrowser::netServiceBrowserDidFindService);
    connect(browser, &NetServiceBrowser::didRemoveService, this, &BonjourBrowser::netServiceBrowserDidRemoveService);
    connect(browser, &NetServiceBrowser::didNotSearch, this, &BonjourBrowser::netServiceBrowserDidNotSearch);
    browser->searchForServicesOfType(type, QString());
    browsers_.append(browser);
  }
}

void BonjourBrowser::netServiceBrowserDidFindService(NetServiceBrowser*, const std::shared_ptr<NetService>& service,
                                                     bool) {
  addService(service);
}

void BonjourBrowser::netServiceBrowserDidRemoveService(NetServiceBrowser*,
                                                       const std::shared_ptr<NetService>& service, bool) {
  removeService(service);
}

void BonjourBrowser::netServiceBrowserDidNotSearch(NetServiceBrowser*, const QVariantMap& errorDict) {
  vp::print(QStringLiteral("Browser failed: ") + vp::describe(errorDict));
}

void BonjourBrowser::netServiceDidResolveAddress(NetService* sender) {
  updateResolved(sender, numericAddresses(sender->addresses()));
}

void BonjourBrowser::netServiceDidNotResolve(NetService* sender, const QVariantMap& errorDict) {
  vp::print(QStringLiteral("Failed to resolve ") + sender->description() + QStringLiteral(": ") +
            vp::describe(errorDict));
}

QStringList BonjourBrowser::numericAddresses(const QList<QByteArray>& socketAddresses) {
  QStringList result;
  for (const QByteArray& block : socketAddresses) {
    // A block too short to hold the address family cannot be classified.
    if (block.size() < qsizetype(sizeof(sa_family_t))) continue;
    sockaddr_storage storage{};
    // Copying into sockaddr_storage gives the bytes the alignment that a socket address needs, and
    // the size limit keeps a long block from overrunning it.
    memcpy(&storage, block.constData(), std::min<size_t>(size_t(block.size()), sizeof storage));
    if (storage.ss_family != AF_INET && storage.ss_family != AF_INET6) continue;
    char host[1025] = {};
    // NI_NUMERICHOST asks for the address as digits, without a name lookup. A block that cannot be
    // converted is left out, so the result may be shorter than the input.
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&storage), socklen_t(block.size()), host, sizeof host, nullptr,
                    0, NI_NUMERICHOST) == 0)
      result.append(QString::fromUtf8(host));
  }
  return result;
}

void BonjourBrowser::addService(const std::shared_ptr<NetService>& service) {
  vp::MainQueue::async(
      [this, service] {
        // The addresses stay empty until the resolution reports, so listeners first see the
        // service without any.
        services_.append(DiscoveredService{QUuid::createUuid(), service, {}});
        // The unique connection keeps a service object that is reported twice from delivering each
        // result twice. Both connections are made before resolving starts.
        connect(service.get(), &NetService::didResolveAddress, this, &BonjourBrowser::netServiceDidResolveAddress,
                Qt::UniqueConnection);
        connect(service.get(), &NetService::didNotResolve, this, &BonjourBrowser::netServiceDidNotResolve,
                Qt::UniqueConnection);
        service->resolveWithTimeout(resolveTimeout_);
        emit servicesChanged();
      },
      this);
}

void BonjourBrowser::removeService(const std::shared_ptr<NetService>& service) {
  vp::MainQueue::async(
      [this, service] {
        // Matches with isEqual rather than by pointer, so the report may carry a different object
        // for the same service. A report that matches nothing sends no signal.
        const qsizetype removed =
            services_.removeIf([&](const DiscoveredService& d) { return d.netService->isEqual(service.get()); });
        if (removed) emit servicesChanged();
      },
      this);
}

void BonjourBrowser::updateResolved(NetService* sender, const QStringList& addresses) {
  // The service may be destroyed before the posted block runs; the guarded pointer is then null,
  // where a plain one would dangle.
  QPointer<NetService> guard(sender);
  vp::MainQueue::async(
      [this, guard, addresses] {
        if (!guard) return;
        // Only the first equal entry is updated. If the service was removed in the meantime,
        // nothing changes and no signal is sent.
        for (DiscoveredService& d : services_) {
          if (d.netService->isEqual(guard.data())) {
            d.addresses = addresses;
            emit servicesChanged();
            return;
          }
        }
      },
      this);
}
