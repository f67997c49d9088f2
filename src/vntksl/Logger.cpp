#include "vntksl/Logger.h"

#include "vntksl/VNTKSL_Date.h"
#include "vntksl/VNTKSL_Dispatch.h"
#include "platform/PreExitHooks.h"
#include "platform/Print.h"

#include <QDateTime>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <poll.h>

namespace vntksl {

// Read by the log file's exit drain.
quint64 loggedLineCount();

namespace {
std::atomic<qint64> g_level{0};
std::atomic<quint64> g_lines{0};
std::atomic<qint64> g_unwritten{0};  // handed to the writing queue, not written yet

// Never destroyed: lines may still be written while the process exits.
std::mutex& captureMutex() {
  static auto* m = new std::mutex;
  return *m;
}
Logger::LineCapture& lineCapture() {
  static auto* capture = new Logger::LineCapture;
  return *capture;
}
}  // namespace

DispatchQueueRef Logger::queueForWriting() {
  static const auto* queue = [] {
    auto* q = new DispatchQueueRef(dispatchQueueSerialWithDebugLabel(QStringLiteral("Logger-Writing")));
    std::atexit([] { Logger::flush(); });
    vp::addPreExitHook([](vp::PreExit how) {
      if (how == vp::PreExit::MayWait) {
        Logger::flush();
        return;
      }
      // Ending at once, the writer drops what standard error does not take
      // at once; it is waited for only while standard error takes lines.
      // One that began its write before may wait on it: that is left.
      while (g_unwritten.load() > 0 && vp::takesAtOnce(stderr)) ::poll(nullptr, 0, 1);
    });
    return q;
  }();
  return *queue;
}

quint64 loggedLineCount() { return g_lines.load(); }

void Logger::write(const QString& message) {
  g_lines.fetch_add(1);
  const QString time = stringWithUTSFormat(QDateTime::currentDateTime(), QStringLiteral("yyyy-MM-dd HH:mm:ss.SSS"));
  QString line = time + QStringLiteral("[Q ") + DispatchQueue::currentLabel() + QStringLiteral("] ") + message;
  g_unwritten.fetch_add(1);
  queueForWriting()->async([line = std::move(line)] {
    vp::writeLine(stderr, line.toUtf8());
    g_unwritten.fetch_sub(1);
    LineCapture capture;
    {
      std::lock_guard lock(captureMutex());
      capture = lineCapture();
    }
    if (capture) capture(line);
  });
}

void Logger::setError(const QString& message) { write(message); }

void Logger::setDebug(const QString& message) {
  if (g_level.load(std::memory_order_relaxed) >= 1) write(message);
}

void Logger::setVerbose(const QString& message) {
  if (g_level.load(std::memory_order_relaxed) >= 2) write(message);
}

qint64 Logger::logLevel() { return g_level.load(std::memory_order_relaxed); }

void Logger::setLogLevel(qint64 level) { g_level.store(level, std::memory_order_relaxed); }

void Logger::flush() {
  queueForWriting()->sync([] {});
}

Logger::LineCapture Logger::setCapture(LineCapture capture) {
  std::lock_guard lock(captureMutex());
  LineCapture previous = std::move(lineCapture());
  lineCapture() = std::move(capture);
  return previous;
}

}  // namespace vntksl
