#include "platform/SystemLog.h"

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
  SystemLogCapture hook;
  {
    std::lock_guard lock(logMutex());
    const QByteArray bytes = line.toUtf8();
    syslog(LOG_NOTICE, "%s", bytes.constData());
    std::fprintf(stderr, "%s\n", bytes.constData());
    std::fflush(stderr);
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
