#include "platform/PropertyListStore.h"

#include "platform/BoundedRead.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <atomic>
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

std::atomic<qint64> standardQuietMs{2000};
std::atomic<qint64> standardUnreadableMs{10000};
std::atomic<qint64> standardKnownWithinMs{30000};

qint64 msOf(const timespec& t) { return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000; }

// How long ago this machine last saw the file change: a change time ahead
// of the clock (the clock set back since) counts as now.
std::chrono::milliseconds unchangedFor(const FileVersion& v) {
  return std::chrono::milliseconds(std::max<qint64>(0, nowMs() - v.changedAtMs()));
}

// Whether `v` is the version a store wrote whole last, as its lock file
// notes.
bool notedAsWritten(const QString& path, const FileVersion& v) {
  return v.exists && FileVersion::fromText(FileLock::note(lockPathOf(path))) == v;
}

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

// What a read of the file as `version` shows makes of it, the file having
// stayed so for `unchanged`: a whole file not noted as ours is taken only
// once it has been quiet; a torn or empty one is unreadable once it has
// stayed so for long.
void judge(SettledRead& r, const QString& path, const FileVersion& version, std::chrono::milliseconds unchanged,
           const SettleTimes& times) {
  r.version = version;
  if (r.outcome == SettledRead::Read) {
    if (unchanged < times.quiet && !notedAsWritten(path, version)) {
      r.outcome = SettledRead::BeingWritten;
      r.error = QStringLiteral("it changed less than %1 s ago").arg(times.quiet.count() / 1000.0);
    }
    return;
  }
  if (r.outcome != SettledRead::BeingWritten || r.errorNumber == EAGAIN) return;
  if (unchanged >= times.unreadableAfter) r.outcome = SettledRead::Unreadable;
}

}  // namespace

SettleTimes SettleTimes::standard() {
  SettleTimes t;
  t.quiet = std::chrono::milliseconds(standardQuietMs.load());
  t.unreadableAfter = std::chrono::milliseconds(standardUnreadableMs.load());
  t.knownWithin = std::chrono::milliseconds(standardKnownWithinMs.load());
  return t;
}

SettleTimes SettleTimes::withNothingKnown() const {
  SettleTimes t = *this;
  t.unreadableAfter = std::max(unreadableAfter, knownWithin);
  return t;
}

void SettleTimes::setStandard(const SettleTimes& times) {
  standardQuietMs = times.quiet.count();
  standardUnreadableMs = times.unreadableAfter.count();
  standardKnownWithinMs = times.knownWithin.count();
}

qint64 nextStoreEvent() {
  static std::atomic<qint64> last{0};
  return ++last;
}

void startUnlessRunning(QTimer& timer) {
  QMetaObject::invokeMethod(&timer, [&timer] {
    if (!timer.isActive()) timer.start();
  });
}

qint64 nowMs() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return msOf(now);
}

void noticeVersion(const QString& path, const FileVersion& held, qint64& seenAt, SeenFile& seen, bool forChange) {
  const FileVersion now = FileVersion::of(path);
  if (now == held) return;
  const bool rewritten = seen.wholeAtChange.exists && !(now == seen.wholeAtChange);
  if (seenAt == 0 || (now.exists && now.ino != seen.ino) || rewritten) {
    seenAt = nextStoreEvent();
    seen = SeenFile{now.ino, {}, {}};
  }
  if (!forChange || !now.exists || now == seen.looked) return;
  // Whole, it is finished, and a write to it from now on begins another
  // version; torn, it is still being written, and what follows finishes it.
  seen.looked = now;
  if (readOnce(path).outcome == SettledRead::Read && FileVersion::of(path) == now) seen.wholeAtChange = now;
}

FileVersion FileVersion::of(const QString& path) {
  FileVersion f;
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return f;
  f.exists = true;
  f.dev = st.st_dev;
  f.ino = st.st_ino;
  f.size = st.st_size;
  f.mtime = st.st_mtim;
  f.ctime = st.st_ctim;
  return f;
}

bool FileVersion::operator==(const FileVersion& o) const {
  if (exists != o.exists) return false;
  if (!exists) return true;
  return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
         mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
}

