#include "watchdog/Watchdog.h"

#include "platform/Bundle.h"
#include "platform/InPlaceWriter.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "vntksl/VNTKSL_Duplicates.h"
#include "PrivateBus.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDBusInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <climits>
#include <cstdlib>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using vp::UserDefaults;
using vp::Watchdog;

namespace {

const int kStartBound = 30000;  // sanitised start-ups are slow; only a bound

QString readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Running, not merely waiting to be reaped (relaunched programs are orphans).
bool alive(qint64 pid) {
  if (pid <= 0) return false;
  const QString stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
  const qsizetype close = stat.lastIndexOf(')');
  if (close < 0) return false;
  const QString state = stat.mid(close + 2, 1);
  return state != QLatin1String("Z") && state != QLatin1String("X");
}

// What one run of the test program (and its relaunches) reported.
struct Launch {
  qint64 pid = 0;
  QStringList arguments;
  std::optional<qint64> companion;
};

// Runs the test program with a log file and its standard error in a file,
// so that relaunched instances, which inherit both, report there too.
class ChildRun {
 public:
  explicit ChildRun(const QString& program = QStringLiteral(VPW_CHILD)) : folder_(vptest::freshFolder(QStringLiteral("run"))) {
    process_.setProgram(program);
    process_.setStandardOutputFile(folder_ + "/stdout.txt", QIODevice::Append);
    process_.setStandardErrorFile(folder_ + "/stderr.txt", QIODevice::Append);
  }
  ~ChildRun() {
    // Nothing may outlive the test: every program and companion by its pid.
    // Companions first, so that none relaunches what is killed next.
    const QList<Launch> all = launches();
    for (const Launch& l : all)
      if (l.companion && alive(*l.companion)) kill(static_cast<pid_t>(*l.companion), SIGKILL);
    for (const Launch& l : all)
      if (alive(l.pid)) kill(static_cast<pid_t>(l.pid), SIGKILL);
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }

  // Sends the program's standard output and error into a pipe instead of
  // the files (its companion inherits them too). Answers the pipe's read
  // end, which the caller owns.
  int outputIntoPipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    const int writeEnd = fds[1];
    process_.setChildProcessModifier([writeEnd] {
      dup2(writeEnd, STDOUT_FILENO);
      dup2(writeEnd, STDERR_FILENO);
    });
    pipeWriteEnd_ = writeEnd;
    return fds[0];
  }

  void start(const QStringList& arguments, const QString& action = QStringLiteral("wait"),
             const QMap<QString, QString>& extra = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VPW_LOG"), folder_ + "/log.txt");
    env.insert(QStringLiteral("VPW_ACTION"), action);
    for (auto it = extra.begin(); it != extra.end(); ++it) env.insert(it.key(), it.value());
    process_.setProcessEnvironment(env);
    process_.setArguments(arguments);
    process_.start();
    if (pipeWriteEnd_ >= 0) close(pipeWriteEnd_);
    pipeWriteEnd_ = -1;
    ASSERT_TRUE(process_.waitForStarted(kStartBound));
  }

  QList<Launch> launches() const {
    QList<Launch> result;
    for (const QString& line : readFile(folder_ + "/log.txt").split('\n', Qt::SkipEmptyParts)) {
      const QStringList words = line.split(' ', Qt::SkipEmptyParts);
      if (words.value(0) == QLatin1String("start")) {
        result.append({words.value(1).toLongLong(), words.mid(2), std::nullopt});
      } else if (words.value(0) == QLatin1String("companion") && !result.isEmpty()) {
        result.last().companion = words.value(1).toLongLong();
      }
    }
    return result;
  }

  // Waits until `count` launches have reported their companion.
  bool waitForLaunches(int count) {
    return vptest::waitUntil(
        [&] {
          const QList<Launch> l = launches();
          return l.size() >= count && l.at(count - 1).companion.has_value();
        },
        kStartBound);
  }

  bool waitForLog(const QString& fragment) {
    return vptest::waitUntil([&] { return systemLog().contains(fragment); }, kStartBound);
  }

  bool waitForFinished() {
    return vptest::waitUntil([&] { return process_.state() == QProcess::NotRunning; }, kStartBound);
  }

