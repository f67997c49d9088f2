#include "platform/PropertyListStore.h"

#include "platform/BoundedRead.h"

#include <QFile>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include <sys/stat.h>
#include <time.h>

namespace vp {

QByteArray setWithinLimits(QVariantMap& dictionary, const QString& key, const QVariant& value, PlistFormat format,
                           QString* error) {
  QVariantMap next = dictionary;
  next.insert(key, value);
  QByteArray bytes = writePropertyList(next, format, error);
  if (!bytes.isEmpty()) dictionary = std::move(next);
  return bytes;
}

namespace {

using Clock = std::chrono::steady_clock;

// What tells one state of a file from the next: any write moves its size or
// times, a replacement its identity.
struct Fingerprint {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{}, ctime{};

  static Fingerprint of(const QByteArray& name) {
    Fingerprint f;
    struct stat st {};
    if (::stat(name.constData(), &st) != 0) return f;
    f.exists = true;
    f.dev = st.st_dev;
    f.ino = st.st_ino;
    f.size = st.st_size;
    f.mtime = st.st_mtim;
    f.ctime = st.st_ctim;
    return f;
  }
  bool operator==(const Fingerprint& o) const {
    return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }

  // Whether the file was written within `span` of now, by its modification
  // time (one far in the future, from a clock set wrong, counts as old).
  bool changedWithin(std::chrono::milliseconds span) const {
    if (!exists) return false;
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const auto age = std::chrono::seconds(now.tv_sec - mtime.tv_sec) + std::chrono::nanoseconds(now.tv_nsec - mtime.tv_nsec);
    return age < span && age > -span;
  }
};

// How the file reads now. A torn or empty file, or one that changed while it
// was read, is BeingWritten: only its writer's silence can tell it from an
// unreadable one.
SettledRead readOnce(const QString& path) {
  SettledRead r;
  // One pass: a file that changes while it is read is being written, and
  // the caller does not wait for it to stop.
  const std::optional<QByteArray> bytes = readBoundedFile(path, PlistLimits::maxFileBytes,
                                                          QStringLiteral("property list"), &r.error, &r.errorNumber,
                                                          WhileChanging::GiveUp);
  if (!bytes) {
    if (r.errorNumber == ENOENT) {
      r.outcome = SettledRead::Missing;
      r.error.clear();
    } else if (r.errorNumber == EAGAIN) {
      r.outcome = SettledRead::BeingWritten;
    } else if (r.errorNumber == EINVAL || r.errorNumber == EFBIG) {
      // Not a regular file, or too large: nothing a wait changes.
      r.outcome = SettledRead::Unreadable;
    } else {
      r.outcome = SettledRead::Failed;
    }
    return r;
  }
  r.bytes = *bytes;
  r.errorNumber = 0;
  QString why;
  const QVariant v = bytes->isEmpty() ? QVariant() : readPropertyList(*bytes, &why);
  if (isDictionary(v)) {
    r.outcome = SettledRead::Read;
    r.value = v.toMap();
    r.error.clear();
    return r;
  }
  r.outcome = SettledRead::BeingWritten;
  r.error = bytes->isEmpty() ? QStringLiteral("the file is empty")
            : why.isEmpty()  ? QStringLiteral("top level is not a dictionary")
                             : why;
  return r;
}

// A torn or empty file that has stayed so for long enough is what it seems.
void judgeAsLeft(SettledRead& r) {
  if (r.outcome != SettledRead::BeingWritten || r.errorNumber == EAGAIN) return;
  r.outcome = r.bytes.isEmpty() ? SettledRead::Empty : SettledRead::Unreadable;
}

}  // namespace

SettledRead settledRead(const QString& path, const SettleTimes& times) {
  const QByteArray name = QFile::encodeName(path);
  const Fingerprint before = Fingerprint::of(name);
  SettledRead r = readOnce(path);
  if (r.outcome == SettledRead::BeingWritten) {
    const Fingerprint after = Fingerprint::of(name);
    if (after == before && !after.changedWithin(times.unreadableAfter)) judgeAsLeft(r);
  }
  return r;
}

struct SettledReadWait::State {
  std::mutex mutex;
  std::condition_variable stop;
  QObject* receiver = nullptr;  // none once cancelled
  Settled settled;
  enum { Posted, Taken, Stale } handOver = Posted;
};

SettledReadWait::SettledReadWait(std::shared_ptr<State> state) : state_(std::move(state)) {}

SettledReadWait::~SettledReadWait() {
  std::lock_guard guard(state_->mutex);
  state_->receiver = nullptr;
  state_->settled = nullptr;
  state_->stop.notify_all();
}

std::unique_ptr<SettledReadWait> SettledReadWait::start(const QString& path, QObject* receiver, Settled settled,
                                                        const SettleTimes& times) {
  auto state = std::make_shared<State>();
  state->receiver = receiver;
  state->settled = std::move(settled);
  // A thread of its own, not one of a pool: a pool waits for its threads at
  // exit, and a file that never settles would then hold up the exit.
  std::thread([state, path, times] {
    const QByteArray name = QFile::encodeName(path);
    Fingerprint last = Fingerprint::of(name);
    Clock::time_point since = Clock::now();
    std::optional<SettledRead> read;  // of the file as `last` shows it
    for (;;) {
      {
        std::unique_lock guard(state->mutex);
        if (state->stop.wait_for(guard, std::chrono::milliseconds(50), [&] { return !state->receiver; })) return;
      }
      const Fingerprint now = Fingerprint::of(name);
      if (!(now == last)) {
        last = now;
        since = Clock::now();
        read.reset();
        continue;
      }
      const auto unchanged = Clock::now() - since;
      if (unchanged < times.quiet) continue;
      if (!read) {
        SettledRead r = readOnce(path);
        if (!(Fingerprint::of(name) == last) || (r.outcome == SettledRead::BeingWritten && r.errorNumber == EAGAIN))
          continue;
        read = std::move(r);
      }
      if (read->outcome == SettledRead::BeingWritten) {
        if (unchanged < times.unreadableAfter && last.changedWithin(times.unreadableAfter)) continue;
        judgeAsLeft(*read);
      }
      // Under the mutex the receiver cannot be cancelled (and so destroyed)
      // while the hand-over is posted; once posted, Qt drops it if the
      // receiver goes first. The receiver takes the read only while the
      // file is still as it was read: a change since (which the receiver
      // may have taken on its own already) is waited for anew, never
      // handed over as it was before.
      std::unique_lock guard(state->mutex);
      if (!state->receiver) return;
      state->handOver = State::Posted;
      QMetaObject::invokeMethod(
          state->receiver,
          [state, name, last, r = *read] {
            Settled settled;
            {
              std::lock_guard guard(state->mutex);
              if (!state->receiver) return;
              if (!(Fingerprint::of(name) == last)) {
                state->handOver = State::Stale;
                state->stop.notify_all();
                return;
              }
              settled = std::move(state->settled);
              state->settled = nullptr;
              state->handOver = State::Taken;
              state->stop.notify_all();
            }
            if (settled) settled(r);
          },
          Qt::QueuedConnection);
      state->stop.wait(guard, [&] { return !state->receiver || state->handOver != State::Posted; });
      if (!state->receiver || state->handOver == State::Taken) return;
      last = Fingerprint::of(name);
      since = Clock::now();
      read.reset();
    }
  }).detach();
  return std::unique_ptr<SettledReadWait>(new SettledReadWait(std::move(state)));
}

}  // namespace vp