qint64 FileVersion::changedAtMs() const { return exists ? msOf(ctime) : 0; }

QByteArray FileVersion::text() const {
  if (!exists) return {};
  return QByteArray::number(quint64(dev)) + ' ' + QByteArray::number(quint64(ino)) + ' ' +
         QByteArray::number(qint64(size)) + ' ' + QByteArray::number(qint64(mtime.tv_sec)) + ' ' +
         QByteArray::number(qint64(mtime.tv_nsec)) + ' ' + QByteArray::number(qint64(ctime.tv_sec)) + ' ' +
         QByteArray::number(qint64(ctime.tv_nsec)) + '\n';
}

FileVersion FileVersion::fromText(const QByteArray& text) {
  FileVersion f;
  if (!text.endsWith('\n')) return f;
  const QList<QByteArray> parts = text.trimmed().split(' ');
  if (parts.size() != 7) return f;
  qint64 n[7];
  for (int i = 0; i < 7; ++i) {
    bool ok = false;
    n[i] = parts[i].toLongLong(&ok);
    if (!ok) return f;
  }
  f.exists = true;
  f.dev = dev_t(n[0]);
  f.ino = ino_t(n[1]);
  f.size = off_t(n[2]);
  f.mtime = {time_t(n[3]), long(n[4])};
  f.ctime = {time_t(n[5]), long(n[6])};
  return f;
}

QString lockPathOf(const QString& path) { return path + QStringLiteral(".lock"); }

FileVersion noteWritten(FileLock& lock, const QString& path) {
  const FileVersion v = FileVersion::of(path);
  lock.setNote(v.text());
  return v;
}

SettledRead settledRead(const QString& path, const SettleTimes& times) {
  const FileVersion before = FileVersion::of(path);
  SettledRead r = readOnce(path);
  const FileVersion after = FileVersion::of(path);
  if (!(after == before)) {
    if (r.outcome == SettledRead::Read || r.outcome == SettledRead::Missing) {
      r.outcome = SettledRead::BeingWritten;
      r.error = QStringLiteral("it changed while it was read");
    }
    return r;
  }
  judge(r, path, after, unchangedFor(after), times);
  return r;
}

std::optional<SettledRead> settledReadBetweenSaves(const QString& path, const SettleTimes& times) {
  std::unique_ptr<FileLock> lock;
  try {
    lock = FileLock::tryLock(lockPathOf(path));
    if (!lock) return std::nullopt;
  } catch (const DomainError&) {
    // No lock to be had: the file is judged as it is.
  }
  return settledRead(path, times);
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
    FileVersion last = FileVersion::of(path);
    // Unchanged since this machine last saw it change, by its own clock.
    Clock::time_point since = Clock::now() - unchangedFor(last);
    std::optional<SettledRead> read;  // of the file as `last` shows it
    for (;;) {
      {
        std::unique_lock guard(state->mutex);
        if (state->stop.wait_for(guard, std::chrono::milliseconds(50), [&] { return !state->receiver; })) return;
      }
      const FileVersion now = FileVersion::of(path);
      if (!(now == last)) {
        last = now;
        since = Clock::now();
        read.reset();
        // A version a store wrote whole is read at once: a store that saves
        // more often than this looks would otherwise never let it settle.
        if (!notedAsWritten(path, last)) continue;
      }
      const auto unchanged = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since);
      if (unchanged < times.quiet && !notedAsWritten(path, last)) continue;
      if (!read) {
        SettledRead r = readOnce(path);
        if (!(FileVersion::of(path) == last) || (r.outcome == SettledRead::BeingWritten && r.errorNumber == EAGAIN))
          continue;
        read = std::move(r);
      }
      SettledRead judged = *read;
      judge(judged, path, last, unchanged, times);
      if (judged.outcome == SettledRead::BeingWritten) continue;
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
          [state, path, last, r = judged] {
            Settled settled;
            {
              std::lock_guard guard(state->mutex);
              if (!state->receiver) return;
              if (!(FileVersion::of(path) == last)) {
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
      last = FileVersion::of(path);
      since = Clock::now();
      read.reset();
    }
  }).detach();
  return std::unique_ptr<SettledReadWait>(new SettledReadWait(std::move(state)));
}