  QString systemLog() const { return readFile(folder_ + "/stderr.txt"); }
  QProcess& process() { return process_; }
  QString folder() const { return folder_; }

 private:
  QString folder_;
  QProcess process_;
  int pipeWriteEnd_ = -1;
};

// What the test program reported with `word` first, without the word.
QStringList reported(const ChildRun& run, const QString& word) {
  QStringList out;
  for (const QString& line : readFile(run.folder() + "/log.txt").split('\n', Qt::SkipEmptyParts))
    if (line.section(' ', 0, 0) == word) out << line.section(' ', 1);
  return out;
}

// The processor time `pid` has used so far, in clock ticks.
qint64 cpuTicks(qint64 pid) {
  const QString stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
  const QStringList fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
  return fields.value(11).toLongLong() + fields.value(12).toLongLong();  // user and system time
}

QStringList processArguments(qint64 pid) {
  QStringList args = readFile(QStringLiteral("/proc/%1/cmdline").arg(pid)).split(QChar(0));
  if (!args.isEmpty() && args.last().isEmpty()) args.removeLast();
  return args;
}

QVariantList datesBefore(const QDateTime& now, const QList<double>& secondsAgo) {
  QVariantList dates;
  for (double s : secondsAgo) dates.append(now.addMSecs(qint64(-s * 1000)));
  return dates;
}

qsizetype storedDateCount() {
  UserDefaults::standard().reload();
  return UserDefaults::standard().array(Watchdog::recentLaunchDatesKey).value_or(QVariantList()).size();
}

}  // namespace

// ---- the relaunch policy, with a fixed clock ---------------------------------

// Collects what is written to standard error (the system log's echo).
class StandardErrorCapture {
 public:
  StandardErrorCapture() {
    std::fflush(stderr);
    file_ = std::tmpfile();
    saved_ = dup(STDERR_FILENO);
    dup2(fileno(file_), STDERR_FILENO);
  }
  ~StandardErrorCapture() { restore(); }
  QString text() {
    restore();
    std::rewind(file_);
    QByteArray bytes;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) bytes.append(buffer, qsizetype(n));
    return QString::fromUtf8(bytes);
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  FILE* file_ = nullptr;
  int saved_ = -1;
};

