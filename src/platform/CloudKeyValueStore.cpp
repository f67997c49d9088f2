#include "platform/CloudKeyValueStore.h"

#include "platform/AtomicWrite.h"
#include "platform/DomainError.h"
#include "platform/FileLock.h"
#include "platform/Folders.h"
#include "platform/KeptChanges.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/PreExitHooks.h"
#include "platform/Print.h"
#include "platform/PropertyList.h"
#include "platform/PropertyListStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>

namespace vp {
namespace {
const char* kFileName = "CloudKeyValues.plist";

QVariant normalised(const QVariant& value, QString* error) {
  return readPropertyList(writePropertyList(value, PlistFormat::Binary, error));
}
}  // namespace

CloudKeyValueStore& CloudKeyValueStore::defaultStore() {
  static CloudKeyValueStore* store = [] {
    QString folder = qEnvironmentVariable("VOIDPANE_CLOUD_DIR");
    if (folder.isEmpty()) {
      // Our own folder is made; a configured one may be a share that is
      // not mounted yet, and is waited for.
      folder = Folders::applicationSupport() + QStringLiteral("/cloud");
      QDir().mkpath(folder);
    }
    auto* created = new CloudKeyValueStore(folder);
    writeOrKeepAtQuit(created);
    return created;
  }();
  return *store;
}

CloudKeyValueStore::CloudKeyValueStore(const QString& folder, QObject* parent)
    : QObject(parent),
      folder_(folder),
      keptFile_(QStringLiteral("CloudKeyValueStore"), filePath(), QStringLiteral("UnwrittenCloudChanges"), folder),
      fileWatch_(filePath(), this, [this] { noticeChange(); }, [this] { pickUpExternalChanges(); }) {
  // What the changes kept at the last quit were made on, before this start
  // reads anything.
  knownAtStart_ = keptFile_.lastKnownVersion();
  nothingKnown_ = !knownAtStart_;
  // Files earlier runs moved aside began before anything this start sees.
  keptFile_.readSetAsides();
  const SettledRead read = settledRead(filePath(), settleTimes());
  // A file still being written is taken once it has settled.
  if (read.outcome == SettledRead::Read) {
    values_ = read.value;
    lastVersion_ = read.version;
    remember(read.bytes);
  } else if (read.outcome == SettledRead::BeingWritten) {
    awaitedAtStart_ = true;
    noticeChange();
    watchFileUntilSettled();
  } else if (read.outcome != SettledRead::Missing) {
    if (goOnFromKnown().isEmpty())
      print(QStringLiteral("CloudKeyValueStore: %1; starting from an empty store").arg(problem(read)));
  } else if (QFileInfo(filePath()).isSymLink() || keptFile_.setAsideWithNothingInItsPlace()) {
    // Not an empty store: a link that leads nowhere (its target not there
    // yet), or the file this store moved aside with nothing written in its
    // place since (a full disk). The store goes on from the last version
    // known here, written in its place, and merges the file moved aside
    // once it is finished.
    goOnFromKnown();
    mustWrite_ = !values_.isEmpty();
  }
  retry_.setSingleShot(true);
  retry_.setInterval(kRetryMs);
  connect(&retry_, &QTimer::timeout, this, &CloudKeyValueStore::writePending);
  keepKnown_.setSingleShot(true);
  keepKnown_.setInterval(kKeepKnownMs);
  connect(&keepKnown_, &QTimer::timeout, this, [this] {
    std::lock_guard lock(mutex_);
    keptFile_.keepRememberedVersion();
  });
  takeKeptChanges();
  if (mustWrite_) writePending();
  watchNotedSetAside();
}

CloudKeyValueStore::~CloudKeyValueStore() {
  std::lock_guard lock(mutex_);
  keptFile_.keepRememberedVersion();
}

// The version of the file just read whole or written is the last one known
// here: kept beside the kept changes within a second of the first one not
// kept yet, however often the store saves.
void CloudKeyValueStore::remember(const QByteArray& fileBytes) {
  if (keptFile_.rememberVersion(fileBytes)) startUnlessRunning(keepKnown_);
}

QString CloudKeyValueStore::filePath() const { return folder_ + '/' + QLatin1String(kFileName); }

// A torn file is the values still arriving, not a damaged one, for as long
// as a file may be written when the store knows no version of it: moved
// aside sooner, it would leave the store going on from nothing.
SettleTimes CloudKeyValueStore::settleTimes() const {
  std::lock_guard lock(mutex_);
  const SettleTimes times = SettleTimes::standard();
  return nothingKnown_ && !lastVersion_.exists ? times.withNothingKnown() : times;
}

// The file changed, or something beside it: noted as the moment this
// process first saw a version other than ours (nextStoreEvent()).
void CloudKeyValueStore::noticeChange(bool forChange) {
  std::lock_guard lock(mutex_);
  noticeVersion(filePath(), lastVersion_, changeSeen_, changeSeenFile_, forChange);
}

// When this process first saw the version of the file now there begin to
// arrive: a version not seen before is seen now, after every change made
// here so far (each change looks at the file first).
qint64 CloudKeyValueStore::arrivedAt() {
  std::lock_guard lock(mutex_);
  noticeChange();
  if (changeSeen_ == 0) changeSeen_ = nextStoreEvent();
  return changeSeen_;
}

// A version of the file another writer made becomes what this process
// sees, merged three ways with our changes. Answers the keys whose value
// changed for us.
QStringList CloudKeyValueStore::takeVersion(const SettledRead& read) {
  std::lock_guard lock(mutex_);
  // Gone while it was awaited, before any version of it was held: the store
  // goes on from the last version of it known here, as from one it cannot
  // read.
  if (read.outcome == SettledRead::Missing && awaitedAtStart_ && !lastVersion_.exists) return goOnFromKnown(false);
  if (read.version == lastVersion_) return {};
  QStringList beaten;
  const QVariantMap merged = mergeOwnChanges(read.value, own_, arrivedAt(), {}, &beaten, read.version);
  for (const QString& key : beaten)
    print(QStringLiteral("CloudKeyValueStore: \"%1\" was changed elsewhere after it was changed here; taking that value")
              .arg(key));
  QStringList changed;
  for (auto it = merged.cbegin(); it != merged.cend(); ++it)
    if (!values_.contains(it.key()) || !sameValue(values_.value(it.key()), it.value())) changed << it.key();
  for (auto it = values_.cbegin(); it != values_.cend(); ++it)
    if (!merged.contains(it.key())) changed << it.key();
  values_ = merged;
  lastVersion_ = read.version;
  changeSeen_ = 0;
  awaitedAtStart_ = false;
  if (read.outcome == SettledRead::Read) {
    remember(read.bytes);
    fromNothing_ = false;
  }
  return changed;
}

void CloudKeyValueStore::announce(const QStringList& keys) {
  if (keys.isEmpty()) return;
  emit didChangeExternally(ServerChange, keys);
  NotificationCenter::defaultCenter().post(didChangeExternallyNotification, this,
                                           {{reasonKey, int(ServerChange)}, {changedKeysKey, keys}});
}

// What is wrong with the file, as a line says it.
QString CloudKeyValueStore::problem(const SettledRead& read) const {
  if (read.outcome == SettledRead::BeingWritten)
    return QStringLiteral("%1 is still being written (%2)").arg(filePath(), read.error);
  if (read.outcome == SettledRead::Failed || read.errorNumber != 0) return read.error;
  return QStringLiteral("%1 is unreadable (%2)").arg(filePath(), read.error);
}

QVariant CloudKeyValueStore::object(const QString& key) const {
  std::lock_guard lock(mutex_);
  return values_.value(key);
}

std::optional<QString> CloudKeyValueStore::string(const QString& key) const {
  const QVariant v = object(key);
  return isText(v) ? std::optional<QString>(v.toString()) : std::nullopt;
}
std::optional<QByteArray> CloudKeyValueStore::data(const QString& key) const {
  const QVariant v = object(key);
  return v.typeId() == QMetaType::QByteArray ? std::optional<QByteArray>(v.toByteArray()) : std::nullopt;
}
std::optional<QVariantList> CloudKeyValueStore::array(const QString& key) const {
  const QVariant v = object(key);
  return isArray(v) ? std::optional<QVariantList>(v.toList()) : std::nullopt;
}
std::optional<QVariantMap> CloudKeyValueStore::dictionary(const QString& key) const {
  const QVariant v = object(key);
  return isDictionary(v) ? std::optional<QVariantMap>(v.toMap()) : std::nullopt;
}
bool CloudKeyValueStore::boolValue(const QString& key) const {
  const QVariant v = object(key);
  return (v.typeId() == QMetaType::Bool || isNumber(v)) && v.toDouble() != 0.0;
}
qint64 CloudKeyValueStore::integer(const QString& key) const {
  const QVariant v = object(key);
  return isNumber(v) ? static_cast<qint64>(v.toDouble()) : 0;
}
double CloudKeyValueStore::doubleValue(const QString& key) const {
  const QVariant v = object(key);
  return isNumber(v) ? v.toDouble() : 0.0;
}

bool CloudKeyValueStore::set(const QString& key, const QVariant& value) {
  if (!value.isValid()) return remove(key);
  QString error;
  const QVariant stored = normalised(value, &error);
  bool fits = stored.isValid();
  if (fits) {
    std::lock_guard lock(mutex_);
    QVariantMap next = values_;
    fits = !setWithinLimits(next, key, stored, PlistFormat::Binary, &error).isEmpty();
  }
  if (!fits) {
    print(QStringLiteral("CloudKeyValueStore: not storing \"%1\": %2").arg(key, error));
    return false;
  }
  return write(key, stored);
}

bool CloudKeyValueStore::remove(const QString& key) { return write(key, std::nullopt); }

bool CloudKeyValueStore::write(const QString& key, const std::optional<QVariant>& value) {
  std::lock_guard lock(mutex_);
  // A version of the file already there is one this change is made after.
  noticeChange(true);
  const std::optional<QVariant> before = values_.contains(key) ? std::optional(values_.value(key)) : std::nullopt;
  recordChange(own_, key, before, value, !awaitedAtStart_, false, fromNothing_);
  if (value)
    values_.insert(key, *value);
  else
    values_.remove(key);
  // False too when the merge with what others wrote refused the value.
  return writePending() && sameValue(values_.contains(key) ? std::optional(values_.value(key)) : std::nullopt, value);
}

bool CloudKeyValueStore::writePending() { return writePendingUnder(nullptr); }

bool CloudKeyValueStore::writePendingUnder(std::unique_ptr<FileLock> fileLock, int looks) {
  std::lock_guard lock(mutex_);
  if (!hasUnwrittenChanges() && !mustWrite_) return true;
  // The wait under way writes them once the lock is ours.
  if (!fileLock && lockWait_) return false;
  // A folder that is not there is not made in its place: a share mounted
  // there later would hide what we wrote.
  if (!fileLock && !QFileInfo(folder_).isDir()) return waitForFolder();
  QStringList theirs;
  QByteArray bytes;
  try {
    // Read, merge and write while no other process can: a key another
    // writer adds between our read and our rename would be lost otherwise.
    if (!fileLock) fileLock = FileLock::tryLock(lockPathOf(filePath()));
    if (!fileLock) return waitForLock();
    // Saves killed half-way left their temporary files in the sync folder.
    removeLeftoverTemporaries(filePath());

    // The file as it is now, merged three ways with our changes; what the
    // other side changed is announced. A file still being written is merged
    // only once it has settled, and an unreadable one is the file itself
    // moved aside, never a torn read of it.
    // Read only when another writer has been at it since we last read or
    // wrote it.
    const bool unchanged = FileVersion::of(filePath()) == lastVersion_ && lastVersion_.exists;
    SettledRead current;
    if (unchanged)
      current.outcome = SettledRead::Read;
    else
      current = settledRead(filePath(), settleTimes());
    switch (current.outcome) {
      case SettledRead::Read:
      case SettledRead::Missing:
        if (!unchanged) theirs = takeVersion(current);
        break;
      case SettledRead::BeingWritten:
        return waitForFile(current);
      case SettledRead::Failed:
        print(QStringLiteral("CloudKeyValueStore: %1; not replacing it").arg(problem(current)));
        return false;
      case SettledRead::Unreadable:
        print(QStringLiteral("CloudKeyValueStore: %1; keeping the last good values").arg(problem(current)));
      {
        QString aside;
        if (!moveUnreadableAside(&aside)) return false;
        // What takes its place is what the store goes on from: a store that
        // never held the file goes on from the last version of it known here.
        theirs += goOnFromKnown();
        if (!aside.isEmpty()) watchSetAside(aside, current);
        rewriteAllOfOurs();
        // No file there is our own doing until we write one, never another
        // writer's removal of every key, should the write below fail.
        lastVersion_ = FileVersion::of(filePath());
        break;
      }
    }
    QString error;
    bytes = serialiseWithinLimits(&error);
    if (bytes.isEmpty()) {
      print(QStringLiteral("CloudKeyValueStore: cannot write %1: %2").arg(filePath(), error));
      return false;
    }
    // The file holds favourites and the sealed note: its owner's alone.
    const FileVersion looked = lastVersion_;  // what the look found, or none
    if (!writeFileAtomicallyUnlessChanged(filePath(), bytes, AtomicWriteMode::Replace, AtomicWriteAccess::OwnerOnly,
                                          [&] { return FileVersion::of(filePath()) == looked; })) {
      // Another program renamed its version in after the look above, without
      // our lock (a sync tool): it is looked at in its turn, never replaced
      // unseen.
      announceLater(std::exchange(theirs, {}));
      noticeChange();
      if (looks == kLooksPerWrite)
        throw DomainError(DomainError::posixDomain, EAGAIN, QStringLiteral("it keeps being replaced"));
      return writePendingUnder(std::move(fileLock), looks + 1);
    }
    lastVersion_ = noteWritten(*fileLock, filePath());
    remember(bytes);
  } catch (const DomainError& e) {
    announceLater(theirs);
    return cannotWrite(e);
  }
  writeFailing_ = false;
  fileBusy_ = false;
  folderMissing_ = false;
  mustWrite_ = false;
  // The version written is their base now: a later one that changes them
  // is a change made there.
  markWritten(own_);
  changeSeen_ = 0;
  awaitedAtStart_ = false;
  keptFile_.written();
  fileWatch_.watch();
  announceLater(theirs);
  return true;
}

// The file could not be read since the start: the store goes on from the
// last version of it that it read or wrote itself, with the changes made
// here since made on it, never from nothing; a version finished later is
// merged with them as another writer's. Answers the keys that changed.
QStringList CloudKeyValueStore::goOnFromKnown(bool mayTurnUp) {
  std::lock_guard lock(mutex_);
  // Only while no version of the file was held since the start.
  if (lastVersion_.exists || !(awaitedAtStart_ || values_.isEmpty())) return {};
  const std::optional<QVariantMap> known = keptFile_.lastKnownVersion();
  // From nothing, what is changed now is an edit of values the store does
  // not know, applied as such to the version that turns up.
  fromNothing_ = !known && mayTurnUp;
  if (!known) return {};
  print(QStringLiteral("CloudKeyValueStore: going on from the last version of %1 known here").arg(filePath()));
  const QVariantMap before = values_;
  // The changes made here stay ours, made on the version being written: one
  // that the known version holds already may still be one against that.
  values_ = *known;
  applyUnwritten(values_, own_);
  awaitedAtStart_ = false;
  QStringList changed;
  for (auto it = values_.cbegin(); it != values_.cend(); ++it)
    if (!before.contains(it.key()) || !sameValue(before.value(it.key()), it.value())) changed << it.key();
  for (auto it = before.cbegin(); it != before.cend(); ++it)
    if (!values_.contains(it.key())) changed << it.key();
  return changed;
}

void CloudKeyValueStore::announceLater(const QStringList& keys) {
  if (keys.isEmpty()) return;
  MainQueue::async([this, keys] { announce(keys); }, this);
}

// What we wrote is no longer in the file (another writer's pieces landed in
// it, or it was moved aside): all that is ours is written again.
void CloudKeyValueStore::rewriteAllOfOurs() {
  std::lock_guard lock(mutex_);
  for (OwnChange& change : own_) change.written = false;
}

// The file keeps what it held; our changes stay in memory and are written
// by the next change, synchronize() or the retry. Said once.
bool CloudKeyValueStore::cannotWrite(const DomainError& e) {
  std::lock_guard lock(mutex_);
  if (!writeFailing_)
    print(QStringLiteral("CloudKeyValueStore: cannot write %1: %2; keeping the changes to write later")
              .arg(filePath(), QString::fromLocal8Bit(std::strerror(e.code()))));
  writeFailing_ = true;
  QMetaObject::invokeMethod(&retry_, qOverload<>(&QTimer::start));
  return false;
}

// The file is being written (a sync tool rewriting it in place): our
// changes wait in memory, said once until they are written, and are merged
// into it once it has settled.
bool CloudKeyValueStore::waitForFile(const SettledRead& read) {
  std::lock_guard lock(mutex_);
  if (!fileBusy_)
    print(QStringLiteral("CloudKeyValueStore: %1; the changes are written once it reads whole").arg(problem(read)));
  fileBusy_ = true;
  watchFileUntilSettled();
  return false;
}

// The folder is not there (a share not mounted yet): our changes wait in
// memory and are tried again every few seconds; at quit they are kept for
// the next start. Said once until they are written.
bool CloudKeyValueStore::waitForFolder() {
  std::lock_guard lock(mutex_);
  if (!folderMissing_)
    print(QStringLiteral("CloudKeyValueStore: the folder %1 is not there; the changes are written once it is")
              .arg(folder_));
  folderMissing_ = true;
  QMetaObject::invokeMethod(&retry_, qOverload<>(&QTimer::start));
  return false;
}

// A thread of its own watches the file until it has settled; the GUI thread
// never waits for it.
void CloudKeyValueStore::watchFileUntilSettled() {
  std::lock_guard lock(mutex_);
  if (!fileWait_)
    fileWait_ = SettledReadWait::start(
        filePath(), this, [this](const SettledRead& read) { fileSettled(read); }, settleTimes());
}

void CloudKeyValueStore::fileSettled(const SettledRead& read) {
  {
    std::lock_guard lock(mutex_);
    fileWait_.reset();
  }
  switch (read.outcome) {
    case SettledRead::Read:
    case SettledRead::Missing:
      announce(takeVersion(read));
      break;
    case SettledRead::Unreadable:
      // It stayed unreadable: the next write moves it aside, and holds what
      // we wrote since it was last whole.
      rewriteAllOfOurs();
      if (!hasUnwrittenChanges())
        print(QStringLiteral("CloudKeyValueStore: %1; keeping the last good values").arg(problem(read)));
      announce(goOnFromKnown());
      break;
    case SettledRead::Failed:
      print(QStringLiteral("CloudKeyValueStore: %1; keeping the last good values").arg(problem(read)));
      announce(goOnFromKnown());
      break;
    case SettledRead::BeingWritten:
      break;
  }
  if (hasUnwrittenChanges()) writePending();
  watchNotedSetAside();
}

// Another process holds the lock: our changes wait in memory while a thread
// of its own waits for the lock and hands it to the store's thread, which
// writes them then. Said once per wait.
bool CloudKeyValueStore::waitForLock() {
  std::lock_guard lock(mutex_);
  const QString lockPath = filePath() + QStringLiteral(".lock");
  print(QStringLiteral("CloudKeyValueStore: waiting for another process to let go of %1; the changes are written then")
            .arg(lockPath));
  lockWait_ = FileLock::waitInBackground(
      lockPath, this, [this](std::unique_ptr<FileLock> fileLock, std::optional<DomainError> error) {
        {
          std::lock_guard lock(mutex_);
          lockWait_.reset();
        }
        if (error)
          cannotWrite(*error);
        else
          writePendingUnder(std::move(fileLock));
      });
  return false;
}

// The bytes of the file as this process sees it. A change of ours that
// would take the file past what a reader takes is refused and said, and this
// process sees the file's value again; the other changes are written.
QByteArray CloudKeyValueStore::serialiseWithinLimits(QString* error) {
  std::lock_guard lock(mutex_);
  QByteArray bytes = writePropertyList(values_, PlistFormat::Binary, error);
  if (!bytes.isEmpty()) return bytes;
  // What others wrote meanwhile leaves no room for everything: one value at
  // a time, each taken only while the file stays within the limits.
  QVariantMap all = values_;
  for (auto it = own_.cbegin(); it != own_.cend(); ++it) {
    if (it->written) continue;
    if (it->base)
      all.insert(it.key(), *it->base);
    else
      all.remove(it.key());
  }
  for (auto it = own_.begin(); it != own_.end();) {
    QString why;
    QByteArray withIt;
    if (it->written || !it->value) {
      if (!it->written) all.remove(it.key());
      ++it;
      continue;
    }
    if ((withIt = setWithinLimits(all, it.key(), *it->value, PlistFormat::Binary, &why)).isEmpty()) {
      print(QStringLiteral("CloudKeyValueStore: not storing \"%1\": %2").arg(it.key(), why));
      it = own_.erase(it);
      continue;
    }
    bytes = std::move(withIt);
    ++it;
  }
  values_ = all;
  return bytes.isEmpty() ? writePropertyList(values_, PlistFormat::Binary, error) : bytes;
}

// Before an unreadable file is replaced, the file itself is moved aside as
// "CloudKeyValues.unreadable-N.plist" (the first free N), readable by its
// owner only, as the store's file is. When it cannot be moved the file is
// left alone and the write is not done.
bool CloudKeyValueStore::moveUnreadableAside(QString* movedTo) {
  const QByteArray from = QFile::encodeName(filePath());
  const QString stem = QFileInfo(filePath()).completeBaseName();
  for (int n = 1; n < 10000; ++n) {
    const QString aside = folder_ + QStringLiteral("/%1.unreadable-%2.plist").arg(stem).arg(n);
    const QByteArray to = QFile::encodeName(aside);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) != 0) {
      if (errno == EEXIST) continue;
      if (errno == ENOENT) return true;  // gone meanwhile: nothing to keep
      print(QStringLiteral("CloudKeyValueStore: cannot move unreadable %1 aside (%2); not replacing it")
                .arg(filePath(), QString::fromLocal8Bit(std::strerror(errno))));
      return false;
    }
    // Renamed, never opened: only a regular file of ours is made private.
    struct stat st {};
    if (::lstat(to.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
      ::chmod(to.constData(), st.st_mode & 0600);
    print(QStringLiteral("CloudKeyValueStore: moved unreadable %1 aside as %2").arg(filePath(), aside));
    *movedTo = aside;
    return true;
  }
  print(QStringLiteral("CloudKeyValueStore: too many unreadable copies beside %1; not replacing it").arg(filePath()));
  return false;
}

// A file left torn for long may only have a slow writer (a sync tool that
// paused): moved aside, it is watched, and once its writer has finished it
// and it reads whole, it is merged back. It is noted beside the kept
// changes until then, so that a start after this run merges it too.
void CloudKeyValueStore::watchSetAside(const QString& aside, const SettledRead& read) {
  std::lock_guard lock(mutex_);
  if (!read.version.exists) return;
  KeptChanges::SetAside note{aside, read.version, withoutUnwritten(values_, own_), madeBeforeItsFileWasHeld(own_)};
  note.arrivedAt = arrivedAt();
  keptFile_.noteSetAside(note);
  watchAside(note);
}

void CloudKeyValueStore::watchAside(const KeptChanges::SetAside& note) {
  const QString path = note.path;
  asides_[path] = {note, std::make_unique<SetAsideWatch>(path, note.version, this, [this, path](const SettledRead& whole) {
                     takeSetAside(path, whole);
                   })};
}

// Files earlier runs moved aside, which their writers may have finished
// only after those runs ended: each watched, and merged back once it reads
// whole, as that run would have.
void CloudKeyValueStore::watchNotedSetAside() {
  std::lock_guard lock(mutex_);
  if (fileWait_) return;
  for (const KeptChanges::SetAside& noted : keptFile_.setAsidesNoted())
    if (!asides_.count(noted.path)) watchAside(noted);
}

// A file moved aside, whole now, is a version another writer made before it
// was moved: merged three ways with what this process changed since it last
// held the file, the later change winning, and written back.
void CloudKeyValueStore::takeSetAside(const QString& path, const SettledRead& read) {
  QStringList changed;
  {
    std::lock_guard lock(mutex_);
    const auto it = asides_.find(path);
    if (it == asides_.end()) return;
    const std::unique_ptr<SetAsideWatch> done = std::move(it->second.watch);
    const KeptChanges::SetAside aside = it->second.note;
    asides_.erase(it);
    print(QStringLiteral("CloudKeyValueStore: %1 was finished after it was moved aside; merging it back").arg(path));
    QStringList beaten;
    OwnChanges back;
    const QVariantMap merged = mergeBackSetAside(read.value, aside.arrivedAt, aside.base, values_, own_,
                                                 aside.madeOnIt, nextStoreEvent(), {}, &back, &beaten);
    for (const QString& key : beaten) own_.remove(key);
    // Brought back: changes of ours to the file as it is now.
    for (auto b = back.cbegin(); b != back.cend(); ++b) {
      own_.insert(b.key(), *b);
      changed << b.key();
    }
    values_ = merged;
    // The version turned up: what was made on values the store did not know
    // has been applied to it.
    for (OwnChange& change : own_) change.onUnknown = false;
    fromNothing_ = false;
    keptFile_.forgetSetAside(path);
  }
  announce(changed);
  writePending();
}

void CloudKeyValueStore::pickUpExternalChanges() {
  fileWatch_.watch();
  {
    std::lock_guard lock(mutex_);
    if (FileVersion::of(filePath()) == lastVersion_) return;  // our own write, or nothing new
  }
  noticeChange();
  const std::optional<SettledRead> look = settledReadBetweenSaves(filePath(), settleTimes());
  if (!look) {
    // Another store is writing it: a moment.
    fileWatch_.lookAgainSoon();
    return;
  }
  const SettledRead& read = *look;
  // Still being written: taken once it has settled.
  if (read.outcome == SettledRead::BeingWritten) {
    watchFileUntilSettled();
    return;
  }
  if (read.outcome == SettledRead::Failed) {
    print(QStringLiteral("CloudKeyValueStore: %1; keeping the last good values").arg(problem(read)));
    return;
  }
  if (read.outcome == SettledRead::Unreadable) {
    // Moved aside by the write of what we have, all that is ours again.
    print(QStringLiteral("CloudKeyValueStore: %1; keeping the last good values").arg(problem(read)));
    rewriteAllOfOurs();
    writePending();
    return;
  }
  announce(takeVersion(read));
  if (hasUnwrittenChanges()) writePending();
}

QStringList CloudKeyValueStore::allKeys() const {
  std::lock_guard lock(mutex_);
  return values_.keys();
}

QVariantMap CloudKeyValueStore::dictionaryRepresentation() const {
  std::lock_guard lock(mutex_);
  return values_;
}

bool CloudKeyValueStore::hasUnwrittenChanges() const {
  std::lock_guard lock(mutex_);
  return anyUnwritten(own_);
}

bool CloudKeyValueStore::holdsItsFile() const {
  std::lock_guard lock(mutex_);
  return !fileWait_;
}

OwnChanges CloudKeyValueStore::unwritten() const {
  std::lock_guard lock(mutex_);
  return unwrittenOf(own_);
}

bool CloudKeyValueStore::synchronize() {
  writePending();
  // A folder that is not there is waited for, never made.
  if (!QFileInfo(folder_).isDir()) return false;
  pickUpExternalChanges();
  return true;
}

bool CloudKeyValueStore::writeBeforeQuit(std::chrono::milliseconds bound) {
  const QString lockPath = lockPathOf(filePath());
  {
    std::lock_guard lock(mutex_);
    keptFile_.keepRememberedVersion();
  }
  // Nothing keeps a version after the quit (the application's store is
  // never destroyed): what the quit writes or reads is the last version
  // known here once it is done, whether it wrote the changes or kept them.
  const auto keepKnown = qScopeGuard([this] {
    std::lock_guard lock(mutex_);
    keptFile_.keepRememberedVersion();
  });
  {
    // Kept first: a kill during the wait below loses nothing. What the wait
    // writes leaves the kept file again.
    std::lock_guard lock(mutex_);
    const OwnChanges waiting = toKeep();
    if (waiting.isEmpty()) return true;
    keptFile_.keep(waiting, false);
  }
  const auto attempt = [&] {
    std::lock_guard lock(mutex_);
    if (!hasUnwrittenChanges()) return true;
    // A lock the background wait has taken writes them as it is handed over.
    if (lockWait_) return false;
    std::unique_ptr<FileLock> fileLock;
    try {
      fileLock = FileLock::tryLock(lockPath);
    } catch (const DomainError&) {
    }
    return fileLock && writePendingUnder(std::move(fileLock));
  };
  const auto sayWaiting = [&] {
    std::lock_guard lock(mutex_);
    print(lockWait_ ? QStringLiteral("CloudKeyValueStore: waiting up to %1 s for another process to let go of %2 "
                                     "before quitting")
                          .arg(bound.count() / 1000.0)
                          .arg(lockPath)
                    : QStringLiteral("CloudKeyValueStore: trying for up to %1 s to write the waiting changes to %2 "
                                     "before quitting")
                          .arg(bound.count() / 1000.0)
                          .arg(filePath()));
  };
  if (retryBeforeQuit(this, bound, attempt, sayWaiting)) return true;
  std::lock_guard lock(mutex_);
  // Kept again as they stand now: a file read during the wait is their base.
  keptFile_.keep(toKeep());
  return false;
}

bool CloudKeyValueStore::keepBeforeExit() {
  std::lock_guard lock(mutex_);
  keptFile_.keepRememberedVersion();
  return !hasUnwrittenChanges() || keepForNextStart();
}

// The changes that could not be written, kept for the next start in a file
// of their own; named in one line either way. Other processes on this
// folder keep theirs in the same file: ours are added to what it holds,
// read and written under its lock.
bool CloudKeyValueStore::keepForNextStart() {
  std::lock_guard lock(mutex_);
  keptFile_.keep(toKeep());
  return false;
}

// What waits, as it is kept for a later start: a change made on a version of
// the file that the store has not taken yet stays the later one against
// that version then, at a quit or an interrupt alike.
OwnChanges CloudKeyValueStore::toKeep() {
  std::lock_guard lock(mutex_);
  noticeChange();
  OwnChanges changes = unwritten();
  keepLaterThanFile(changes, filePath(), lastVersion_, changeSeen_, changeSeenFile_);
  return changes;
}

// Changes kept at the last quit, by this process or another, become this
// store's own changes again, each against the value it was made against:
// written where the file still holds that value, never over a change made
// elsewhere since. A file still being written is merged with them once it
// has settled. The kept file stays until they are in the store's file.
void CloudKeyValueStore::takeKeptChanges() {
  // Never waiting for another process that holds the kept file's lock:
  // then they are taken once it lets go.
  OwnChanges kept;
  {
    std::lock_guard lock(mutex_);
    kept = keptFile_.takeWithoutWaiting(this, [this](const OwnChanges& late) {
      QStringList changed;
      {
        std::lock_guard lock(mutex_);
        const QVariantMap before = values_;
        adoptKept(late);
        for (auto it = late.cbegin(); it != late.cend(); ++it)
          if (before.contains(it.key()) != values_.contains(it.key()) ||
              !sameValue(before.value(it.key()), values_.value(it.key())))
            changed << it.key();
      }
      announce(changed);
    });
  }
  if (!kept.isEmpty()) adoptKept(kept);
}

// A change kept without its base is made on what the file holds when it is
// read. A key changed here since the start keeps that change.
void CloudKeyValueStore::adoptKept(OwnChanges kept) {
  {
    std::lock_guard lock(mutex_);
    for (auto it = kept.begin(); it != kept.end();)
      it = own_.contains(it.key()) ? kept.erase(it) : std::next(it);
    if (kept.isEmpty()) {
      keptFile_.written();
      return;
    }
    giveKnownBase(kept, knownAtStart_);
    if (!fileWait_) {
      QStringList beaten;
      values_ = mergeOwnChanges(values_, kept, nextStoreEvent(), {}, &beaten, lastVersion_);
      for (const QString& key : beaten)
        print(QStringLiteral("CloudKeyValueStore: \"%1\" was changed elsewhere after it was kept here; taking that value")
                  .arg(key));
    } else {
      applyUnwritten(values_, kept);
    }
    for (auto it = kept.cbegin(); it != kept.cend(); ++it) own_.insert(it.key(), *it);
  }
  if (hasUnwrittenChanges())
    writePending();
  else
    keptFile_.written();
}

}  // namespace vp
