#include "platform/PropertyListStore.h"

#include <QFile>
#include <QThread>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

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
};

// Waits until the file at `name` has not changed for `quiet`, and answers
// how it looks then; nothing when `deadline` comes first.
std::optional<Fingerprint> waitUntilQuiet(const QByteArray& name, Clock::time_point deadline,
                                          std::chrono::milliseconds quiet) {
  Fingerprint last = Fingerprint::of(name);
  Clock::time_point since = Clock::now();
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (now - since >= quiet) return last;
    if (now >= deadline) return std::nullopt;
    QThread::msleep(10);
    const Fingerprint next = Fingerprint::of(name);
    if (!(next == last)) {
      last = next;
      since = Clock::now();
    }
  }
}

}  // namespace

SettledRead settledRead(const QString& path, std::chrono::milliseconds bound, std::chrono::milliseconds quiet) {
  const QByteArray name = QFile::encodeName(path);
  const Clock::time_point deadline = Clock::now() + bound;
  std::optional<Fingerprint> settled;  // how the file looked once it was quiet
  for (;;) {
    SettledRead r;
    const Fingerprint before = Fingerprint::of(name);
    const std::optional<QByteArray> bytes = readPropertyListBytes(path, &r.error, &r.errorNumber);
    if (!bytes && r.errorNumber == ENOENT) {
      r.outcome = SettledRead::Missing;
      r.error.clear();
      return r;
    }
    if (bytes) {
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
      r.outcome = bytes->isEmpty() ? SettledRead::Empty : SettledRead::Unreadable;
      r.error = bytes->isEmpty() ? QStringLiteral("the file is empty")
                : why.isEmpty()    ? QStringLiteral("top level is not a dictionary")
                                   : why;
    } else if (r.errorNumber == EAGAIN) {
      r.outcome = SettledRead::StillChanging;
    } else if (r.errorNumber == EINVAL || r.errorNumber == EFBIG) {
      // Not a regular file, or too large: nothing a wait changes.
      r.outcome = SettledRead::Unreadable;
      return r;
    } else {
      r.outcome = SettledRead::Failed;
      return r;
    }
    // Torn, empty or changing: judged only once it has been quiet, and read
    // again if it changed since.
    if (settled && *settled == before && Fingerprint::of(name) == before &&
        r.outcome != SettledRead::StillChanging)
      return r;
    settled = waitUntilQuiet(name, deadline, quiet);
    if (!settled) {
      r.outcome = SettledRead::StillChanging;
      r.error = QStringLiteral("it kept changing for %1 s").arg(double(bound.count()) / 1000.0);
      r.errorNumber = EAGAIN;
      return r;
    }
  }
}

}  // namespace vp
