#include "watchdog/Watchdog.h"

#include "platform/Bundle.h"
#include "platform/PreExitHooks.h"
#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

extern char** environ;

namespace vp {

namespace {

QString signalDescription(int signalNumber) {
  const char* text = strsignal(signalNumber);
  return text ? QString::fromUtf8(text) : QString::number(signalNumber);
}

// ---- signals: a self-pipe read on the main thread --------------------------

int g_signalPipe[2] = {-1, -1};

bool isFaultSignal(int signalNumber) {
  return signalNumber == SIGSEGV || signalNumber == SIGBUS || signalNumber == SIGILL ||
         signalNumber == SIGFPE;
}

// A broken pipe that one of our own writes raised: the kernel sends it as if
// the process had sent it to itself. The write fails with EPIPE as well, and
// its writer drops what it could not write.
bool raisedByOwnWrite(int signalNumber, const siginfo_t* info) {
  return signalNumber == SIGPIPE && info && info->si_code == SI_USER && info->si_pid == getpid();
}

void onSignal(int signalNumber, siginfo_t* info, void*) {
  // A fault raised by the processor cannot wait for the main thread: the
  // faulting instruction would run again as soon as this handler returned.
  // End the process here, as the deferred handler would.
  if (isFaultSignal(signalNumber) && info && info->si_code > 0) _exit(signalNumber);
  // Not handed on: its handler would log a line, most likely into the very
  // output whose reader has gone, which raises it again without end.
  if (raisedByOwnWrite(signalNumber, info)) return;
  const int savedErrno = errno;
  const unsigned char byte = static_cast<unsigned char>(signalNumber);
  if (g_signalPipe[1] >= 0) {
    [[maybe_unused]] ssize_t written = write(g_signalPipe[1], &byte, 1);
  }
  errno = savedErrno;
}

struct SignalState {
  QMap<int, SignalSource*> bySignal;  // the handler that a signal reaches
  QMap<QString, SignalSource*> sources;
  bool crashSignalsHandled = false;
  QSocketNotifier* notifier = nullptr;
};

SignalState& signalState() {
  static SignalState state;
  return state;
}

void dispatchSignals() {
  unsigned char bytes[64];
  for (;;) {
    const ssize_t n = read(g_signalPipe[0], bytes, sizeof bytes);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i)
      if (SignalSource* source = signalState().bySignal.value(bytes[i])) source->fire();
  }
}

// The pipe and its reader on the main thread; false when they cannot be made.
bool ensureSignalPipe() {
  SignalState& state = signalState();
  if (state.notifier) return true;
  if (!QCoreApplication::instance()) return false;
  if (g_signalPipe[0] < 0 && pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    g_signalPipe[0] = g_signalPipe[1] = -1;
    return false;
  }
  // The sources and their reader belong to the application object and end
  // with it; no signal is delivered after that.
  QCoreApplication* app = QCoreApplication::instance();
  state.notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, app);
  QObject::connect(state.notifier, &QSocketNotifier::activated, state.notifier, [] { dispatchSignals(); });
  QObject::connect(app, &QObject::destroyed, [] {
    SignalState& s = signalState();
    s.notifier = nullptr;
    s.bySignal.clear();
    s.sources.clear();
  });
  return true;
}

// ---- the companion ---------------------------------------------------------

struct Companion {
  pid_t pid = 0;
  QSocketNotifier* exitNotifier = nullptr;
  int pidfd = -1;
};

Companion& companion() {
  static Companion c;
  return c;
}

void companionEnded() {
  Companion& c = companion();
  if (c.pid <= 0) return;
  int status = 0;
  if (waitpid(c.pid, &status, WNOHANG) != c.pid) return;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? WTERMSIG(status) : status;
  systemLog(QStringLiteral("%1 has terminated with exit code %2").arg(Watchdog::companionName).arg(code));
  if (c.exitNotifier) {
    c.exitNotifier->setEnabled(false);
    c.exitNotifier->deleteLater();
    c.exitNotifier = nullptr;
  }
  if (c.pidfd >= 0) close(c.pidfd);
  c.pidfd = -1;
  c.pid = 0;
}