TEST(WatchdogPolicy, DecidesFromTheRecentRelaunches) {
  const QString relaunchedLine = QStringLiteral("automatically relaunched due to unexpected termination");
  struct Case {
    const char* name;
    quint64 count;
    bool autorelaunched;
    QVariantList stored;  // filled per case below
    bool escapeAnswer;
    bool expectArmed;
    const char* expectSettingLine;  // nullptr: none of the "setting" lines
    qsizetype expectStored;         // -1: the history is removed
  };
  const QDateTime now(QDate(2026, 12, 14), QTime(9, 0, 30), Qt::UTC);
  const QList<Case> cases = {
      {"normal start clears the history", 4, false, datesBefore(now, {50, 40}), false, true, nullptr, -1},
      {"three relaunches are armed again", 4, true, datesBefore(now, {20, 10, 5}), false, true, nullptr, 4},
      {"four within 10 s are not", 4, true, datesBefore(now, {10, 8, 6, 4}), false, false,
       "NOT setting auto-relaunch because interval since 4 previous launches is less than 30.0 sec (10)", 5},
      {"exactly 30 s is enough time", 4, true, datesBefore(now, {30, 8, 6, 4}), false, true, nullptr, 5},
      {"the fourth most recent counts", 4, true, datesBefore(now, {100, 29, 6, 4, 2}), false, false,
       "NOT setting auto-relaunch because interval since 4 previous launches is less than 30.0 sec (29)", 6},
      {"the decision may still arm", 4, true, datesBefore(now, {10, 8, 6, 4}), true, true,
       "setting auto-relaunch because interval since 4 previous launches is less than 30.0 sec (10)", 5},
      {"an entry that is not a date counts as enough time", 4, true,
       QVariantList{QStringLiteral("yesterday"), now.addSecs(-3), now.addSecs(-2), now.addSecs(-1)}, false, true,
       nullptr, 5},
      {"a count of 0 always asks", 0, false, {}, false, false,
       "NOT setting auto-relaunch because interval since 0 previous launches is less than 30.0 sec (30)", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UserDefaults::standard().set(Watchdog::recentLaunchDatesKey, c.stored);
    QStringList arguments{QStringLiteral("voidpane")};
    if (c.autorelaunched) arguments << Watchdog::autorelaunchedArgument;
    const bool answer = c.escapeAnswer;

    StandardErrorCapture log;
    const bool armed = Watchdog::relaunchPolicy(c.count, 30.0, [answer](quint64, double) { return answer; }, now,
                                                arguments);
    const QString text = log.text();

    EXPECT_EQ(armed, c.expectArmed);
    const bool normal = c.count != 0 && !c.autorelaunched;
    EXPECT_EQ(text.contains(relaunchedLine), !normal) << text.toStdString();
    if (c.expectSettingLine)
      EXPECT_TRUE(text.split('\n').contains(QString::fromUtf8(c.expectSettingLine))) << text.toStdString();
    else
      EXPECT_FALSE(text.contains(QStringLiteral("setting auto-relaunch"))) << text.toStdString();

    const auto stored = UserDefaults::standard().array(Watchdog::recentLaunchDatesKey);
    if (c.expectStored < 0) {
      EXPECT_FALSE(stored.has_value());
    } else {
      ASSERT_TRUE(stored.has_value());
      EXPECT_EQ(stored->size(), c.expectStored);
      EXPECT_EQ(stored->last().toDateTime(), now);  // the current start comes last
    }
  }
}

// ---- real processes ---------------------------------------------------------

TEST(WatchdogProcess, NormalStartClearsHistoryAndStartsTheCompanionWithOurPid) {
  UserDefaults::standard().set(Watchdog::recentLaunchDatesKey, datesBefore(QDateTime::currentDateTimeUtc(), {9, 8}));
  ChildRun run;
  run.start({});
  ASSERT_TRUE(run.waitForLaunches(1));
  const Launch first = run.launches().first();
  ASSERT_TRUE(alive(*first.companion));

  const QStringList companionArgs = processArguments(*first.companion);
  ASSERT_EQ(companionArgs.size(), 2);
  EXPECT_EQ(QFileInfo(companionArgs.at(0)).fileName(), QStringLiteral("watchdog"));
  EXPECT_EQ(companionArgs.at(1), QString::number(first.pid));
  EXPECT_EQ(storedDateCount(), 0);
  EXPECT_FALSE(run.systemLog().contains(QStringLiteral("relaunch"))) << run.systemLog().toStdString();
}

TEST(WatchdogProcess, TerminateQuitsNormallyAndNothingIsRelaunched) {
  ChildRun run;
  run.start({});
  ASSERT_TRUE(run.waitForLaunches(1));
  const qint64 companion = *run.launches().first().companion;

  run.process().terminate();
  ASSERT_TRUE(run.waitForFinished());
  EXPECT_EQ(run.process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(run.process().exitCode(), 0);
  // The quit stopped the companion and waited for it: it cannot relaunch.
  const QString log = run.systemLog();
  EXPECT_TRUE(log.contains(QStringLiteral("Caught Terminated ... terminating."))) << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("watchdog has terminated with exit code 0"))) << log.toStdString();
  EXPECT_FALSE(alive(companion));
  EXPECT_EQ(run.launches().size(), 1);
}

TEST(WatchdogProcess, SignalsThatOnlyLogLeaveTheProgramRunning) {
  struct Case {
    int signalNumber;
    const char* line;
  };
  for (const Case& c : {Case{SIGHUP, "Caught Hangup ... ignoring."}, Case{SIGPIPE, "Caught Broken pipe ... ignoring."}}) {
    SCOPED_TRACE(c.line);
    ChildRun run;
    run.start({});
    ASSERT_TRUE(run.waitForLaunches(1));
    kill(static_cast<pid_t>(run.process().processId()), c.signalNumber);
    ASSERT_TRUE(run.waitForLog(QString::fromUtf8(c.line))) << run.systemLog().toStdString();
    // Still running: a terminate is still answered by a normal quit.
    run.process().terminate();
    ASSERT_TRUE(run.waitForFinished());
    EXPECT_EQ(run.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.process().exitCode(), 0);
    EXPECT_EQ(run.launches().size(), 1);
  }
}