MergeShape MergeShape::whole() { return MergeShape(); }

MergeShape MergeShape::fields(std::vector<std::pair<QString, MergeShape>> named) {
  return fields(std::move(named), MergeShape());
}

MergeShape MergeShape::items() {
  MergeShape shape;
  shape.kind = Items;
  return shape;
}

MergeShape MergeShape::fields(std::vector<std::pair<QString, MergeShape>> named, const MergeShape& others) {
  MergeShape shape;
  shape.kind = Fields;
  if (!named.empty())
    shape.named = std::make_shared<const std::vector<std::pair<QString, MergeShape>>>(std::move(named));
  if (others.kind != Whole) shape.others = std::make_shared<const MergeShape>(others);
  return shape;
}

MergeShape MergeShape::field(const QString& name) const {
  if (named)
    for (const auto& [field, shape] : *named)
      if (field == name) return shape;
  return others ? *others : MergeShape();
}

namespace {
struct MergeShapes {
  std::mutex mutex;
  QMap<QString, MergeShape> byKey;
};
// Built on first use: declarations run while statics are initialised.
MergeShapes& mergeShapes() {
  static MergeShapes shapes;
  return shapes;
}
}  // namespace

void declareMergeShape(const QString& key, const MergeShape& shape) {
  MergeShapes& shapes = mergeShapes();
  std::lock_guard guard(shapes.mutex);
  shapes.byKey.insert(key, shape);
}

MergeShape mergeShapeOf(const QString& key) {
  MergeShapes& shapes = mergeShapes();
  std::lock_guard guard(shapes.mutex);
  return shapes.byKey.value(key);
}

bool sameValue(const QVariant& a, const QVariant& b) {
  if (a.typeId() != b.typeId()) {
    // Integers read back as the width the reader chose.
    if (isNumber(a) && isNumber(b) && a.typeId() != QMetaType::Double && b.typeId() != QMetaType::Double)
      return a.toLongLong() == b.toLongLong();
    return false;
  }
  if (isDictionary(a)) {
    const QVariantMap x = a.toMap(), y = b.toMap();
    if (x.size() != y.size()) return false;
    for (auto i = x.cbegin(), j = y.cbegin(); i != x.cend(); ++i, ++j)
      if (i.key() != j.key() || !sameValue(i.value(), j.value())) return false;
    return true;
  }
  if (isArray(a)) {
    const QVariantList x = a.toList(), y = b.toList();
    if (x.size() != y.size()) return false;
    for (qsizetype i = 0; i < x.size(); ++i)
      if (!sameValue(x[i], y[i])) return false;
    return true;
  }
  return a == b;
}

bool sameValue(const std::optional<QVariant>& a, const std::optional<QVariant>& b) {
  if (!a || !b) return !a && !b;
  return sameValue(*a, *b);
}

void recordChange(OwnChanges& changes, const QString& key, const std::optional<QVariant>& before,
                  const std::optional<QVariant>& value, bool fileHeld, bool derived, bool onUnknown) {
  auto it = changes.find(key);
  if (it == changes.end()) {
    OwnChange change;
    change.value = value;
    change.base = before;
    change.madeAt = nextStoreEvent();
    change.madeAtMs = nowMs();
    change.baseShownOnly = !fileHeld;
    change.derived = derived;
    change.onUnknown = onUnknown;
    if (onUnknown) change.shown = before;
    changes.insert(key, change);
    return;
  }
  // The first change made on unknown values keeps what was shown then.
  if (onUnknown && !it->onUnknown) {
    it->onUnknown = true;
    it->shown = before;
  }
  // Derived only where nothing but derivations changed it since it was last
  // written.
  it->derived = derived && (it->derived || it->written);
  it->value = value;
  it->madeAt = nextStoreEvent();
  it->madeAtMs = nowMs();
  it->written = false;
}

