#include "vntksl/VNTKSL_dnssd.h"

#include "platform/PropertyList.h"
#include "vntksl/VNTKSL_dnssdAvahi.h"
#include "vntksl/VNTKSL_dnssdLog.h"

#include <net/if.h>

using vntksl::dnssd::log;

namespace {

const QString kServicesKey = QStringLiteral("services");
const QString kExternalAddressKey = QStringLiteral("externalIPAddress");
const QString kAvailableServicesKey = QStringLiteral("availableServices");

void removeEqual(QList<VNTKSL_dnssd::ServicePtr>& list, const VNTKSL_dnssd::ServicePtr& service) {
  list.removeIf([&](const VNTKSL_dnssd::ServicePtr& s) { return s->isEqual(service.get()); });
}

}  // namespace

// ---- class state -------------------------------------------------------------------

void VNTKSL_dnssd::initialize() {
  static bool done = false;
  if (done) return;
  done = true;
  monitorExternalAddress();
  log(vp::describe(getIFNames()));
}

DNSSD_KeyObserving& VNTKSL_dnssd::classObserver() {
  static DNSSD_KeyObserving observer;
  return observer;
}

QList<VNTKSL_dnssd::ServicePtr>& VNTKSL_dnssd::serviceList() {
  static auto* list = new QList<ServicePtr>;  // kept for the life of the process
  initialize();
  return *list;
}

QStringList& VNTKSL_dnssd::typeList() {
  static auto* list = new QStringList;  // kept for the life of the process
  initialize();
  return *list;
}

QMap<QString, VNTKSL_dnssd::Pointer>& VNTKSL_dnssd::browsers() {
  static auto* map = new QMap<QString, Pointer>;  // kept for the life of the process
  initialize();
  return *map;
}

QVariantMap& VNTKSL_dnssd::internalData() {
  static auto* data = new QVariantMap;  // kept for the life of the process
  initialize();
  return *data;
}

void VNTKSL_dnssd::monitorExternalAddress() {
  initialize();
  // Held by nobody: it answers once and stays for the rest of the process.
  static vntksl::dnssd::ExternalAddressRequest* request = nullptr;
  if (request) return;
  request = new vntksl::dnssd::ExternalAddressRequest;
  QObject::connect(request, &vntksl::dnssd::ExternalAddressRequest::reply, &externalAddressReply);
  if (const int error = request->start())
    log(QStringLiteral("ERROR %1 in %2").arg(error).arg(QStringLiteral("+[VNTKSL_dnssd monitorExternalAddress]")));
}

QVariantList VNTKSL_dnssd::getIFNames() {
  QVariantList list;
  if (struct if_nameindex* names = if_nameindex()) {
    for (struct if_nameindex* n = names; n->if_index != 0 && n->if_name; ++n)
      list.append(QVariantMap{{QString::fromUtf8(n->if_name), qint64(n->if_index)}});
    if_freenameindex(names);
  }
  return list;
}

void VNTKSL_dnssd::externalAddressReply(int error, quint32 address) {
  log(QStringLiteral("%1,%2").arg(QStringLiteral("serviceNATPortMappingReply")).arg(address));
  if (error == 0)
    setRawExternalIPAddress(address);
  else
    log(QStringLiteral("ERROR %1 in %2").arg(error).arg(QStringLiteral("serviceNATPortMappingReply")));
}

