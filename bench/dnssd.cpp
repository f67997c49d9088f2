// Prints the time from starting a browse to the first resolved peer with
// the library's DNS-SD client, next to `avahi-browse -rpt` for the same peer
// and daemon, and their ratio (goal: 1.0 or less); and the time from
// starting the advertiser until `avahi-browse -rpt` lists its service, next
// to `avahi-publish -s` for the same (goal: 1.1 or less). Runs as root in
// the private network of the DNS-SD test harness. The last lines are one
// "RESULT" line per figure.
#include "BenchResult.h"
#include "network/BonjourPublishing.h"
#include "vntksl/VNTKSL_dnssd.h"

#include "DnssdHarness.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

const bool inPrivateNetwork = vptest::dnssd::enter();
const int kRuns = 7;
const char* const kType = "_vpbench._tcp";

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Milliseconds until our browse has resolved the peer; -1 on time-out.
double ours() {
  QElapsedTimer clock;
  clock.start();
  bool resolved = false;
  VNTKSL_dnssd::ServicePtr found;
  auto browse = VNTKSL_dnssd::initWithType(QString::fromLatin1(kType), [&](const VNTKSL_dnssd::ServicePtr& s) {
    if (s->available() && !found) found = s;
  });
  while (!resolved && clock.elapsed() < 20000) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    resolved = found && !found->hostTarget().isEmpty();
  }
  const double ms = resolved ? double(clock.nsecsElapsed()) / 1e6 : -1;
  browse.reset();
  return ms;
}

// Milliseconds until avahi-browse prints its first resolved line.
double theirs() {
  QElapsedTimer clock;
  clock.start();
  QProcess p;
  p.start(QStringLiteral("avahi-browse"), {QStringLiteral("-rpt"), QString::fromLatin1(kType)});
  QByteArray out;
  double ms = -1;
  while (clock.elapsed() < 20000 && p.state() != QProcess::NotRunning) {
    p.waitForReadyRead(5);
    out += p.readAllStandardOutput();
    if (out.startsWith("=") || out.contains("\n=")) {
      ms = double(clock.nsecsElapsed()) / 1e6;
      break;
    }
  }
  p.kill();
  p.waitForFinished(5000);
  return ms;
}

// Milliseconds from `start` until `avahi-browse -rpt` lists `name` of
// kAdvertType; -1 on time-out.
const char* const kAdvertType = "_vpadvert._tcp";

double untilListed(const QString& name, const std::function<void()>& start) {
  QElapsedTimer clock;
  clock.start();
  start();
  while (clock.elapsed() < 20000) {
    QProcess p;
    p.start(QStringLiteral("avahi-browse"), {QStringLiteral("-rpt"), QString::fromLatin1(kAdvertType)});
    while (!p.waitForFinished(5)) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (QString::fromUtf8(p.readAllStandardOutput()).contains(QStringLiteral(";") + name + QStringLiteral(";")))
      return double(clock.nsecsElapsed()) / 1e6;
  }
  return -1;
}

double advertiser(int run) {
  BonjourAdvertiser advertiser;
  const QString name = QStringLiteral("BenchAdvert%1").arg(run);
  return untilListed(name, [&] {
    advertiser.start(name, QString::fromLatin1(kAdvertType) + QLatin1Char('.'), QStringLiteral("local."), 47000 + run);
  });
}

double avahiPublish(int run) {
  const QString name = QStringLiteral("BenchPublish%1").arg(run);
  std::unique_ptr<vptest::dnssd::Peer> peer;
  return untilListed(name, [&] {
    peer = std::make_unique<vptest::dnssd::Peer>(
        QStringList{QStringLiteral("-s"), name, QString::fromLatin1(kAdvertType), QString::number(48000 + run)});
  });
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (!inPrivateNetwork || !vptest::dnssd::start().isEmpty()) {
    std::fprintf(stderr, "bench_dnssd: %s\n", qPrintable(vptest::dnssd::start()));
    return 1;
  }
  vptest::dnssd::Peer peer({QStringLiteral("-s"), QStringLiteral("Bench Peer"), QString::fromLatin1(kType),
                            QStringLiteral("7777")});
  if (!peer.waitEstablished()) {
    std::fprintf(stderr, "bench_dnssd: the peer could not be published\n");
    return 1;
  }
  std::vector<double> a, b;
  for (int i = 0; i < kRuns; ++i) {  // alternate, so that neither always goes first
    if (i % 2) {
      b.push_back(theirs());
      a.push_back(ours());
    } else {
      a.push_back(ours());
      b.push_back(theirs());
    }
  }
  const double mine = median(a), other = median(b);
  std::printf("dnssd browse to first resolved peer (median of %d): VNTKSL_dnssd %.1f ms, avahi-browse -rpt %.1f ms, "
              "ratio %.2f (goal <= 1.0)\n",
              kRuns, mine, other, other > 0 ? mine / other : 0.0);

  std::vector<double> c, d;
  for (int i = 0; i < kRuns; ++i) {
    if (i % 2) {
      d.push_back(avahiPublish(i));
      c.push_back(advertiser(i));
    } else {
      c.push_back(advertiser(i));
      d.push_back(avahiPublish(i));
    }
  }
  const double advert = median(c), publish = median(d);
  std::printf("publish until avahi-browse -rpt lists it (median of %d): BonjourAdvertiser %.1f ms, avahi-publish -s "
              "%.1f ms, ratio %.2f (goal <= 1.1)\n",
              kRuns, advert, publish, publish > 0 ? advert / publish : 0.0);
  vpbench::result("dnssd-browse-resolve", vpbench::figure(mine, "ms", 1), vpbench::figure(other, "ms", 1),
                  other > 0 ? mine / other : 0.0, "<=1.0");
  vpbench::result("dnssd-publish-listed", vpbench::figure(advert, "ms", 1), vpbench::figure(publish, "ms", 1),
                  publish > 0 ? advert / publish : 0.0, "<=1.1");
  return 0;
}