void giveKnownBase(OwnChanges& kept, const std::optional<QVariantMap>& known) {
  if (!known) return;
  for (auto it = kept.begin(); it != kept.end(); ++it) {
    if (!it->baseUnknown) continue;
    it->hasKnownBase = true;
    it->knownBase = known->contains(it.key()) ? std::optional(known->value(it.key())) : std::nullopt;
  }
}

void keepLaterThanFile(OwnChanges& changes, const QString& path, const FileVersion& held, qint64 seenAt,
                       const SeenFile& seen) {
  const FileVersion now = FileVersion::of(path);
  if (seenAt == 0 || !now.exists || now == held || now.ino != seen.ino) return;
  for (OwnChange& change : changes) {
    // A change kept without its base has its own place against the file
    // being written (keptWhileWritten); a derived value never wins.
    if (change.written || change.derived || change.baseShownOnly || change.baseUnknown || change.madeAt <= seenAt)
      continue;
    change.laterThan = now;
    change.laterThanWhole = seen.wholeAtChange.exists;
  }
}

void markWritten(OwnChanges& changes) {
  for (OwnChange& change : changes) {
    change.written = true;
    change.base = change.value;
    change.baseShownOnly = false;
    change.baseUnknown = false;
  }
}

OwnChanges changesBetween(const QVariantMap& then, const QVariantMap& now, qint64 madeAt,
                          const QVariantMap& underneath) {
  OwnChanges changes;
  QSet<QString> keys;
  for (const QVariantMap* m : {&then, &now})
    for (auto it = m->cbegin(); it != m->cend(); ++it) keys.insert(it.key());
  const auto read = [&](const QVariantMap& m, const QString& key) {
    return m.contains(key)            ? std::optional(m.value(key))
           : underneath.contains(key) ? std::optional(underneath.value(key))
                                      : std::nullopt;
  };
  for (const QString& key : keys) {
    const std::optional<QVariant> before = read(then, key);
    if (sameValue(before, read(now, key))) continue;
    OwnChange change;
    change.value = now.contains(key) ? std::optional(now.value(key)) : std::nullopt;
    change.base = before;
    change.madeAt = madeAt;
    change.madeAtMs = nowMs();
    changes.insert(key, change);
  }
  return changes;
}

StoreFileWatch::StoreFileWatch(const QString& path, QObject* owner, std::function<void()> noticed,
                               std::function<void()> look)
    : path_(path), folder_(QFileInfo(path).absolutePath()) {
  // Several events arrive for one replace or one write: a look once they
  // have stopped.
  settle_.setSingleShot(true);
  settle_.setInterval(50);
  QObject::connect(&settle_, &QTimer::timeout, owner, std::move(look));
  const auto event = [this, noticed = std::move(noticed)] {
    noticed();
    settle_.start();
  };
  QObject::connect(&watcher_, &QFileSystemWatcher::directoryChanged, owner, event);
  QObject::connect(&watcher_, &QFileSystemWatcher::fileChanged, owner, event);
  watch();
}

void StoreFileWatch::lookAgainSoon() { QMetaObject::invokeMethod(&settle_, qOverload<>(&QTimer::start)); }

void StoreFileWatch::watch() {
  if (!QFileInfo(folder_).isDir()) return;  // watched once it is there
  if (!watcher_.directories().contains(folder_)) watcher_.addPath(folder_);
  if (QFileInfo::exists(path_) && !watcher_.files().contains(path_)) watcher_.addPath(path_);
}

namespace {
// Whether the file was written to since `v`: its size or modification time
// moved (a rename moves only its change time).
bool writtenSince(const FileVersion& v, const FileVersion& now) {
  return now.exists && (now.ino != v.ino || now.size != v.size || now.mtime.tv_sec != v.mtime.tv_sec ||
                        now.mtime.tv_nsec != v.mtime.tv_nsec);
}
}  // namespace

SetAsideWatch::SetAsideWatch(const QString& asidePath, const FileVersion& setAsideAs, QObject* owner, Whole whole)
    : path_(asidePath), owner_(owner), whole_(std::move(whole)), seen_(setAsideAs) {
  QObject::connect(&watcher_, &QFileSystemWatcher::fileChanged, owner, [this] { changed(); });
  watcher_.addPath(path_);
  // Written to between the move and the watch.
  if (writtenSince(seen_, FileVersion::of(path_))) changed();
}

