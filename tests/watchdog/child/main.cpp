// A small program that uses Watchdog as the application does, for the
// watchdog tests. It appends what happened to the file $VPW_LOG:
//   start <pid> <arguments...>
//   companion <pid of the companion, or 0>
// and then, after a normal start, does what $VPW_ACTION says: "wait" (the
// default) runs the event loop until a signal ends it, "quitAndRelaunch"
// restarts through the companion (after logging "last words 1" to "last
// words 400" and setting "prefBigImageBookmark"), "fault" writes to a
// read-only page,
// "checkDuplicates" runs the duplicate-instance check of start-up and
// reports "check <result>", the alert it shows ("alert <text>",
// "informative <text>", "button <title>"; it presses button number
// $VPW_ALERT_BUTTON) and "answered" once the alert has been answered.
// "logFile" copies standard error into the file $VPW_LOGFILE and logs one
// line there, then waits like "wait".
// "flood" logs more lines than a pipe holds and adds an exit hook that
// prints a line, as a store keeping its changes does; it reports "flooded"
// once the lines are handed to the logger, then waits like "wait".
// A start made with "--autorelaunched" reports once its preferences hold
// their file and quits normally.
// Every system-log line is also reported, as "logged <line>".
#include "watchdog/Watchdog.h"

#include "platform/PreExitHooks.h"
#include "platform/Print.h"
#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"
#include "vntksl/Logger.h"
#include "vntksl/VNTKSL_Duplicates.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QTimer>

#include <sys/mman.h>
#include <unistd.h>

namespace {

void report(const QString& line) {
  QFile log(qEnvironmentVariable("VPW_LOG"));
  if (!log.open(QIODevice::Append | QIODevice::Text)) return;
  log.write((line + '\n').toUtf8());
}

// Reports the alert once it runs and presses the chosen button.
void answerAlert(int buttonNumber) {
  auto* poll = new QTimer(qApp);
  QObject::connect(poll, &QTimer::timeout, poll, [poll, buttonNumber] {
    auto* alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!alert) return;
    poll->stop();
    poll->deleteLater();
    report(QStringLiteral("alert ") + alert->text());
    report(QStringLiteral("informative ") + alert->informativeText());
    for (QAbstractButton* b : alert->buttons()) report(QStringLiteral("button ") + b->text());
    QObject::connect(alert, &QDialog::finished, [] {
      QTimer::singleShot(0, [] { report(QStringLiteral("answered")); });
    });
    alert->buttons().value(buttonNumber - 1)->click();
  });
  poll->start(10);
}

}  // namespace

VP_END_ON_INTERRUPT_FROM_THE_START();

int main(int argc, char** argv) {
  vp::Watchdog::ignoreBrokenPipes();
  const QString action = qEnvironmentVariable("VPW_ACTION", QStringLiteral("wait"));
  std::unique_ptr<QCoreApplication> application;
  if (action == QLatin1String("checkDuplicates")) {
    application = std::make_unique<QApplication>(argc, argv);
    // As in the application, whose window stays open behind the alert.
    QApplication::setQuitOnLastWindowClosed(false);
  } else
    application = std::make_unique<QCoreApplication>(argc, argv);
  QCoreApplication& app = *application;
  vp::setSystemLogCapture([](const QString& line) { report(QStringLiteral("logged ") + line); });
  report(QStringLiteral("start %1 %2").arg(getpid()).arg(app.arguments().mid(1).join(' ')));
  vp::Watchdog::autoRelaunchUnless(4, 30.0, [](quint64, double) { return false; });
  const bool relaunched = app.arguments().contains(vp::Watchdog::autorelaunchedArgument);
  // A relaunch decides once the preferences hold their file.
  vp::UserDefaults::standard().whenItHoldsItsFile(&app, [&app, relaunched] {
    report(QStringLiteral("companion %1").arg(vp::Watchdog::taskWatchdog()));
    if (relaunched) QTimer::singleShot(0, &app, &QCoreApplication::quit);
  });

  if (relaunched) {
    // It quits once it has reported.
  } else if (action == QLatin1String("quitAndRelaunch")) {
    // Writes made just before must survive the abrupt end: a burst of log
    // lines (queued for the logger's writer) and a preference.
    for (int i = 1; i <= 400; ++i) vntksl::Logger::setError(QStringLiteral("last words %1").arg(i));
    vp::UserDefaults::standard().set(QStringLiteral("prefBigImageBookmark"), QByteArray("bookmark bytes"));
    vp::Watchdog::quitAndRelaunch();
  } else if (action == QLatin1String("fault")) {
    void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile char*>(page) = 1;
  } else if (action == QLatin1String("logFile")) {
    vntksl::Logger::setLogFile(QUrl::fromLocalFile(qEnvironmentVariable("VPW_LOGFILE")));
    vntksl::Logger::setError(QStringLiteral("logging to a file"));
  } else if (action == QLatin1String("flood")) {
    for (int i = 1; i <= 2000; ++i) vntksl::Logger::setError(QStringLiteral("flood %1 ").arg(i) + QString(100, u'~'));
    vp::addPreExitHook([] { vp::print(QStringLiteral("kept for the next start")); });
    report(QStringLiteral("flooded"));
  } else if (action == QLatin1String("checkDuplicates")) {
    answerAlert(qEnvironmentVariableIntValue("VPW_ALERT_BUTTON"));
    const vntksl::DuplicateCheck result = vntksl::checkForDuplicateRunningInstances();
    report(QStringLiteral("check %1").arg(static_cast<int>(result)));
  }
  return app.exec();
}
