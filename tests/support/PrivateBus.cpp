#include "PrivateBus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace vptest {

namespace {

struct Bus {
  bool tried = false;
  QString failure;
  QString address;
  QProcess* daemon = nullptr;
  QTemporaryDir* folder = nullptr;
};

Bus& bus(BusKind kind) {
  static Bus buses[2];
  return buses[kind == BusKind::Session ? 0 : 1];
}

// Children die with the test process, whatever ends it.
void dieWithParent(QProcess& p) {
  p.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

void stopBuses() {
  for (BusKind kind : {BusKind::Session, BusKind::System}) {
    Bus& b = bus(kind);
    if (b.daemon) {
      b.daemon->terminate();
      if (!b.daemon->waitForFinished(5000)) b.daemon->kill();
      b.daemon->waitForFinished(5000);
    }
    delete b.daemon;
    b.daemon = nullptr;
    delete b.folder;
    b.folder = nullptr;
  }
}

QString start(BusKind kind) {
  Bus& b = bus(kind);
  b.folder = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/vp-bus-XXXXXX"));
  if (!b.folder->isValid()) return QStringLiteral("cannot make a folder for the bus socket");
  // An abstract socket: a path below a test's home can be longer than a
  // socket's name may be (a test process started by another test has its
  // home below that test's), and nothing is left behind when the process is
  // killed. It is seen only in this network namespace.
  const QByteArray type = kind == BusKind::Session ? "session" : "system";
  const QByteArray name = "vp-test-bus-" + QByteArray::number(getpid()) + '-' + type + '-' +
                          QFileInfo(b.folder->path()).fileName().toUtf8();
  const QByteArray config =
      "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
      "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
      "<busconfig><type>" + type + "</type><listen>unix:abstract=" + name + "</listen><auth>EXTERNAL</auth>"
      "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/><allow send_destination=\"*\"/>"
      "<allow receive_sender=\"*\"/></policy></busconfig>\n";
  const QString configPath = b.folder->filePath(QStringLiteral("bus.conf"));
  QFile f(configPath);
  if (!f.open(QIODevice::WriteOnly) || f.write(config) != config.size())
    return QStringLiteral("cannot write %1").arg(configPath);
  f.close();

  b.daemon = new QProcess;
  dieWithParent(*b.daemon);
  b.daemon->setProcessChannelMode(QProcess::MergedChannels);
  b.daemon->start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + configPath,
                                                   QStringLiteral("--nofork"), QStringLiteral("--print-address")});
  // A loaded machine may take long to start it; the bound is only for one
  // that hangs.
  const int bound = 120000;
  if (!b.daemon->waitForStarted(bound)) return QStringLiteral("dbus-daemon did not start: %1").arg(b.daemon->errorString());
  // It prints its address once it listens.
  QDeadlineTimer deadline(bound);
  QByteArray printed;
  while (!printed.contains('\n') && !deadline.hasExpired()) {
    if (b.daemon->state() == QProcess::NotRunning) break;
    if (b.daemon->waitForReadyRead(100)) printed += b.daemon->readAll();
  }
  if (!printed.contains('\n'))
    return QStringLiteral("dbus-daemon did not start: %1").arg(QString::fromUtf8(printed + b.daemon->readAll()));
  b.address = QStringLiteral("unix:abstract=") + QString::fromUtf8(name);
  qputenv(kind == BusKind::Session ? "DBUS_SESSION_BUS_ADDRESS" : "DBUS_SYSTEM_BUS_ADDRESS", b.address.toUtf8());
  return QString();
}

QString dbusmockPython() {
  static const QString python = [] {
    // The distribution's interpreter first: python3 on PATH may be another one.
    for (const QString& candidate : {QStringLiteral("/usr/bin/python3"), QStringLiteral("python3")}) {
      QProcess p;
      p.start(candidate, {QStringLiteral("-c"), QStringLiteral("import dbusmock")});
      if (p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0) return candidate;
    }
    return QString();
  }();
  return python;
}

}  // namespace

QString startPrivateBus(BusKind kind) {
  Bus& b = bus(kind);
  if (!b.tried) {
    b.tried = true;
    b.failure = start(kind);
    if (!b.failure.isEmpty()) {
      b.failure = QStringLiteral("private bus not available: ") + b.failure;
      b.address.clear();
    }
    static bool cleanup = [] {
      qAddPostRoutine(&stopBuses);
      return true;
    }();
    (void)cleanup;
  }
  return b.failure;
}

QString privateBusAddress(BusKind kind) { return bus(kind).address; }

QString dbusmockUnavailable() {
  return dbusmockPython().isEmpty() ? QStringLiteral("python3-dbusmock is not installed") : QString();
}

namespace {
QDBusConnection connectionOf(BusKind kind) {
  return kind == BusKind::Session ? QDBusConnection::sessionBus() : QDBusConnection::systemBus();
}
}  // namespace

DBusMock::DBusMock(const QString& busName, const QStringList& arguments, BusKind kind)
    : busName_(busName), kind_(kind) {
  if (QString e = startPrivateBus(kind); !e.isEmpty()) {
    failure_ = e;
    return;
  }
  if (QString e = dbusmockUnavailable(); !e.isEmpty()) {
    failure_ = e;
    return;
  }
  static int counter = 0;
  logPath_ = QDir::tempPath() + QStringLiteral("/vp-dbusmock-%1-%2.log").arg(getpid()).arg(++counter);
  QFile::remove(logPath_);
  process_ = std::make_unique<QProcess>();
  dieWithParent(*process_);
  process_->setProcessChannelMode(QProcess::MergedChannels);
  QStringList args{QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("-l"), logPath_};
  if (kind == BusKind::System) args << QStringLiteral("--system");
  process_->start(dbusmockPython(), args + arguments);
  if (!process_->waitForStarted(10000)) {
    failure_ = QStringLiteral("dbusmock did not start: %1").arg(process_->errorString());
    return;
  }
  QDBusConnection connection = connectionOf(kind);
  QDeadlineTimer deadline(30000);
  while (!connection.interface()->isServiceRegistered(busName)) {
    if (process_->state() == QProcess::NotRunning || deadline.hasExpired()) {
      failure_ = QStringLiteral("dbusmock did not own %1: %2").arg(busName, QString::fromUtf8(process_->readAll()));
      return;
    }
    process_->waitForReadyRead(20);
  }
}

DBusMock::~DBusMock() {
  stop();
  if (!logPath_.isEmpty()) QFile::remove(logPath_);
}

void DBusMock::stop() {
  if (!process_ || process_->state() == QProcess::NotRunning) return;
  process_->terminate();
  if (!process_->waitForFinished(5000)) process_->kill();
  process_->waitForFinished(5000);
  QDBusConnection connection = connectionOf(kind_);
  QDeadlineTimer deadline(10000);
  while (connection.isConnected() && connection.interface()->isServiceRegistered(busName_) && !deadline.hasExpired())
    QThread::msleep(10);
}

QStringList DBusMock::calls() const {
  QFile f(logPath_);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

QStringList DBusMock::callsOf(const QString& method) const {
  QStringList out;
  for (const QString& line : calls()) {
    const QString name = line.section(' ', 1, 1);
    if (name == method) out << line;
  }
  return out;
}

}  // namespace vptest