TEST(WatchdogProcess, AClosedOutputDropsLinesAndTheProgramStaysIdleAndQuits) {
  struct Case {
    const char* name;
    bool logFile;  // standard error copied into a log file that is a pipe
  };
  for (const Case& c : {Case{"output into a pipe", false}, Case{"log file that is a pipe", true}}) {
    SCOPED_TRACE(c.name);
    ChildRun run;
    int reader = -1;
    if (c.logFile) {
      const QString fifo = run.folder() + "/program.log";
      ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
      reader = open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(reader, 0);
      run.start({}, QStringLiteral("logFile"), {{"VPW_LOGFILE", fifo}});
      // The program writes into it.
      ASSERT_TRUE(vptest::waitUntil(
          [&] {
            char buffer[4096];
            return read(reader, buffer, sizeof buffer) > 0;
          },
          kStartBound));
    } else {
      reader = run.outputIntoPipe();
      ASSERT_GE(reader, 0);
      run.start({});
    }
    ASSERT_TRUE(run.waitForLaunches(1));
    const qint64 pid = run.process().processId();
    close(reader);

    // The reader has gone: a hang-up logs a line that cannot be written.
    kill(static_cast<pid_t>(pid), SIGHUP);
    ASSERT_TRUE(vptest::waitUntil([&] { return reported(run, "logged").contains("Caught Hangup ... ignoring."); },
                                  kStartBound));
    const qint64 before = cpuTicks(pid);
    EXPECT_FALSE(vptest::waitUntil([&] { return cpuTicks(pid) - before > 30; }, 1500))
        << cpuTicks(pid) - before << " clock ticks busy";
    EXPECT_FALSE(reported(run, "logged").contains("Caught Broken pipe ... ignoring."));

    run.process().terminate();
    EXPECT_TRUE(vptest::waitUntil([&] { return run.process().state() == QProcess::NotRunning; }, 3000));
    EXPECT_EQ(run.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.process().exitCode(), 0);
  }
}

