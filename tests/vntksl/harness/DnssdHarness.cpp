#include "DnssdHarness.h"

#include "PrivateBus.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <avahi-client/client.h>
#include <avahi-common/error.h>
#include <avahi-common/simple-watch.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vptest::dnssd {

namespace {

QString g_enterFailure = QStringLiteral("the namespaces were not entered");
bool g_entered = false;

struct Services {
  bool tried = false;
  QString failure;
  QString folder;
  QList<QProcess*> daemons;
  QUdpSocket* responder = nullptr;
  quint32 externalAddress = 0;  // network byte order
  int requests = 0;
};

Services& services() {
  static Services s;
  return s;
}

// Children die with the test process, whatever ends it.
void dieWithParent(QProcess& p) {
  p.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

void stopDaemons() {
  Services& s = services();
  for (auto it = s.daemons.rbegin(); it != s.daemons.rend(); ++it) {
    (*it)->terminate();
    if (!(*it)->waitForFinished(5000)) (*it)->kill();
    (*it)->waitForFinished(5000);
    delete *it;
  }
  s.daemons.clear();
  delete s.responder;
  s.responder = nullptr;
  if (!s.folder.isEmpty()) QDir(s.folder).removeRecursively();
}

QString run(const QString& program, const QStringList& arguments) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, arguments);
  if (!p.waitForFinished(kReadyBoundMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
    return QStringLiteral("%1 %2 failed: %3").arg(program, arguments.join(' '), QString::fromUtf8(p.readAll()).trimmed());
  return QString();
}

bool writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The daemon's output so far, for a reason.
QString outputOf(QProcess* daemon) { return QString::fromUtf8(daemon->readAll()).trimmed(); }

void clientStateChanged(AvahiClient*, AvahiClientState state, void* userdata) {
  *static_cast<AvahiClientState*>(userdata) = state;
}

// Waits until the daemon is ready: a client that waits for it on the bus
// sees it running, its host name established. Answers why not when the
// daemon ends first, or hangs past the bound.
QString waitForDaemon(QProcess* daemon) {
  AvahiSimplePoll* poll = avahi_simple_poll_new();
  AvahiClientState state = AVAHI_CLIENT_CONNECTING;
  int error = 0;
  AvahiClient* client =
      avahi_client_new(avahi_simple_poll_get(poll), AVAHI_CLIENT_NO_FAIL, clientStateChanged, &state, &error);
  QString why;
  if (!client) why = QStringLiteral("no avahi client: %1").arg(QString::fromUtf8(avahi_strerror(error)));
  const QDeadlineTimer deadline(kReadyBoundMs);
  while (why.isEmpty() && state != AVAHI_CLIENT_S_RUNNING) {
    // The client's events, or a tenth of a second to look at the daemon.
    if (avahi_simple_poll_iterate(poll, 100) < 0)
      why = QStringLiteral("the avahi client's poll failed");
    else if (state == AVAHI_CLIENT_FAILURE)
      why = QStringLiteral("the avahi client failed: %1").arg(QString::fromUtf8(avahi_strerror(avahi_client_errno(client))));
    else if (daemon->waitForFinished(0) || daemon->state() == QProcess::NotRunning)
      why = QStringLiteral("avahi-daemon ended (%1 %2): %3")
                .arg(daemon->exitStatus() == QProcess::CrashExit ? QStringLiteral("signal") : QStringLiteral("status"))
                .arg(daemon->exitCode())
                .arg(outputOf(daemon));
    else if (deadline.hasExpired())
      why = QStringLiteral("avahi-daemon was not ready after %1 s: %2").arg(kReadyBoundMs / 1000).arg(outputOf(daemon));
  }
  if (client) avahi_client_free(client);
  avahi_simple_poll_free(poll);
  return why;
}

void answerNatPmp() {
  Services& s = services();
  while (s.responder && s.responder->hasPendingDatagrams()) {
    const QNetworkDatagram request = s.responder->receiveDatagram();
    const QByteArray in = request.data();
    if (in.size() < 2 || in.at(0) != 0 || in.at(1) != 0) continue;  // only "public address"
    ++s.requests;
    QByteArray out(12, '\0');
    out[1] = char(128);
    const quint32 epoch = htonl(1000);
    memcpy(out.data() + 4, &epoch, 4);
    memcpy(out.data() + 8, &s.externalAddress, 4);
    s.responder->writeDatagram(out, request.senderAddress(), quint16(request.senderPort()));
  }
}

QString startServices() {
  Services& s = services();
  const QString links[][2] = {
      {"ip", "link set lo up"},
      // The local side first in the system's lists of links (the lower
      // index): it is this machine's first Ethernet link.
      {"ip", "link add vpa index 2 type veth peer name vpb index 3"},
      {"ip", "addr add 10.77.0.1/24 dev vpa"},
      {"ip", "addr add 10.77.0.2/24 dev vpb"},
      {"ip", "link set vpa up"},
      {"ip", "link set vpb up"},
      {"ip", "route add default via 10.77.0.2 dev vpa"},
  };
  for (const auto& l : links)
    if (QString e = run(l[0], l[1].split(' ')); !e.isEmpty()) return e;

  s.folder = QDir::tempPath() + QStringLiteral("/vp-dnssd-%1").arg(getpid());
  QDir().mkpath(s.folder);
  qAddPostRoutine(&stopDaemons);  // also when a step below fails
  const QByteArray avahiConfig =
      "[server]\nhost-name=" + kHostName.toUtf8() + "\nuse-ipv4=yes\nuse-ipv6=yes\nallow-interfaces=" +
      kInterface.toUtf8() + "\nenable-dbus=yes\nratelimit-burst=1000\n"
      "[wide-area]\nenable-wide-area=no\n"
      "[publish]\npublish-hinfo=no\npublish-workstation=no\n";
  if (!writeFile(s.folder + "/avahi-daemon.conf", avahiConfig))
    return QStringLiteral("cannot write the configuration in %1").arg(s.folder);

  if (QString e = vptest::startPrivateBus(vptest::BusKind::System); !e.isEmpty()) return e;

  auto* avahi = new QProcess;
  dieWithParent(*avahi);
  avahi->setProcessChannelMode(QProcess::MergedChannels);
  avahi->start(QStringLiteral("avahi-daemon"),
               {QStringLiteral("-f"), s.folder + "/avahi-daemon.conf", QStringLiteral("--no-drop-root"),
                QStringLiteral("--no-chroot"), QStringLiteral("--no-rlimits")});
  s.daemons.append(avahi);
  if (!avahi->waitForStarted(kReadyBoundMs))
    return QStringLiteral("avahi-daemon did not start: %1").arg(avahi->errorString());
  if (QString e = waitForDaemon(avahi); !e.isEmpty()) return e;

  s.responder = new QUdpSocket;
  if (!s.responder->bind(QHostAddress(kGatewayAddress), 5351))
    return QStringLiteral("cannot answer NAT-PMP on %1: %2").arg(kGatewayAddress, s.responder->errorString());
  QObject::connect(s.responder, &QUdpSocket::readyRead, &answerNatPmp);
  return QString();
}

}  // namespace

bool enter() {
  if (g_entered) return true;
  if (geteuid() != 0) {
    g_enterFailure = QStringLiteral("a private network namespace needs root (run as root or under sudo)");
    return false;
  }
  if (unshare(CLONE_NEWNET | CLONE_NEWNS | CLONE_NEWUTS) != 0) {
    g_enterFailure = QStringLiteral("cannot create network, mount and host-name namespaces: %1")
                         .arg(QString::fromLocal8Bit(strerror(errno)));
    return false;
  }
  // Our own /run (avahi-daemon keeps its pid file and socket there) and host
  // name, seen by nobody outside.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0 || mkdir("/run/avahi-daemon", 0755) != 0 ||
      sethostname(kHostName.toUtf8().constData(), size_t(kHostName.toUtf8().size())) != 0) {
    g_enterFailure = QStringLiteral("cannot prepare the private namespaces: %1").arg(QString::fromLocal8Bit(strerror(errno)));
    return false;
  }
  g_entered = true;
  return true;
}