SetAsideWatch::~SetAsideWatch() = default;

void SetAsideWatch::changed() {
  if (wait_) return;
  if (!watcher_.files().contains(path_) && QFileInfo::exists(path_)) watcher_.addPath(path_);
  wait_ = SettledReadWait::start(path_, owner_, [this](const SettledRead& read) {
    wait_.reset();
    if (read.outcome == SettledRead::Read) {
      whole_(read);
      return;
    }
    // Torn still (or gone): changed again, it is waited for again.
    seen_ = read.version;
    if (writtenSince(seen_, FileVersion::of(path_))) changed();
  });
}

namespace {

using Value = std::optional<QVariant>;

// JSON kept as data (a settings value saved whole), as what it holds: an
// object as a dictionary, a list as a list.
Value jsonIn(const QVariant& v, bool object) {
  if (v.typeId() != QMetaType::QByteArray) return std::nullopt;
  const QByteArray bytes = v.toByteArray().trimmed();
  if (!bytes.startsWith(object ? '{' : '[')) return std::nullopt;
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
  if (error.error != QJsonParseError::NoError) return std::nullopt;
  if (object) return doc.isObject() ? Value(doc.object().toVariantMap()) : std::nullopt;
  return doc.isArray() ? Value(doc.array().toVariantList()) : std::nullopt;
}

QByteArray jsonOf(const QVariant& v) {
  return isDictionary(v) ? QJsonDocument(QJsonObject::fromVariantMap(v.toMap())).toJson(QJsonDocument::Compact)
                         : QJsonDocument(QJsonArray::fromVariantList(v.toList())).toJson(QJsonDocument::Compact);
}

Value mergeValue(const MergeShape& shape, const Value& base, const Value& ours, const Value& theirs, bool oursLater);

// Both sides changed a dictionary, ours later: field by field, each by its
// shape, against the base's fields (none where there was no base).
QVariantMap mergeFields(const MergeShape& shape, const QVariantMap& base, const QVariantMap& ours,
                        const QVariantMap& theirs) {
  QVariantMap merged;
  QSet<QString> keys;
  for (const QVariantMap* m : {&base, &ours, &theirs})
    for (auto it = m->cbegin(); it != m->cend(); ++it) keys.insert(it.key());
  for (const QString& key : keys) {
    const auto field = [&](const QVariantMap& m) { return m.contains(key) ? Value(m.value(key)) : Value(); };
    const Value v = mergeValue(shape.field(key), field(base), field(ours), field(theirs), true);
    if (v) merged.insert(key, *v);
  }
  return merged;
}

bool listHolds(const QVariantList& list, const QVariant& item) {
  return std::any_of(list.cbegin(), list.cend(), [&](const QVariant& v) { return sameValue(v, item); });
}

// Both sides changed a list, ours later: theirs, less the items our change
// took out of the base, with the items it added (in our order) after it.
QVariantList mergeItems(const QVariantList& base, const QVariantList& ours, const QVariantList& theirs) {
  QVariantList merged;
  for (const QVariant& item : theirs)
    if (!listHolds(base, item) || listHolds(ours, item)) merged << item;
  for (const QVariant& item : ours)
    if (!listHolds(base, item) && !listHolds(merged, item)) merged << item;
  return merged;
}

// Ours and theirs (and the base, where there is one) as the shape's kind
// of value, kept as property-list values or all as JSON data; nothing when
// any of them is something else.
struct Parts {
  QVariant base, ours, theirs;
  bool json = false;
};
std::optional<Parts> partsOf(const MergeShape& shape, const Value& base, const QVariant& ours, const QVariant& theirs) {
  const bool dictionaries = shape.kind == MergeShape::Fields;
  const auto plain = [&](const QVariant& v) { return dictionaries ? isDictionary(v) : isArray(v); };
  const QVariant none = dictionaries ? QVariant(QVariantMap()) : QVariant(QVariantList());
  if (plain(ours) && plain(theirs) && (!base || plain(*base))) return Parts{base ? *base : none, ours, theirs, false};
  const Value o = jsonIn(ours, dictionaries), t = jsonIn(theirs, dictionaries);
  const Value b = base ? jsonIn(*base, dictionaries) : Value(none);
  if (o && t && b) return Parts{*b, *o, *t, true};
  return std::nullopt;
}

Value mergeValue(const MergeShape& shape, const Value& base, const Value& ours, const Value& theirs, bool oursLater) {
  if (sameValue(ours, base)) return theirs;
  if (sameValue(theirs, base) || sameValue(ours, theirs)) return ours;
  if (!oursLater) return theirs;
  // A later change of ours is taken whole, unless the key's owner declared
  // the value a collection of separate items: then it carries only what it
  // changed, merged onto theirs. A later change of theirs is taken whole,
  // as they made it, having perhaps seen ours.
  if (shape.kind == MergeShape::Whole || !ours || !theirs) return ours;
  const std::optional<Parts> parts = partsOf(shape, base, *ours, *theirs);
  if (!parts) return ours;
  const QVariant merged =
      shape.kind == MergeShape::Fields
          ? QVariant(mergeFields(shape, parts->base.toMap(), parts->ours.toMap(), parts->theirs.toMap()))
          : QVariant(mergeItems(parts->base.toList(), parts->ours.toList(), parts->theirs.toList()));
  return parts->json ? QVariant(jsonOf(merged)) : merged;
}

}  // namespace