// An interrupt ends the program at once even while its output is a pipe
// that is open but not read (a pager scrolled back): nothing on the way
// out waits for it.
TEST(WatchdogProcess, AnInterruptEndsAtOnceWhileTheOutputTakesNothing) {
  ChildRun run;
  const int reader = run.outputIntoPipe();
  ASSERT_GE(reader, 0);
  run.start({}, QStringLiteral("flood"));
  ASSERT_TRUE(run.waitForLaunches(1));
  const int capacity = fcntl(reader, F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  // The pipe is full (short of what its pages leave free at their ends):
  // the logger's writer is held in a write to it, with far more to come.
  ASSERT_TRUE(vptest::waitUntil(
      [&] {
        int waiting = 0;
        return !reported(run, "flooded").isEmpty() && ioctl(reader, FIONREAD, &waiting) == 0 &&
               waiting >= capacity - PIPE_BUF;
      },
      kStartBound));

  kill(static_cast<pid_t>(run.process().processId()), SIGINT);
  EXPECT_TRUE(vptest::waitUntil([&] { return run.process().state() == QProcess::NotRunning; }, 3000));
  close(reader);
  ASSERT_TRUE(run.waitForFinished());
  EXPECT_EQ(run.process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(run.process().exitCode(), SIGINT);
}

// Started as a shell starts a background job, with interrupt and quit
// ignored, the program ends on either signal whenever it comes: while it
// starts, before its crash signals are handled, and once they are. Round
// after round, as a user's script would send them.
TEST(WatchdogProcess, AnInterruptOrQuitEndsTheProgramAtEveryMomentOfItsLife) {
  struct Moment {
    const char* name;
    const char* reportedFirst;  // what the program has reported when the signal is sent
  };
  const Moment moments[] = {{"starting", "start"}, {"armed", "companion"}};
  for (const int signalNumber : {SIGINT, SIGQUIT}) {
    for (const Moment& moment : moments) {
      for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(QStringLiteral("signal %1, %2, round %3").arg(signalNumber).arg(moment.name).arg(round).toStdString());
        ChildRun run;
        run.process().setChildProcessModifier([] {
          signal(SIGINT, SIG_IGN);
          signal(SIGQUIT, SIG_IGN);
        });
        run.start({});
        ASSERT_TRUE(vptest::waitUntil([&] { return !reported(run, moment.reportedFirst).isEmpty(); }, kStartBound));
        kill(static_cast<pid_t>(run.process().processId()), signalNumber);
        EXPECT_TRUE(vptest::waitUntil([&] { return run.process().state() == QProcess::NotRunning; }, 10000));
      }
    }
  }
}

TEST(WatchdogProcess, AnUnexpectedEndIsRelaunchedOnce) {
  struct Case {
    const char* name;
    const char* action;
    int signalNumber;  // sent after the start, 0 for none
    QProcess::ExitStatus expectStatus;
    int expectCode;
  };
  const Case cases[] = {
      {"interrupt ends at once with status 2", "wait", SIGINT, QProcess::NormalExit, 2},
      {"a fault ends with the signal's number", "fault", 0, QProcess::NormalExit, SIGSEGV},
      {"an uncatchable kill", "wait", SIGKILL, QProcess::CrashExit, -1},
      {"quitAndRelaunch exits 0", "quitAndRelaunch", 0, QProcess::NormalExit, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildRun run;
    run.start({}, QString::fromUtf8(c.action));
    ASSERT_TRUE(run.waitForLaunches(1));
    if (c.signalNumber) kill(static_cast<pid_t>(run.process().processId()), c.signalNumber);
    ASSERT_TRUE(run.waitForFinished());
    EXPECT_EQ(run.process().exitStatus(), c.expectStatus);
    if (c.expectStatus == QProcess::NormalExit) {
      EXPECT_EQ(run.process().exitCode(), c.expectCode);
    }
    if (QLatin1String(c.action) == QLatin1String("quitAndRelaunch")) {
      // What was written just before the abrupt end is all there.
      EXPECT_TRUE(run.systemLog().contains(QStringLiteral("last words 400\n")));
      UserDefaults::standard().reload();
      EXPECT_EQ(UserDefaults::standard().object(QStringLiteral("prefBigImageBookmark")),
                QVariant(QByteArray("bookmark bytes")));
    }

    // The companion starts the same program again, marked as relaunched;
    // that start arms a new companion, then quits normally.
    ASSERT_TRUE(run.waitForLaunches(2)) << run.systemLog().toStdString();
    const QList<Launch> launches = run.launches();
    EXPECT_EQ(launches.at(1).arguments, QStringList{Watchdog::autorelaunchedArgument});
    EXPECT_NE(launches.at(1).pid, launches.at(0).pid);
    EXPECT_GT(*launches.at(1).companion, 0);
    EXPECT_TRUE(vptest::waitUntil([&] { return !alive(launches.at(1).pid); }, kStartBound));
    EXPECT_EQ(run.launches().size(), 2);
  }
}

TEST(WatchdogProcess, RelaunchedStartsFollowThePolicy) {
  struct Case {
    const char* name;
    QList<double> secondsAgo;
    bool expectArmed;
    const char* expectLine;
  };
  const Case cases[] = {
      {"three stored dates: armed", {20, 10, 5}, true, "automatically relaunched due to unexpected termination"},
      {"four within 10 s: not armed",
       {10, 8, 6, 4},
       false,
       "NOT setting auto-relaunch because interval since 4 previous launches is less than 30.0 sec ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The store first takes the file as the last program run left it: a
    // history set over an older version would be merged with the date that
    // run stored, as another process's change.
    ASSERT_TRUE(vptest::waitUntil(
        [] {
          UserDefaults::standard().reload();
          return UserDefaults::standard().holdsItsFile();
        },
        kStartBound));
    UserDefaults::standard().set(Watchdog::recentLaunchDatesKey,
                                 datesBefore(QDateTime::currentDateTimeUtc(), c.secondsAgo));
    ChildRun run;
    run.start({Watchdog::autorelaunchedArgument});
    ASSERT_TRUE(run.waitForFinished());
    EXPECT_EQ(run.process().exitCode(), 0);
    const QList<Launch> launches = run.launches();
    ASSERT_EQ(launches.size(), 1);
    EXPECT_EQ(*launches.first().companion > 0, c.expectArmed);
    EXPECT_TRUE(run.systemLog().contains(QString::fromUtf8(c.expectLine))) << run.systemLog().toStdString();
    EXPECT_EQ(storedDateCount(), c.secondsAgo.size() + 1);
  }
}

// A relaunched start while a sync tool rewrites the preferences in place,
// pausing half-way: the decision waits for the file and takes the history
// it holds, and the dates stored are the file's and this start's.
TEST(WatchdogProcess, ARelaunchWhileThePreferencesAreBeingWrittenDecidesFromTheFilesHistory) {
  UserDefaults& defaults = UserDefaults::standard();
  const QVariantList history = datesBefore(QDateTime::currentDateTimeUtc(), {10, 8, 6, 4});
  vptest::InPlaceRewrite how;
  how.halfPauseMs = 3000;
  vptest::InPlaceWriter writer(defaults.filePath(),
                               vp::writePropertyList(QVariantMap{{Watchdog::recentLaunchDatesKey, history}}), how);
  ChildRun run;
  run.start({Watchdog::autorelaunchedArgument});
  ASSERT_TRUE(run.waitForFinished());
  EXPECT_TRUE(writer.finish());
  EXPECT_EQ(run.process().exitCode(), 0);
  const QList<Launch> launches = run.launches();
  ASSERT_EQ(launches.size(), 1);
  EXPECT_EQ(*launches.first().companion, 0);
  EXPECT_TRUE(run.systemLog().contains(QStringLiteral(
      "NOT setting auto-relaunch because interval since 4 previous launches is less than 30.0 sec (")))
      << run.systemLog().toStdString();
  std::optional<QVariantList> stored;
  EXPECT_TRUE(vptest::waitUntil([&] {
    defaults.reload();
    stored = defaults.array(Watchdog::recentLaunchDatesKey);
    return defaults.holdsItsFile();
  }, kStartBound));
  ASSERT_TRUE(stored.has_value());
  ASSERT_EQ(stored->size(), 5);
  for (int i = 0; i < 4; ++i)  // kept in whole seconds
    EXPECT_LE(std::abs(stored->at(i).toDateTime().msecsTo(history.at(i).toDateTime())), 1000) << i;
}

TEST(WatchdogProcess, AMissingOrBrokenCompanionIsLogged) {
  struct Case {
    const char* name;
    const char* companionContent;  // nullptr: no companion beside the program
    const char* expectLine;
  };
  const Case cases[] = {
      {"missing", nullptr, "missing watchdog! Unexpected termination will not be monitored."},
      {"not a program", "not a program\n", "failed to launch watchdog"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString folder = vptest::freshFolder(QStringLiteral("bundle"));
    const QString program = folder + "/voidpane";
    ASSERT_TRUE(QFile::copy(QStringLiteral(VPW_CHILD), program));
    if (c.companionContent) {
      QFile companion(folder + "/watchdog");
      ASSERT_TRUE(companion.open(QIODevice::WriteOnly));
      companion.write(c.companionContent);
      companion.close();
      companion.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    ChildRun run(program);
    run.start({});
    ASSERT_TRUE(run.waitForLaunches(1));
    EXPECT_EQ(*run.launches().first().companion, 0);
    EXPECT_TRUE(run.systemLog().contains(QString::fromUtf8(c.expectLine))) << run.systemLog().toStdString();
    run.process().terminate();
    ASSERT_TRUE(run.waitForFinished());
  }
}

// ---- a second copy at start-up ----------------------------------------------

namespace {

// A mock application owning `identifier` on the private session bus.
std::unique_ptr<vptest::DBusMock> mockApplication(const QString& identifier) {
  auto mock = std::make_unique<vptest::DBusMock>(
      identifier, QStringList{identifier, vntksl::applicationObjectPath(identifier), QStringLiteral("org.freedesktop.Application")});
  if (!mock->failure().isEmpty()) return mock;
  QDBusInterface control(identifier, vntksl::applicationObjectPath(identifier), QStringLiteral("org.freedesktop.DBus.Mock"));
  for (const auto& [method, signature] : {std::pair{"Activate", "a{sv}"}, std::pair{"ActivateAction", "sava{sv}"}})
    control.call(QStringLiteral("AddMethod"), QStringLiteral("org.freedesktop.Application"), QString::fromLatin1(method),
                 QString::fromLatin1(signature), QString(), QString());
  return mock;
}

class DuplicateCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QString e = vptest::startPrivateBus(vptest::BusKind::Session); !e.isEmpty()) GTEST_SKIP() << e.toStdString();
    if (QString e = vptest::dbusmockUnavailable(); !e.isEmpty()) GTEST_SKIP() << e.toStdString();
  }
};

}  // namespace

TEST_F(DuplicateCheck, ACopyOfThisEditionIsBroughtForwardAndWeQuitNormally) {
  auto mock = mockApplication(vp::Bundle::main().bundleIdentifier());
  ASSERT_TRUE(mock->failure().isEmpty()) << mock->failure().toStdString();
  ChildRun run;
  run.start({}, QStringLiteral("checkDuplicates"));
  ASSERT_TRUE(run.waitForFinished());
  EXPECT_EQ(run.process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(run.process().exitCode(), 0);
  EXPECT_EQ(reported(run, "check"), QStringList{"1"});
  EXPECT_EQ(mock->callsOf("Activate").size(), 1) << mock->calls().join('\n').toStdString();
  // The normal quit stopped the companion: nothing is relaunched.
  ASSERT_EQ(run.launches().size(), 1);
  EXPECT_FALSE(alive(*run.launches().first().companion));
  EXPECT_TRUE(run.systemLog().contains(QStringLiteral("Another Instance of this app is already running")));
}

TEST_F(DuplicateCheck, TheOlderEditionIsOfferedToBeQuit) {
  auto mock = mockApplication(vntksl::kOlderEditionIdentifier);
  ASSERT_TRUE(mock->failure().isEmpty()) << mock->failure().toStdString();
  for (int button : {1, 2}) {
    SCOPED_TRACE(button);
    ChildRun run;
    run.start({}, QStringLiteral("checkDuplicates"), {{"VPW_ALERT_BUTTON", QString::number(button)}});
    ASSERT_TRUE(vptest::waitUntil([&] { return !reported(run, "answered").isEmpty(); }, kStartBound))
        << run.systemLog().toStdString();
    EXPECT_EQ(reported(run, "check"), QStringList{"2"});
    EXPECT_EQ(reported(run, "alert"), QStringList{"!!! An OLDER Version of Voidpane Classic is Running !!!"});
    EXPECT_EQ(reported(run, "informative"), QStringList{"Quit the Older Version or This Newer Version??"});
    EXPECT_EQ(reported(run, "button"), (QStringList{"Quit \"Voidpane Classic\"", "Quit This Version"}));
    if (button == 1) {
      // The older one is asked to quit and this one goes on.
      ASSERT_TRUE(vptest::waitUntil([&] { return mock->callsOf("ActivateAction").size() == 1; }));
      EXPECT_TRUE(mock->callsOf("ActivateAction").first().contains(QStringLiteral("\"quit\"")));
      EXPECT_TRUE(mock->callsOf("Activate").isEmpty());
      vptest::spinFor(100);
      EXPECT_EQ(run.process().state(), QProcess::Running);
    } else {
      ASSERT_TRUE(run.waitForFinished());
      EXPECT_EQ(run.process().exitCode(), 0);
      EXPECT_EQ(mock->callsOf("Activate").size(), 1);
      EXPECT_EQ(mock->callsOf("ActivateAction").size(), 1);  // only the first run's
      EXPECT_FALSE(alive(*run.launches().first().companion));
      EXPECT_EQ(run.launches().size(), 1);
    }
  }
}

TEST_F(DuplicateCheck, NoOtherCopyNothingHappens) {
  ChildRun run;
  run.start({}, QStringLiteral("checkDuplicates"));
  ASSERT_TRUE(vptest::waitUntil([&] { return !reported(run, "check").isEmpty(); }, kStartBound));
  EXPECT_EQ(reported(run, "check"), QStringList{"0"});
  vptest::spinFor(100);
  EXPECT_EQ(run.process().state(), QProcess::Running);
}
