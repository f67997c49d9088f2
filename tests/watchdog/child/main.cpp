// A small program that uses Watchdog as the application does, for the
// watchdog tests. It appends what happened to the file $VPW_LOG:
//   start <pid> <arguments...>
//   companion <pid of the companion, or 0>
// and then, after a normal start, does what $VPW_ACTION says: "wait" (the
// default) runs the event loop until a signal ends it, "quitAndRelaunch"
// restarts through the companion, "fault" writes to a read-only page.
// A start made with "--autorelaunched" reports and quits normally.
#include "watchdog/Watchdog.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <sys/mman.h>
#include <unistd.h>

namespace {

void report(const QString& line) {
  QFile log(qEnvironmentVariable("VPW_LOG"));
  if (!log.open(QIODevice::Append | QIODevice::Text)) return;
  log.write((line + '\n').toUtf8());
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  report(QStringLiteral("start %1 %2").arg(getpid()).arg(app.arguments().mid(1).join(' ')));
  vp::Watchdog::autoRelaunchUnless(4, 30.0, [](quint64, double) { return false; });
  report(QStringLiteral("companion %1").arg(vp::Watchdog::taskWatchdog()));

  const QString action = qEnvironmentVariable("VPW_ACTION", QStringLiteral("wait"));
  if (app.arguments().contains(vp::Watchdog::autorelaunchedArgument)) {
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
  } else if (action == QLatin1String("quitAndRelaunch")) {
    vp::Watchdog::quitAndRelaunch();
  } else if (action == QLatin1String("fault")) {
    void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile char*>(page) = 1;
  }
  return app.exec();
}