namespace {
// Whether `version` of the file is one another writer made after `change`,
// which was kept without its base while the file was being written: a file
// of another identity than that one, changed since the change was made. The
// file that was being written, finished in place, is not.
bool madeAfter(const FileVersion& version, const OwnChange& change) {
  if (!version.exists || change.madeAtMs <= 0 || version.changedAtMs() <= change.madeAtMs) return false;
  const FileVersion& then = change.keptWhileWritten;
  return !then.exists || then.dev != version.dev || then.ino != version.ino;
}

// Whether `version` of the file is the one `change` was kept as later than
// (OwnChange::laterThan).
bool keptLaterThan(const FileVersion& version, const OwnChange& change) {
  const FileVersion& then = change.laterThan;
  if (!then.exists || !version.exists) return false;
  return change.laterThanWhole ? version == then : version.dev == then.dev && version.ino == then.ino;
}
}  // namespace

QVariantMap mergeOwnChanges(const QVariantMap& theirs, OwnChanges& changes, qint64 theirsAt,
                            const QVariantMap& underneath, QStringList* beaten, const FileVersion& theirsVersion) {
  QVariantMap merged = theirs;
  for (auto it = changes.begin(); it != changes.end();) {
    const QString& key = it.key();
    // Compared as they read: a key the file does not hold reads as what
    // lies underneath.
    const Value theirsRaw = theirs.contains(key) ? Value(theirs.value(key)) : Value();
    const Value theirsRead = theirsRaw ? theirsRaw : underneath.contains(key) ? Value(underneath.value(key)) : Value();
    // A value derived here is the earlier change against any other.
    const bool oursLater = !it->derived && (it->madeAt > theirsAt || keptLaterThan(theirsVersion, *it));
    // Kept without its base: made on what the version being written then
    // holds, and the earlier change against a version made after it, which
    // changed the key only where it differs from the last version known
    // here (a sync tool putting back that version changes nothing).
    if (it->baseUnknown)
      it->base = !madeAfter(theirsVersion, *it) ? theirsRead : it->hasKnownBase ? it->knownBase : it->value;
    // Removed while the file was awaited, where the store showed nothing:
    // made on what the file holds, as any change made then.
    if (it->baseShownOnly && !it->value && !it->base && oursLater) it->base = theirsRead;
    MergeShape shape = mergeShapeOf(key);
    // Made on values the store did not know: the edit it is, over the first
    // version that turns up, whenever it began and whether or not we wrote
    // what we went on from meanwhile. A removal removes what it holds; a
    // record carries only the fields it changed from what was shown.
    const bool edit = it->onUnknown;
    if (edit) {
      it->base = it->value ? it->shown : theirsRead;
      if (shape.kind == MergeShape::Whole) shape = MergeShape::fields({});
    }
    const Value result = mergeValue(shape, it->base, it->value, theirsRead, oursLater || edit);
    if (sameValue(result, theirsRead)) {
      if (!it->written && !edit && !sameValue(it->value, theirsRead) && beaten) *beaten << key;
      it = changes.erase(it);
      continue;
    }
    if (result)
      merged.insert(key, *result);
    else
      merged.remove(key);
    // Still ours, against the version just read.
    it->value = result;
    it->base = theirsRead;
    it->baseShownOnly = false;
    it->baseUnknown = false;
    it->onUnknown = false;
    it->hasKnownBase = false;
    it->laterThan = {};
    it->written = false;
    ++it;
  }
  return merged;
}

