#include "vntksl/VNTKSL_dnssdAvahi.h"

#include "vntksl/VNTKSL_dnssdLog.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/address.h>
#include <avahi-common/alternative.h>
#include <avahi-common/domain.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/simple-watch.h>
#include <avahi-common/strlst.h>
#include <avahi-common/watch.h>

#define ENABLE_STRNATPMPERR
#include <natpmp.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/time.h>

#include <algorithm>

// ---- the poll adapter: Avahi's watches and time-outs on the Qt event loop --

struct AvahiWatch {
  int fd = -1;
  AvahiWatchEvent wanted = AvahiWatchEvent(0);
  AvahiWatchEvent happened = AvahiWatchEvent(0);
  AvahiWatchCallback callback = nullptr;
  void* userdata = nullptr;
  QSocketNotifier* read = nullptr;
  QSocketNotifier* write = nullptr;
};

struct AvahiTimeout {
  QTimer* timer = nullptr;
  AvahiTimeoutCallback callback = nullptr;
  void* userdata = nullptr;
};

namespace vntksl::dnssd {

namespace {

void dispatchWatch(AvahiWatch* w, AvahiWatchEvent event) {
  w->happened = event;
  w->callback(w, w->fd, event, w->userdata);
  // The callback may have freed the watch; it is not touched afterwards.
}

void updateWatch(AvahiWatch* w, AvahiWatchEvent event) {
  w->wanted = event;
  w->read->setEnabled(event & AVAHI_WATCH_IN);
  w->write->setEnabled(event & AVAHI_WATCH_OUT);
}

AvahiWatch* watchNew(const AvahiPoll*, int fd, AvahiWatchEvent event, AvahiWatchCallback callback, void* userdata) {
  auto* w = new AvahiWatch;
  w->fd = fd;
  w->callback = callback;
  w->userdata = userdata;
  w->read = new QSocketNotifier(fd, QSocketNotifier::Read);
  w->write = new QSocketNotifier(fd, QSocketNotifier::Write);
  QObject::connect(w->read, &QSocketNotifier::activated, w->read, [w] { dispatchWatch(w, AVAHI_WATCH_IN); });
  QObject::connect(w->write, &QSocketNotifier::activated, w->write, [w] { dispatchWatch(w, AVAHI_WATCH_OUT); });
  updateWatch(w, event);
  return w;
}

AvahiWatchEvent watchGetEvents(AvahiWatch* w) { return w->happened; }

void watchFree(AvahiWatch* w) {
  // May run inside the notifier's own signal: delete the notifiers later.
  w->read->setEnabled(false);
  w->write->setEnabled(false);
  w->read->deleteLater();
  w->write->deleteLater();
  delete w;
}

void armTimeout(AvahiTimeout* t, const struct timeval* tv) {
  if (!tv) {
    t->timer->stop();
    return;
  }
  struct timeval now;
  gettimeofday(&now, nullptr);
  const qint64 ms = (qint64(tv->tv_sec) - now.tv_sec) * 1000 + (qint64(tv->tv_usec) - now.tv_usec) / 1000;
  t->timer->start(int(std::clamp<qint64>(ms, 0, INT_MAX)));
}

AvahiTimeout* timeoutNew(const AvahiPoll*, const struct timeval* tv, AvahiTimeoutCallback callback, void* userdata) {
  auto* t = new AvahiTimeout;
  t->callback = callback;
  t->userdata = userdata;
  t->timer = new QTimer;
  t->timer->setSingleShot(true);
  t->timer->setTimerType(Qt::PreciseTimer);
  QObject::connect(t->timer, &QTimer::timeout, t->timer, [t] { t->callback(t, t->userdata); });
  armTimeout(t, tv);
  return t;
}

void timeoutUpdate(AvahiTimeout* t, const struct timeval* tv) { armTimeout(t, tv); }

void timeoutFree(AvahiTimeout* t) {
  t->timer->stop();
  t->timer->deleteLater();
  delete t;
}

const AvahiPoll* qtPoll() {
  static const AvahiPoll poll = {nullptr,      watchNew,   updateWatch, watchGetEvents,
                                 watchFree,    timeoutNew, timeoutUpdate, timeoutFree};
  return &poll;
}

// ---- the process-wide client -------------------------------------------------

struct Connection {
  AvahiClient* client = nullptr;
  quint64 generation = 1;  // objects of an ended client are freed with it
};

Connection& connection() {
  static Connection c;
  return c;
}

void clientCallback(AvahiClient* c, AvahiClientState state, void*) {
  if (state != AVAHI_CLIENT_FAILURE) return;
  const int error = avahi_client_errno(c);
  log(QStringLiteral("DNS-SD daemon connection ended: %1").arg(errorText(error)));
  // Freed on the next turn: the client is still inside its own call here.
  // Its browsers, resolvers and groups go with it.
  if (connection().client != c) return;
  connection().client = nullptr;
  ++connection().generation;
  QTimer::singleShot(0, [c] { avahi_client_free(c); });
}

QByteArray socketAddress(const AvahiAddress* a, quint16 port, int interface) {
  if (!a) return QByteArray();
  if (a->proto == AVAHI_PROTO_INET) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    sin.sin_addr.s_addr = a->data.ipv4.address;
    return QByteArray(reinterpret_cast<const char*>(&sin), sizeof sin);
  }
  if (a->proto == AVAHI_PROTO_INET6) {
    sockaddr_in6 sin6{};
    sin6.sin6_family = AF_INET6;
    sin6.sin6_port = htons(port);
    memcpy(&sin6.sin6_addr, a->data.ipv6.address, sizeof sin6.sin6_addr);
    if (IN6_IS_ADDR_LINKLOCAL(&sin6.sin6_addr) && interface > 0) sin6.sin6_scope_id = uint32_t(interface);
    return QByteArray(reinterpret_cast<const char*>(&sin6), sizeof sin6);
  }
  return QByteArray();
}

// The text record in its wire form, entries in the order the publisher gave
// them (the client hands the list over last entry first).
QByteArray wireText(AvahiStringList* txt) {
  size_t size = 1;
  for (AvahiStringList* l = txt; l; l = l->next) size += std::min<size_t>(l->size, 255) + 1;
  AvahiStringList* ordered = avahi_string_list_reverse(avahi_string_list_copy(txt));
  QByteArray bytes(qsizetype(size), '\0');
  const size_t used = avahi_string_list_serialize(ordered, bytes.data(), size);
  avahi_string_list_free(ordered);
  bytes.truncate(qsizetype(used));
  return bytes;
}

// "_ipp._tcp.,_universal" -> the types Avahi browses: one per subtype, or
// the plain type; and the type that replies carry.
QStringList avahiBrowseTypes(const QString& type, QString* baseType) {
  const QStringList parts = type.split(',');
  const QString base = toAvahi(parts.first());
  *baseType = base;
  if (parts.size() == 1) return {base};
  QStringList result;
  for (qsizetype i = 1; i < parts.size(); ++i) result << parts.at(i) + QStringLiteral("._sub.") + base;
  return result;
}

}  // namespace

