#include "network/LocalNetworks.h"

#include "platform/Print.h"

#include <arpa/inet.h>
#include <bit>
#include <ifaddrs.h>

#include <algorithm>

namespace {

QString dotted(in_addr a) {
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, buf, sizeof buf);
  return QString::fromLatin1(buf);
}

struct CandidateScore {
  QString candidate;
  int prefixLength = 0;
};

}  // namespace

std::optional<in_addr> inAddr(const QString& text) {
  in_addr a{};
  if (inet_pton(AF_INET, text.toUtf8().constData(), &a) != 1) return std::nullopt;
  return a;
}

QList<IPv4Network> fetchLocalIPv4Networks() {
  QList<IPv4Network> nets;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return nets;
  for (ifaddrs* e = list; e; e = e->ifa_next) {
    if (!e->ifa_addr || !e->ifa_netmask || e->ifa_addr->sa_family != AF_INET) continue;
    const in_addr addr = reinterpret_cast<const sockaddr_in*>(e->ifa_addr)->sin_addr;
    const in_addr mask = reinterpret_cast<const sockaddr_in*>(e->ifa_netmask)->sin_addr;
    IPv4Network net;
    net.networkAddress.s_addr = addr.s_addr & mask.s_addr;
    net.mask = mask;
    nets.append(net);
  }
  freeifaddrs(list);
  return nets;
}

QString getBestIpAddress(const QStringList& candidates) {
  struct Parsed {
    QString string;
    in_addr addr;
  };
  QList<Parsed> parsed;
  for (const QString& c : candidates) {
    const QStringList runs = c.split(QLatin1Char('%'), Qt::SkipEmptyParts);
    if (runs.isEmpty()) continue;
    if (const auto a = inAddr(runs.first())) parsed.append({runs.first(), *a});
  }

  const QList<IPv4Network> nets = fetchLocalIPv4Networks();
  QStringList shown;
  for (const IPv4Network& n : nets) shown.append(dotted(n.networkAddress) + QLatin1Char('/') + dotted(n.mask));
  vp::print(QStringLiteral("localNets = [") + shown.join(QStringLiteral(", ")) + QLatin1Char(']'));

  QList<CandidateScore> scores;
  for (const Parsed& p : std::as_const(parsed)) {
    int best = 0;
    for (const IPv4Network& n : nets)
      if ((p.addr.s_addr & n.mask.s_addr) == n.networkAddress.s_addr)
        best = std::max(best, std::popcount(quint32(n.mask.s_addr)));
    scores.append({p.string, best});
  }
  std::stable_sort(scores.begin(), scores.end(),
                   [](const CandidateScore& a, const CandidateScore& b) { return a.prefixLength > b.prefixLength; });

  if (!scores.isEmpty() && scores.first().prefixLength >= 1) {
    vp::print(QStringLiteral("Best internal IP is %1 (matched /%2)").arg(scores.first().candidate).arg(scores.first().prefixLength));
    return scores.first().candidate;
  }
  vp::print(QStringLiteral("No internal\u2010network candidate found; consider fallback"));
  for (const CandidateScore& s : std::as_const(scores))
    vp::print(QStringLiteral("%1 \u2192 /%2").arg(s.candidate).arg(s.prefixLength));
  return QStringLiteral("FailedToResolve");
}