QString start() {
  Services& s = services();
  if (!g_entered) return QStringLiteral("no private network: ") + g_enterFailure;
  if (!s.tried) {
    s.tried = true;
    setExternalAddress(QStringLiteral("203.0.113.7"));
    s.failure = startServices();
    if (!s.failure.isEmpty()) s.failure = QStringLiteral("private network not available: ") + s.failure;
  }
  return s.failure;
}

void setExternalAddress(const QString& dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted.toUtf8().constData(), &a);
  services().externalAddress = a.s_addr;
}

int natpmpRequests() { return services().requests; }

Peer::Peer(const QStringList& arguments) : process_(new QProcess) {
  dieWithParent(*process_);
  process_->setProcessChannelMode(QProcess::MergedChannels);
  QObject::connect(process_.get(), &QProcess::readyRead, [this] { output_ += process_->readAll(); });
  process_->start(QStringLiteral("avahi-publish"), arguments);
}

Peer::~Peer() { kill(); }

bool Peer::waitEstablished(int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (!output_.contains("Established") && !deadline.hasExpired()) {
    if (process_->state() == QProcess::NotRunning) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (process_->waitForReadyRead(20)) output_ += process_->readAll();
  }
  return output_.contains("Established");
}

void Peer::kill() {
  if (process_->state() == QProcess::NotRunning) return;
  process_->terminate();
  if (!process_->waitForFinished(5000)) process_->kill();
  process_->waitForFinished(5000);
}

QStringList avahiBrowse(const QStringList& arguments) {
  QProcess p;
  dieWithParent(p);
  p.start(QStringLiteral("avahi-browse"), arguments);
  p.waitForFinished(30000);
  return QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

}  // namespace vptest::dnssd