void VNTKSL_dnssd::setRawExternalIPAddress(quint32 address) {
  const auto* b = reinterpret_cast<const unsigned char*>(&address);
  const QString text = QString::asprintf("%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  log(QString::asprintf("address = %u (%u.%u.%u.%u)", address, b[0], b[1], b[2], b[3]));
  QVariantMap& data = internalData();
  classObserver().willChange(kExternalAddressKey);
  data.insert(kExternalAddressKey, text);
  classObserver().didChange(kExternalAddressKey);
}

QString VNTKSL_dnssd::externalIPAddress() { return internalData().value(kExternalAddressKey).toString(); }

QList<VNTKSL_dnssd::ServicePtr> VNTKSL_dnssd::services() { return serviceList(); }

void VNTKSL_dnssd::addService(const ServicePtr& service) {
  QList<ServicePtr>& list = serviceList();
  classObserver().willChange(kServicesKey);
  list.append(service);
  classObserver().didChange(kServicesKey);
}

void VNTKSL_dnssd::removeService(const ServicePtr& service) {
  QList<ServicePtr>& list = serviceList();
  classObserver().willChange(kServicesKey);
  removeEqual(list, service);
  classObserver().didChange(kServicesKey);
}

QStringList VNTKSL_dnssd::registeredTypes() { return browsers().keys(); }

void VNTKSL_dnssd::browseForType(const QString& type) {
  QMap<QString, Pointer>& map = browsers();
  if (map.contains(type)) return;
  if (Pointer browser = initWithType(type)) map.insert(type, browser);
}

void VNTKSL_dnssd::setRegisteredTypes(const QStringList& types) {
  QMap<QString, Pointer>& map = browsers();
  QStringList candidates = map.keys();
  for (const QString& type : types) {
    if (candidates.contains(type))
      candidates.removeAll(type);
    else
      browseForType(type);
  }
  for (const QString& gone : std::as_const(candidates)) map.remove(gone);
  QList<ServicePtr>& list = serviceList();
  classObserver().willChange(kServicesKey);
  for (const QString& gone : std::as_const(candidates))
    list.removeIf([&](const ServicePtr& s) { return s->type() == gone; });
  classObserver().didChange(kServicesKey);
}

QString VNTKSL_dnssd::normalizedType(const QString& type) {
  QStringList parts = type.split(',');
  const QString first = parts.first();
  QString result = first;
  if (!result.endsWith(QLatin1String("._tcp.")) && !result.endsWith(QLatin1String("._udp."))) {
    if (result.endsWith(QLatin1String("._tcp")) || result.endsWith(QLatin1String("._udp")))
      result += '.';
    else
      result += QLatin1String("._tcp.");
  }
  if (!result.startsWith('_')) result.prepend('_');
  if (result == first) return type;
  if (parts.size() >= 2) {
    parts[0] = result;
    return parts.join(',');
  }
  return result;
}

// ---- registration ----------------------------------------------------------------------

VNTKSL_dnssd::Pointer VNTKSL_dnssd::serviceRegister(const QString& type, qint64 port) {
  initialize();
  Pointer object(new VNTKSL_dnssd);
  const QString normalized = normalizedType(type);
  auto* registration = new vntksl::dnssd::ServiceRegistration(object.get());
  QObject::connect(registration, &vntksl::dnssd::ServiceRegistration::registered,
                   [](const QString& name, const QString& registeredType, const QString&) {
                     log(QStringLiteral(" registered for DNS service broadcast of type %1 on host '%2'")
                             .arg(registeredType, name));
                   });
  QObject::connect(registration, &vntksl::dnssd::ServiceRegistration::failed, [type](int error) {
    log(QStringLiteral("Failed to register for DNS service broadcast of type %1 with error %2").arg(type).arg(error));
  });
  const int error = registration->start(QString(), normalized, QString(), quint16(port & 0xffff));
  if (error) {
    log(QStringLiteral("Failed to register for DNS service broadcast of type %1 with error %2")
            .arg(normalized)
            .arg(error));
    return nullptr;
  }
  object->registration_ = registration;
  return object;
}

// ---- instances ---------------------------------------------------------------------------

VNTKSL_dnssd::VNTKSL_dnssd() { initialize(); }

VNTKSL_dnssd::~VNTKSL_dnssd() {
  log(QStringLiteral("Inside %1 => %2... ").arg(description(), QStringLiteral("dealloc")));
  delete browse_;
  delete registration_;
  delete addressRequest_;
}

QString VNTKSL_dnssd::description() const { return QString::asprintf("<VNTKSL_dnssd: %p>", static_cast<const void*>(this)); }

VNTKSL_dnssd::Pointer VNTKSL_dnssd::initWithType(const QString& type, DiscoverBlock reply) {
  Pointer object(new VNTKSL_dnssd);
  if (!object->startWithType(type, std::move(reply), QStringLiteral("Begin browsing for registeredType %1")))
    return nullptr;
  return object;
}

VNTKSL_dnssd::Pointer VNTKSL_dnssd::initWithServerType(const QString& type, DiscoverBlock reply) {
  Pointer object(new VNTKSL_dnssd);
  if (!object->startWithType(type, std::move(reply), QStringLiteral("Registering Type %1"))) return nullptr;
  return object;
}

bool VNTKSL_dnssd::startWithType(const QString& type, DiscoverBlock reply, const QString& firstLine) {
  int error = 0;
  if (!type.isEmpty()) {
    type_ = normalizedType(type);
    log(firstLine.arg(type));
    browse_ = new vntksl::dnssd::ServiceBrowse(this);
    connect(browse_, &vntksl::dnssd::ServiceBrowse::found, this,
            [this](const QString& n, const QString& t, const QString& d, int interface) {
              browserReply(vntksl::dnssd::kFlagsAdd, quint32(interface), 0, n, t, d);
            });
    connect(browse_, &vntksl::dnssd::ServiceBrowse::removed, this,
            [this](const QString& n, const QString& t, const QString& d, int interface) {
              browserReply(0, quint32(interface), 0, n, t, d);
            });
    connect(browse_, &vntksl::dnssd::ServiceBrowse::failed, this,
            [this](int e) { browserReply(0, 0, e, QString(), QString(), QString()); });
    error = browse_->start(type_);
    if (!error) {
      blockDiscover_ = std::move(reply);
      return true;
    }
  } else {
    addressRequest_ = new vntksl::dnssd::ExternalAddressRequest(this);
    connect(addressRequest_, &vntksl::dnssd::ExternalAddressRequest::reply, this, &externalAddressReply);
    error = addressRequest_->start();
    if (!error) return true;
  }
  log(QStringLiteral("ERROR %1 when browsing for service %2").arg(error).arg(type_));
  return false;
}

void VNTKSL_dnssd::browserReply(qint64 flags, quint32 interfaceIndex, int error, const QString& name,
                                const QString& type, const QString& domain) {
  if (error != 0) {
    log(QStringLiteral("ERROR %1 in %2").arg(error).arg(QStringLiteral("browserReply")));
    return;
  }
  auto service = std::make_shared<DNSSD_Service>(name, type, domain);
  const bool added = flags & vntksl::dnssd::kFlagsAdd;
  service->setAvailable(added);
  service->setFlags(flags);
  service->setInterfaceIndex(interfaceIndex);
  if (added) {
    service->setDateAdded(QDateTime::currentDateTime());
    service->resolveInfo();
    addAvailableService(service);
    addService(service);
  } else {
    service->setDateRemoved(QDateTime::currentDateTime());
    removeAvailableService(service);
    removeService(service);
  }
  if (blockDiscover_) blockDiscover_(service);
}

QList<VNTKSL_dnssd::ServicePtr> VNTKSL_dnssd::availableServices() const { return internalServices_; }

void VNTKSL_dnssd::addAvailableService(const ServicePtr& service) {
  willChange(kAvailableServicesKey);
  internalServices_.append(service);
  didChange(kAvailableServicesKey);
}

void VNTKSL_dnssd::removeAvailableService(const ServicePtr& service) {
  willChange(kAvailableServicesKey);
  removeEqual(internalServices_, service);
  didChange(kAvailableServicesKey);
}
