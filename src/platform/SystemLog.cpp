/*
 * Sends each line to syslog and standard error, then to the installed capture, which a mutex
 * guards.
 */
#include "platform/SystemLog.h"

#include "platform/Print.h"

#include <cstdio>
#include <mutex>
#include <syslog.h>

namespace vp {
namespace {
std::mutex& logMutex() {
  static std::mutex m;
  return m;
}
SystemLogCapture& capture() {
  static SystemLogCapture c;
  return c;
}
}  // namespace

void systemLog(const QString& line) {
  const QByteArray bytes = line.toUtf8();
  syslog(LOG_NOTICE, "%s", bytes.constData());
  writeLine(stderr, bytes);
  SystemLogCapture hook;
  {
    std::lock_guard lock(logMutex());
    // Copied under the lock and called outside it, so a capture may itself log or install another
    // without deadlock.
    hook = capture();
  }
  if (hook) hook(line);
}

SystemLogCapture setSystemLogCapture(SystemLogCapture c) {
  std::lock_guard lock(logMutex());
  SystemLogCapture old = std::move(capture());
  capture() = std::move(c);
  return old;
}

}  // namespace vp
