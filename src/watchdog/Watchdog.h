// Keeps the application running across unexpected terminations.
//
// A companion process ("watchdog", shipped beside the application) watches
// our process and starts the application again, with "--autorelaunched",
// when it ends without a normal quit. While the companion runs, catchable
// crash and stop signals are turned into immediate exits (so the companion
// sees the process end), and a relaunch policy decides at every launch,
// from the dates of the recent automatic relaunches, whether to arm the
// companion again.
//
// All operations are class operations and are called on the main thread.
#pragma once

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QSocketNotifier;

namespace vp {

// One caught signal: its handler runs on the main thread, outside signal
// context, each time the signal arrives.
class SignalSource : public QObject {
  Q_OBJECT
 public:
  SignalSource(int signalNumber, std::function<void()> handler);
  int signalNumber() const { return signal_; }
  void fire() const;

 private:
  int signal_;
  std::function<void()> handler_;
};

class Watchdog {
 public:
  // Answers whether to arm the companion after a quick succession of
  // relaunches; receives the relaunch count and the measured interval.
  using EscapeDecision = std::function<bool(quint64 count, double interval)>;

  // The marker argument of a start made by the companion.
  static inline const QString autorelaunchedArgument = QStringLiteral("--autorelaunched");
  // The preference that holds the start dates of the automatic relaunches.
  static inline const QString recentLaunchDatesKey = QStringLiteral("recentLaunchDates");
  // The companion executable's name.
  static inline const QString companionName = QStringLiteral("watchdog");
  // The companion writes one line to the descriptor named here once it
  // watches the process, so that its start can be awaited.
  static inline const char* readyDescriptorVariable = "VOIDPANE_WATCHDOG_READY_FD";

  // From the first line of main until catchCrashSignals() takes it over, a
  // broken pipe does nothing: a write to an output whose reader has gone
  // fails, and its line is dropped, instead of ending the process. (Caught,
  // not ignored, so that the programs we start get the default back.)
  static void ignoreBrokenPipes();
  // Before anything else of the program runs (VP_END_ON_INTERRUPT_FROM_THE_START):
  // an interrupt or a quit ends the process from its start on, as it does
  // once catchCrashSignals() handles them, also when it was started with
  // them ignored (a shell's background job) or held (blocked): one sent
  // while held ends it now. One sent while ignored before the program's
  // first step is dropped by the system; nothing in the program can keep it.
  static void endOnInterruptFromTheStart();
  // Stops the signal's default action and delivers it to `handler` on the
  // main thread. Answers the source, or nullptr when it cannot be created.
  static SignalSource* catchSignal(int signalNumber, std::function<void()> handler);
  // Installs the crash and stop signal handling, once per process.
  static void catchCrashSignals();
  // Starts the companion, at most once per process.
  static void keepUsRunning();
  // Asks the companion to terminate.
  static void stopKeepingUsRunning();
  // The relaunch policy: after a normal start clears the history and arms
  // the companion; after an automatic relaunch arms it unless `count`
  // relaunches happened within `seconds` (then `escape` decides). The
  // history is read, and written, once the preferences hold their file.
  static void autoRelaunchUnless(quint64 count, double seconds, const EscapeDecision& escape);
  // Ends the process at once with status 0; the companion starts it again.
  [[noreturn]] static void quitAndRelaunch();

  // The running companion's process id, or 0.
  static qint64 taskWatchdog();
  // The installed signal sources by signal number as decimal text; empty
  // until crash signals are handled.
  static QMap<QString, SignalSource*> sources();

  // The decision part of autoRelaunchUnless with the clock and the start's
  // arguments given: logs, records the start in the history, and answers
  // whether to arm the companion. autoRelaunchUnless is this, then
  // keepUsRunning when it answers true.
  static bool relaunchPolicy(quint64 count, double seconds, const EscapeDecision& escape,
                             const QDateTime& now, const QStringList& arguments);
};

}  // namespace vp

// In the executable's main file: runs Watchdog::endOnInterruptFromTheStart()
// as the first code of the program, before any library initialises itself
// (the system calls the executable's pre-initialisers first), rather than
// from main, a second and more later under load.
#define VP_END_ON_INTERRUPT_FROM_THE_START()                                                  \
  [[gnu::section(".preinit_array"), gnu::used]] static void (*vpEndOnInterruptFromTheStart)( \
      int, char**, char**) = [](int, char**, char**) { vp::Watchdog::endOnInterruptFromTheStart(); }