AvahiClient* client(int* error) {
  Connection& c = connection();
  if (!c.client) {
    int e = 0;
    c.client = avahi_client_new(qtPoll(), AvahiClientFlags(0), clientCallback, nullptr, &e);
    if (!c.client && error) *error = e;
  }
  return c.client;
}

QString errorText(int error) { return QString::fromUtf8(avahi_strerror(error)); }

static quint64 generation() { return connection().generation; }

static bool alive(quint64 createdIn) { return connection().client && connection().generation == createdIn; }

static int lastError() {
  AvahiClient* c = connection().client;
  return c ? avahi_client_errno(c) : AVAHI_ERR_DISCONNECTED;
}

QString toAvahi(const QString& dnsName) {
  QString name = dnsName;
  while (name.endsWith('.') && name.size() > 1) name.chop(1);
  return name;
}

QString toDns(const QString& avahiName) {
  if (avahiName.isEmpty() || avahiName.endsWith('.')) return avahiName;
  return avahiName + '.';
}

// ---- Avahi's callbacks, back into the objects ----------------------------------

struct Callbacks {
  static void browse(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                     const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* self) {
    auto* b = static_cast<ServiceBrowse*>(self);
    if (event == AVAHI_BROWSER_FAILURE) {
      emit b->failed(lastError());
      return;
    }
    if (event != AVAHI_BROWSER_NEW && event != AVAHI_BROWSER_REMOVE) return;
    const QString n = QString::fromUtf8(name), t = toDns(QString::fromUtf8(type)), d = toDns(QString::fromUtf8(domain));
    const ServiceBrowse::Key key{n, t, d};
    const Instance where{interface, protocol};
    QList<Instance>& seen = b->seen_[key];
    if (event == AVAHI_BROWSER_NEW) {
      if (seen.contains(where)) return;
      seen.append(where);
      if (seen.size() == 1) emit b->found(n, t, d, interface);
    } else {
      if (!seen.removeOne(where)) return;
      if (seen.isEmpty()) {
        b->seen_.remove(key);
        emit b->removed(n, t, d, interface);
      }
    }
  }

