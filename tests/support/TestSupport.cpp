#include "TestSupport.h"

#include "platform/Print.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QThread>

#include <mutex>
#include <string>

namespace vptest {
extern std::string g_home;

struct CapturedOutput::State {
  mutable std::mutex mutex;
  QStringList lines;
  vp::PrintCapture previous;
};

CapturedOutput::CapturedOutput() : state_(new State) {
  State* s = state_;
  s->previous = vp::setPrintCapture([s](const QString& line) {
    std::lock_guard lock(s->mutex);
    s->lines << line;
  });
}

CapturedOutput::~CapturedOutput() {
  vp::setPrintCapture(std::move(state_->previous));
  delete state_;
}

QStringList CapturedOutput::lines() const {
  std::lock_guard lock(state_->mutex);
  return state_->lines;
}

bool CapturedOutput::contains(const QString& fragment) const {
  for (const QString& l : lines())
    if (l.contains(fragment)) return true;
  return false;
}

void CapturedOutput::clear() {
  std::lock_guard lock(state_->mutex);
  state_->lines.clear();
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (!condition()) {
    if (deadline.hasExpired()) return condition();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return true;
}

void spinFor(int ms) {
  QDeadlineTimer deadline(ms);
  while (!deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
}

QString testHome() { return QString::fromStdString(g_home); }

QString freshFolder(const QString& name) {
  static int counter = 0;
  const QString path = testHome() + QStringLiteral("/work/%1-%2").arg(name).arg(++counter);
  QDir(path).removeRecursively();
  QDir().mkpath(path);
  return path;
}

}  // namespace vptest