QVariantMap withoutUnwritten(const QVariantMap& values, const OwnChanges& changes) {
  QVariantMap held = values;
  for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
    if (it->written) continue;
    if (it->base)
      held.insert(it.key(), *it->base);
    else
      held.remove(it.key());
  }
  return held;
}

void applyUnwritten(QVariantMap& values, const OwnChanges& changes) {
  for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
    if (it->written) continue;
    if (it->value)
      values.insert(it.key(), *it->value);
    else
      values.remove(it.key());
  }
}

OwnChanges unwrittenOf(const OwnChanges& changes) {
  OwnChanges unwritten;
  for (auto it = changes.cbegin(); it != changes.cend(); ++it)
    if (!it->written) unwritten.insert(it.key(), *it);
  return unwritten;
}

bool anyUnwritten(const OwnChanges& changes) {
  return std::any_of(changes.cbegin(), changes.cend(), [](const OwnChange& c) { return !c.written; });
}

OwnChanges madeBeforeItsFileWasHeld(const OwnChanges& changes) {
  OwnChanges made;
  for (auto it = changes.cbegin(); it != changes.cend(); ++it)
    if (!it->written && (it->baseShownOnly || it->baseUnknown)) made.insert(it.key(), *it);
  return made;
}

QVariantMap mergeBackSetAside(const QVariantMap& finished, qint64 arrivedAt, const QVariantMap& base,
                              const QVariantMap& held, const OwnChanges& own, const OwnChanges& madeOnIt, qint64 now,
                              const QVariantMap& underneath, OwnChanges* back, QStringList* beaten) {
  OwnChanges since = changesBetween(base, held, now, underneath);
  // Made on the finished version before the store held any: against what
  // it holds, as they stand now (a removal where `base` held nothing, a
  // value `base` held too are changes all the same).
  for (auto it = madeOnIt.cbegin(); it != madeOnIt.cend(); ++it) {
    OwnChange change = *it;
    change.value = held.contains(it.key()) ? std::optional(held.value(it.key())) : std::nullopt;
    change.written = false;
    since.insert(it.key(), change);
  }
  // Made on values the store did not know (a removal where it showed
  // nothing included): the edit it is, whatever `base` holds.
  for (auto it = own.cbegin(); it != own.cend(); ++it) {
    if (!it->onUnknown || since.contains(it.key())) continue;
    OwnChange change = *it;
    change.value = held.contains(it.key()) ? std::optional(held.value(it.key())) : std::nullopt;
    change.written = false;
    since.insert(it.key(), change);
  }
  for (auto it = since.begin(); it != since.end(); ++it) {
    if (!own.contains(it.key())) continue;
    const OwnChange& change = own.value(it.key());
    if (change.madeAt) it->madeAt = change.madeAt;
    // Derived here meanwhile: the finished file's value wins.
    it->derived = change.derived;
    // Made on values the store did not know: the edit it is.
    it->onUnknown = change.onUnknown;
    it->shown = change.shown;
  }
  const QVariantMap merged = mergeOwnChanges(finished, since, arrivedAt, underneath, beaten);
  *back = changesBetween(held, merged, now, underneath);
  return merged;
}

}  // namespace vp