  static void resolve(AvahiServiceResolver*, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
                      const char* name, const char* type, const char* domain, const char* host,
                      const AvahiAddress* address, uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags,
                      void* self) {
    auto* r = static_cast<ServiceResolve*>(self);
    if (event == AVAHI_RESOLVER_FAILURE) {
      const int error = lastError();
      r->stop();
      emit r->failed(error);
      return;
    }
    Resolved result;
    char full[AVAHI_DOMAIN_NAME_MAX];
    if (avahi_service_name_join(full, sizeof full, name, type, domain) == 0)
      result.fullName = toDns(QString::fromUtf8(full));
    result.hostTarget = toDns(QString::fromUtf8(host));
    result.port = port;
    result.textRecord = wireText(txt);
    result.socketAddress = socketAddress(address, port, interface);
    result.interface = interface;
    r->stop();
    emit r->resolved(result);
  }

  static void group(AvahiEntryGroup* g, AvahiEntryGroupState state, void* self) {
    auto* r = static_cast<ServiceRegistration*>(self);
    if (r->group_ && r->group_ != g) return;
    switch (state) {
      case AVAHI_ENTRY_GROUP_ESTABLISHED:
        emit r->registered(r->name_, r->type_, r->domain_);
        break;
      case AVAHI_ENTRY_GROUP_COLLISION: {
        char* other = avahi_alternative_service_name(r->name_.toUtf8().constData());
        r->name_ = QString::fromUtf8(other);
        avahi_free(other);
        avahi_entry_group_reset(g);
        if (const int error = r->add()) emit r->failed(error);
        break;
      }
      case AVAHI_ENTRY_GROUP_FAILURE:
        emit r->failed(avahi_client_errno(avahi_entry_group_get_client(g)));
        break;
      default:
        break;
    }
  }
};

// ---- browse --------------------------------------------------------------------

ServiceBrowse::ServiceBrowse(QObject* parent) : QObject(parent) {}
ServiceBrowse::~ServiceBrowse() { stop(); }

int ServiceBrowse::start(const QString& type, const QString& domain) {
  stop();
  int error = 0;
  AvahiClient* c = client(&error);
  if (!c) return error ? error : AVAHI_ERR_DISCONNECTED;
  generation_ = generation();
  QString base;
  const QByteArray d = toAvahi(domain).toUtf8();
  for (const QString& t : avahiBrowseTypes(type, &base)) {
    AvahiServiceBrowser* b =
        avahi_service_browser_new(c, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, t.toUtf8().constData(),
                                  d.isEmpty() ? nullptr : d.constData(), AvahiLookupFlags(0), Callbacks::browse, this);
    if (!b) {
      error = avahi_client_errno(c);
      stop();
      return error ? error : AVAHI_ERR_FAILURE;
    }
    browsers_.append(b);
  }
  return 0;
}

void ServiceBrowse::stop() {
  if (alive(generation_))
    for (AvahiServiceBrowser* b : std::as_const(browsers_)) avahi_service_browser_free(b);
  browsers_.clear();
  seen_.clear();
}

