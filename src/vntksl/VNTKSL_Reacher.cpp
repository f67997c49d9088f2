#include "vntksl/VNTKSL_Reacher.h"

#include "vntksl/Logger.h"
#include "vntksl/VNTKSL_Dispatch.h"

#include <QByteArray>

#include <atomic>
#include <cerrno>
#include <optional>
#include <thread>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vntksl {

bool hostIsRoutable(const QString& host, quint16 port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const QByteArray name = QUrl::toAce(host).isEmpty() ? host.toUtf8() : QUrl::toAce(host);
  const QByteArray service = QByteArray::number(port);
  if (getaddrinfo(name.constData(), service.constData(), &hints, &found) != 0) return false;
  bool routable = false;
  for (addrinfo* a = found; a && !routable; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    // Connecting a datagram socket only picks the route; nothing is sent.
    routable = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0;
    ::close(fd);
  }
  freeaddrinfo(found);
  return routable;
}

struct VNTKSL_Reacher::State {
  QString host;
  quint16 port = 80;
  Reachability reply;
  int netlink = -1;
  int wake = -1;
  std::atomic<bool> stopped{false};

  // The monitor thread holds the state too, so the descriptors live until it
  // has seen the end, even when it is still waiting for a slow name lookup.
  ~State() {
    if (netlink >= 0) ::close(netlink);
    if (wake >= 0) ::close(wake);
  }
};

namespace {

// On the global queue, one report at a time: the next change waits until the
// caller has had this one, so that reports never overtake each other.
void report(const std::shared_ptr<VNTKSL_Reacher::State>& state, bool reachable) {
  dispatchQueueGlobal()->sync([state, reachable] {
    if (!state->stopped.load() && state->reply) state->reply(reachable);
  });
}

void monitor(const std::shared_ptr<VNTKSL_Reacher::State>& state) {
  std::optional<bool> last;
  for (;;) {
    if (state->stopped.load()) return;
    const bool now = hostIsRoutable(state->host, state->port);
    if (!last || *last != now) report(state, now);
    last = now;
    // Wait for a change of links, addresses or routes (or the end).
    pollfd fds[2] = {{state->netlink, POLLIN, 0}, {state->wake, POLLIN, 0}};
    while (::poll(fds, state->netlink >= 0 ? 2 : 1, -1) < 0 && errno == EINTR) {
    }
    if (state->stopped.load() || fds[1].revents != 0 || (state->netlink < 0)) return;
    char buffer[16384];
    while (::recv(state->netlink, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
  }
}

}  // namespace

VNTKSL_Reacher::VNTKSL_Reacher(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<VNTKSL_Reacher> VNTKSL_Reacher::reachForHostAtURL(const QUrl& url, Reachability reachability) {
  if (url.host().isEmpty()) return nullptr;
  auto state = std::make_shared<State>();
  state->host = url.host();
  const bool secure = url.scheme() == u"https";
  state->port = quint16(url.port(secure ? 443 : 80));
  state->reply = std::move(reachability);
  state->netlink = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
  state->wake = ::eventfd(0, EFD_CLOEXEC);
  if (state->netlink < 0 || state->wake < 0 ||
      ::bind(state->netlink, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    Logger::setError(QStringLiteral("+[VNTKSL_Reacher reachForHostAtURL:reachability:] failed to watch the network: %1")
                         .arg(QString::fromLocal8Bit(strerror(errno))));
    return nullptr;
  }
  std::thread(monitor, state).detach();
  return std::unique_ptr<VNTKSL_Reacher>(new VNTKSL_Reacher(std::move(state)));
}

std::unique_ptr<VNTKSL_Reacher> VNTKSL_Reacher::reachForHostAtURL(const QUrl& url, Block canReach, Block cannotReach) {
  return reachForHostAtURL(url, [canReach = std::move(canReach), cannotReach = std::move(cannotReach)](bool reachable) {
    if (reachable && canReach) canReach();
    if (!reachable && cannotReach) cannotReach();
  });
}

bool VNTKSL_Reacher::canReachNow() const { return hostIsRoutable(state_->host, state_->port); }

// Released at once: a monitor in the middle of a name lookup (which can take
// the resolver's whole time-out) ends by itself when the lookup returns, and
// reports nothing more.
VNTKSL_Reacher::~VNTKSL_Reacher() {
  state_->stopped.store(true);
  const quint64 one = 1;
  while (::write(state_->wake, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

}  // namespace vntksl