// Waits up to `milliseconds` for one line on `fd`; true when it came.
bool awaitReadyLine(int fd, int milliseconds) {
  pollfd p{fd, POLLIN, 0};
  char byte = 0;
  for (;;) {
    const int r = poll(&p, 1, milliseconds);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    const ssize_t n = read(fd, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    return n == 1;
  }
}

// Starts the companion with our process id; answers an error text on failure.
QString launchCompanion(const QString& path) {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return QString::fromLocal8Bit(strerror(errno));
  // The companion finds the write end as descriptor 3; dup2 onto itself
  // would keep close-on-exec, so move it away from 3 first.
  if (ready[1] == 3) {
    const int moved = fcntl(ready[1], F_DUPFD_CLOEXEC, 10);
    close(ready[1]);
    ready[1] = moved;
  }
  if (ready[1] < 0) {
    close(ready[0]);
    return QString::fromLocal8Bit(strerror(errno));
  }

  const QByteArray program = QFile::encodeName(path);
  const QByteArray pidText = QByteArray::number(static_cast<qint64>(getpid()));
  char* argv[] = {const_cast<char*>(program.constData()), const_cast<char*>(pidText.constData()), nullptr};

  std::vector<QByteArray> env;
  const QByteArray readyName = QByteArray(Watchdog::readyDescriptorVariable) + '=';
  for (char** e = environ; e && *e; ++e)
    if (!QByteArray(*e).startsWith(readyName)) env.emplace_back(*e);
  env.push_back(readyName + '3');
  std::vector<char*> envp;
  for (QByteArray& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.constData(), &actions, &attributes, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(ready[1]);
  if (rc != 0) {
    close(ready[0]);
    return QString::fromLocal8Bit(strerror(rc));
  }

  Companion& c = companion();
  c.pid = pid;
  // Wait until it watches us, so that an end right after the start is seen.
  const bool watching = awaitReadyLine(ready[0], 3000);
  close(ready[0]);
  c.pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (c.pidfd >= 0) {
    c.exitNotifier = new QSocketNotifier(c.pidfd, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(c.exitNotifier, &QSocketNotifier::activated, c.exitNotifier, [] { companionEnded(); });
    QObject::connect(c.exitNotifier, &QObject::destroyed, [] { companion().exitNotifier = nullptr; });
  }
  if (!watching) {
    companionEnded();
    if (c.pid) return QStringLiteral("it did not start watching");
  }
  return QString();
}

}  // namespace

SignalSource::SignalSource(int signalNumber, std::function<void()> handler)
    : signal_(signalNumber), handler_(std::move(handler)) {}

void SignalSource::fire() const {
  if (handler_) handler_();
}

void Watchdog::ignoreBrokenPipes() {
  struct sigaction action {};
  action.sa_handler = [](int) {};
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
}

void Watchdog::endOnInterruptFromTheStart() {
  sigset_t held;
  sigemptyset(&held);
  for (const int signalNumber : {SIGINT, SIGQUIT}) {
    sigaddset(&held, signalNumber);
    struct sigaction current {};
    if (sigaction(signalNumber, nullptr, &current) != 0 || current.sa_handler != SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
  }
  // Let go only once they act by default: one that waits ends the process.
  sigprocmask(SIG_UNBLOCK, &held, nullptr);
}

SignalSource* Watchdog::catchSignal(int signalNumber, std::function<void()> handler) {
  const bool pipeReady = ensureSignalPipe();
  struct sigaction action {};
  action.sa_sigaction = onSignal;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  if (sigaction(signalNumber, &action, nullptr) != 0)
    systemLog(QStringLiteral("tried to ignore %1 but got '%2'")
                  .arg(signalDescription(signalNumber), QString::fromLocal8Bit(strerror(errno))));
  if (!pipeReady) return nullptr;
  auto* source = new SignalSource(signalNumber, std::move(handler));
  source->setParent(QCoreApplication::instance());
  SignalSource*& slot = signalState().bySignal[signalNumber];
  delete slot;
  slot = source;
  return source;
}

void Watchdog::catchCrashSignals() {
  SignalState& state = signalState();
  if (state.crashSignalsHandled) return;
  state.crashSignalsHandled = true;

  const auto ignoring = [](int signalNumber) {
    return [signalNumber] {
      systemLog(QStringLiteral("Caught %1 ... ignoring.").arg(signalDescription(signalNumber)));
    };
  };
  const auto terminating = [](int signalNumber) {
    return [signalNumber] {
      systemLog(QStringLiteral("Caught %1 ... terminating.").arg(signalDescription(signalNumber)));
      QCoreApplication::quit();
    };
  };
  // Ends the process at once, so that the companion sees it end; what waits
  // to be written is kept for the next start first, without waiting for
  // anything. (This runs on the main thread, as every handler here does.)
  const auto exiting = [](int signalNumber) {
    return [signalNumber] {
      runPreExitHooks(PreExit::AtOnce);
      _exit(signalNumber);
    };
  };

  struct Entry {
    int signalNumber;
    std::function<void()> handler;
  };
  // The catchable crash and stop signals, by name. A broken pipe only means
  // that a peer went away: it is logged and ignored, like a hang-up; one
  // that our own write raised only fails that write.
  const Entry table[] = {
      {SIGHUP, ignoring(SIGHUP)},   {SIGINT, exiting(SIGINT)},   {SIGQUIT, exiting(SIGQUIT)},
      {SIGILL, exiting(SIGILL)},    {SIGTRAP, exiting(SIGTRAP)}, {SIGABRT, exiting(SIGABRT)},
      {SIGFPE, exiting(SIGFPE)},    {SIGBUS, exiting(SIGBUS)},   {SIGSEGV, exiting(SIGSEGV)},
      {SIGSYS, exiting(SIGSYS)},    {SIGPIPE, ignoring(SIGPIPE)}, {SIGALRM, exiting(SIGALRM)},
      {SIGTERM, terminating(SIGTERM)},
  };
  for (const Entry& entry : table)
    if (SignalSource* source = catchSignal(entry.signalNumber, entry.handler))
      state.sources.insert(QString::number(entry.signalNumber), source);
}

void Watchdog::keepUsRunning() {
  static std::once_flag once;
  std::call_once(once, [] {
    const QString path = Bundle::main().auxiliaryExecutable(companionName);
    if (!path.isEmpty() && QFileInfo(path).isFile()) {
      // Handled before the companion starts: a terminate that comes while it
      // starts is a normal quit, never an end that it would relaunch.
      catchCrashSignals();
      const QString error = launchCompanion(path);
      if (!error.isEmpty())
        systemLog(QStringLiteral("failed to launch %1 (%2): %3").arg(companionName, path, error));
    } else {
      systemLog(QStringLiteral("missing %1! Unexpected termination will not be monitored.").arg(companionName));
    }
    // A normal quit stops the companion first, so that it does not relaunch us.
    if (QCoreApplication* app = QCoreApplication::instance()) {
      QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] {
        Companion& c = companion();
        if (c.pid <= 0) return;
        stopKeepingUsRunning();
        if (c.pidfd >= 0) {
          pollfd p{c.pidfd, POLLIN, 0};
          while (poll(&p, 1, 1000) < 0 && errno == EINTR) {
          }
        }
        companionEnded();
      });
    }
  });
}

void Watchdog::stopKeepingUsRunning() {
  if (companion().pid > 0) kill(companion().pid, SIGTERM);
}

bool Watchdog::relaunchPolicy(quint64 count, double seconds, const EscapeDecision& escape,
                              const QDateTime& now, const QStringList& arguments) {
  UserDefaults& defaults = UserDefaults::standard();
  const bool relaunched = arguments.contains(autorelaunchedArgument);
  if (count != 0 && !relaunched) {
    defaults.remove(recentLaunchDatesKey);
    return true;
  }

  QVariantList dates = defaults.array(recentLaunchDatesKey).value_or(QVariantList());
  double interval = seconds;
  if (count != 0 && quint64(dates.size()) >= count) {
    const QVariant& nth = dates.at(dates.size() - qsizetype(count));
    if (nth.typeId() == QMetaType::QDateTime && nth.toDateTime().isValid())
      interval = double(nth.toDateTime().msecsTo(now)) / 1000.0;
  }

  systemLog(QStringLiteral("automatically relaunched due to unexpected termination"));
  bool arm = true;
  if (count == 0 || interval < seconds) {
    arm = escape && escape(count, interval);
    systemLog(QString::asprintf("%ssetting auto-relaunch because interval since %llu previous launches is "
                                "less than %.1f sec (%.f)",
                                arm ? "" : "NOT ", static_cast<unsigned long long>(count), seconds, interval));
  }

  dates.append(now);
  defaults.set(recentLaunchDatesKey, dates);
  return arm;
}

void Watchdog::autoRelaunchUnless(quint64 count, double seconds, const EscapeDecision& escape) {
  QCoreApplication* app = QCoreApplication::instance();
  const QStringList arguments = app ? QCoreApplication::arguments() : QStringList();
  const QDateTime now = QDateTime::currentDateTimeUtc();
  const auto decide = [count, seconds, escape, now, arguments] {
    if (relaunchPolicy(count, seconds, escape, now, arguments)) keepUsRunning();
  };
  // The history is the preferences file's: while a file still being written
  // is awaited, the decision and what it stores wait until it has been read.
  // A normal start needs no history and is kept running at once.
  if (count != 0 && !arguments.contains(autorelaunchedArgument)) keepUsRunning();
  if (app)
    UserDefaults::standard().whenItHoldsItsFile(app, decide);
  else
    decide();
}

void Watchdog::quitAndRelaunch() {
  keepUsRunning();
  // _exit skips atexit: finish pending log and file writes first.
  runPreExitHooks();
  _exit(0);
}

qint64 Watchdog::taskWatchdog() { return companion().pid; }

QMap<QString, SignalSource*> Watchdog::sources() { return signalState().sources; }

}  // namespace vp