QList<Instance> ServiceBrowse::instances(const QString& name, const QString& type, const QString& domain) const {
  return seen_.value(Key{name, type, domain});
}

// ---- resolve -------------------------------------------------------------------

ServiceResolve::ServiceResolve(QObject* parent) : QObject(parent) {}
ServiceResolve::~ServiceResolve() { stop(); }

int ServiceResolve::start(const QString& name, const QString& type, const QString& domain, Instance where) {
  stop();
  int error = 0;
  AvahiClient* c = client(&error);
  if (!c) return error ? error : AVAHI_ERR_DISCONNECTED;
  const QByteArray d = toAvahi(domain).toUtf8();
  generation_ = generation();
  resolver_ = avahi_service_resolver_new(
      c, where.interface < 0 ? AVAHI_IF_UNSPEC : where.interface, where.protocol < 0 ? AVAHI_PROTO_UNSPEC : where.protocol,
      name.toUtf8().constData(), toAvahi(type.section(',', 0, 0)).toUtf8().constData(),
      d.isEmpty() ? nullptr : d.constData(), where.protocol < 0 ? AVAHI_PROTO_UNSPEC : where.protocol,
      AvahiLookupFlags(0), Callbacks::resolve, this);
  if (!resolver_) {
    error = avahi_client_errno(c);
    return error ? error : AVAHI_ERR_FAILURE;
  }
  return 0;
}

void ServiceResolve::stop() {
  if (resolver_ && alive(generation_)) avahi_service_resolver_free(resolver_);
  resolver_ = nullptr;
}

// ---- registration ----------------------------------------------------------------

ServiceRegistration::ServiceRegistration(QObject* parent) : QObject(parent) {}

ServiceRegistration::~ServiceRegistration() {
  if (group_ && alive(generation_)) avahi_entry_group_free(group_);
}

int ServiceRegistration::start(const QString& name, const QString& type, const QString& domain, quint16 port,
                               const QByteArray& textRecord) {
  int error = 0;
  AvahiClient* c = client(&error);
  if (!c) return error ? error : AVAHI_ERR_DISCONNECTED;
  name_ = name.isEmpty() ? QString::fromUtf8(avahi_client_get_host_name(c)) : name;
  type_ = type;
  domain_ = domain.isEmpty() ? QStringLiteral("local.") : domain;
  port_ = port;
  text_ = textRecord;
  generation_ = generation();
  group_ = avahi_entry_group_new(c, Callbacks::group, this);
  if (!group_) return avahi_client_errno(c);
  return add();
}

int ServiceRegistration::add() {
  AvahiStringList* txt = nullptr;
  if (!text_.isEmpty() && avahi_string_list_parse(text_.constData(), size_t(text_.size()), &txt) != 0) txt = nullptr;
  const QStringList parts = type_.split(',');
  const QByteArray t = toAvahi(parts.first()).toUtf8();
  const QByteArray d = toAvahi(domain_).toUtf8();
  const QByteArray n = name_.toUtf8();
  int error = avahi_entry_group_add_service_strlst(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                   n.constData(), t.constData(), d.constData(), nullptr, port_, txt);
  avahi_string_list_free(txt);
  for (qsizetype i = 1; !error && i < parts.size(); ++i)
    error = avahi_entry_group_add_service_subtype(
        group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), n.constData(), t.constData(),
        d.constData(), (parts.at(i) + QStringLiteral("._sub.") + toAvahi(parts.first())).toUtf8().constData());
  if (!error) error = avahi_entry_group_commit(group_);
  return error;
}

// ---- external address -------------------------------------------------------------

struct ExternalAddressRequest::State {
  natpmp_t natpmp{};
  bool open = false;
};

ExternalAddressRequest::ExternalAddressRequest(QObject* parent) : QObject(parent), state_(new State) {
  retry_.setSingleShot(true);
  connect(&retry_, &QTimer::timeout, this, &ExternalAddressRequest::poll);
}

ExternalAddressRequest::~ExternalAddressRequest() {
  delete notifier_;
  if (state_->open) closenatpmp(&state_->natpmp);
}

int ExternalAddressRequest::start() {
  int rc = initnatpmp(&state_->natpmp, 0, 0);
  if (rc < 0) return rc;
  state_->open = true;
  rc = sendpublicaddressrequest(&state_->natpmp);
  if (rc < 0) {
    closenatpmp(&state_->natpmp);
    state_->open = false;
    return rc;
  }
  notifier_ = new QSocketNotifier(state_->natpmp.s, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &ExternalAddressRequest::poll);
  struct timeval tv {};
  if (getnatpmprequesttimeout(&state_->natpmp, &tv) == 0) retry_.start(int(tv.tv_sec * 1000 + tv.tv_usec / 1000));
  return 0;
}

void ExternalAddressRequest::poll() {
  if (!state_->open) return;
  natpmpresp_t response{};
  const int rc = readnatpmpresponseorretry(&state_->natpmp, &response);
  if (rc == NATPMP_TRYAGAIN) {
    struct timeval tv {};
    if (getnatpmprequesttimeout(&state_->natpmp, &tv) == 0)
      retry_.start(int(std::max<qint64>(0, tv.tv_sec * 1000 + tv.tv_usec / 1000)));
    return;
  }
  if (rc < 0) {
    finish(rc, 0);
  } else if (response.type == NATPMP_RESPTYPE_PUBLICADDRESS) {
    finish(0, response.pnu.publicaddress.addr.s_addr);
  }
}

void ExternalAddressRequest::finish(int error, quint32 address) {
  retry_.stop();
  if (notifier_) notifier_->setEnabled(false);
  if (state_->open) closenatpmp(&state_->natpmp);
  state_->open = false;
  emit reply(error, address);
}

// ---- host names of multicast DNS ------------------------------------------------------

bool isLocalHostName(const QString& host) {
  const QString h = toAvahi(host).toLower();
  return h == QLatin1String("local") || h.endsWith(QLatin1String(".local"));
}

std::optional<QString> resolveLocalHostIPv4(const QString& host, QString* error) {
  struct Lookup {
    AvahiSimplePoll* poll = nullptr;
    std::optional<QString> address;
    int error = 0;
    bool done = false;
  } lookup;
  lookup.poll = avahi_simple_poll_new();
  if (!lookup.poll) {
    if (error) *error = errorText(AVAHI_ERR_NO_MEMORY);
    return std::nullopt;
  }
  int e = 0;
  AvahiClient* c = avahi_client_new(avahi_simple_poll_get(lookup.poll), AvahiClientFlags(0), nullptr, nullptr, &e);
  if (!c) {
    avahi_simple_poll_free(lookup.poll);
    if (error) *error = errorText(e);
    return std::nullopt;
  }
  const auto callback = [](AvahiHostNameResolver*, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                           const char*, const AvahiAddress* a, AvahiLookupResultFlags, void* userdata) {
    auto* l = static_cast<Lookup*>(userdata);
    if (event == AVAHI_RESOLVER_FOUND && a && a->proto == AVAHI_PROTO_INET) {
      char text[AVAHI_ADDRESS_STR_MAX];
      avahi_address_snprint(text, sizeof text, a);
      l->address = QString::fromUtf8(text);
    } else {
      l->error = AVAHI_ERR_NOT_FOUND;
    }
    l->done = true;
    avahi_simple_poll_quit(l->poll);
  };
  AvahiHostNameResolver* r = avahi_host_name_resolver_new(c, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                          toAvahi(host).toUtf8().constData(), AVAHI_PROTO_INET,
                                                          AvahiLookupFlags(0), callback, &lookup);
  if (!r) lookup.error = avahi_client_errno(c);
  while (r && !lookup.done && avahi_simple_poll_iterate(lookup.poll, -1) == 0) {
  }
  if (r) avahi_host_name_resolver_free(r);
  avahi_client_free(c);
  avahi_simple_poll_free(lookup.poll);
  if (!lookup.address && error) *error = errorText(lookup.error ? lookup.error : AVAHI_ERR_NOT_FOUND);
  return lookup.address;
}

}  // namespace vntksl::dnssd
