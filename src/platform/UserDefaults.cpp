#include "platform/UserDefaults.h"

#include "platform/AtomicWrite.h"
#include "platform/DomainError.h"
#include "platform/FileLock.h"
#include "platform/Folders.h"
#include "platform/NotificationCenter.h"
#include "platform/Print.h"
#include "platform/PreExitHooks.h"
#include "platform/PropertyList.h"
#include "platform/SafeMove.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace vp {

namespace {

// Runs `fn` on the thread of `context`: at once where that is this thread.
void runOnItsThread(QObject* context, std::function<void()> fn) {
  if (QThread::currentThread() == context->thread())
    fn();
  else
    QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

// The keys whose value differs between two views of the store.
QStringList changedKeys(const QVariantMap& before, const QVariantMap& after) {
  QSet<QString> keys;
  for (const QVariantMap* m : {&before, &after})
    for (auto it = m->cbegin(); it != m->cend(); ++it) keys.insert(it.key());
  QStringList changed;
  for (const QString& key : keys)
    if (before.contains(key) != after.contains(key) || !sameValue(before.value(key), after.value(key))) changed << key;
  changed.sort();
  return changed;
}

// Runs each waiting call whose context still exists.
void runEachOnItsThread(std::vector<std::pair<QPointer<QObject>, std::function<void()>>> due) {
  for (auto& [context, fn] : due)
    if (context) runOnItsThread(context, std::move(fn));
}

}  // namespace

UserDefaults& UserDefaults::standard() {
  static UserDefaults* instance = [] {
    auto* created = new UserDefaults(Folders::config() + QStringLiteral("/Preferences.plist"));
    writeOrKeepAtQuit(created);
    return created;
  }();
  return *instance;
}

UserDefaults::UserDefaults(const QString& filePath, QObject* parent)
    : QObject(parent),
      path_(filePath),
      keptFile_(QStringLiteral("UserDefaults"), filePath, QStringLiteral("UnwrittenPreferences"), filePath) {
  retry_.setSingleShot(true);
  retry_.setInterval(kRetryMs);
  connect(&retry_, &QTimer::timeout, this, &UserDefaults::saveUnsaved);
  knownBound_.setSingleShot(true);
  connect(&knownBound_, &QTimer::timeout, this, &UserDefaults::knownBoundReached);
  keepKnown_.setSingleShot(true);
  keepKnown_.setInterval(kKeepKnownMs);
  connect(&keepKnown_, &QTimer::timeout, this, [this] {
    std::lock_guard lock(mutex_);
    keptFile_.keepRememberedVersion();
  });
  if (!path_.isEmpty())
    fileWatch_ = std::make_unique<StoreFileWatch>(
        path_, this, [this] { noticeChange(); }, [this] { pickUpExternalChanges(); });
  load();
}

UserDefaults::~UserDefaults() {
  std::lock_guard lock(mutex_);
  keptFile_.keepRememberedVersion();
}

// The version of the file just read whole or written is the last one known
// here: kept beside the kept changes within a second of the first one not
// kept yet, however often the store saves.
void UserDefaults::remember(const QByteArray& fileBytes) {
  if (keptFile_.rememberVersion(fileBytes)) startUnlessRunning(keepKnown_);
}

void UserDefaults::load() {
  std::lock_guard lock(mutex_);
  fileWait_.reset();
  own_.clear();
  saidWaiting_ = false;
  persistent_.clear();
  lastVersion_ = {};
  changeSeen_ = 0;
  awaitedAtStart_ = false;
  asides_.clear();
  knows_ = false;
  fromNothing_ = false;
  knownBound_.stop();
  if (path_.isEmpty()) {
    knows_ = true;
    return;
  }
  // What the changes kept at the last quit were made on, before this start
  // reads anything.
  knownAtStart_ = keptFile_.lastKnownVersion();
  nothingKnown_ = !knownAtStart_;
  // Files earlier runs set aside began before anything this start sees.
  keptFile_.readSetAsides();
  // What saves killed half-way left beside the file goes first.
  removeLeftoverTemporaries(path_);
  if (QFileInfo::exists(path_)) {
    // A file that a sync tool or another copy is rewriting in place is
    // taken once it has settled, without holding up the start; only what
    // stays unreadable is moved aside.
    const SettledRead read = settledRead(path_, settleTimes());
    if (read.outcome == SettledRead::BeingWritten) {
      awaitedAtStart_ = true;
      awaitFile();
      knownBound_.start(SettleTimes::standard().knownWithin);
    } else {
      take(read);
    }
  } else if (QFileInfo(path_).isSymLink() || keptFile_.setAsideWithNothingInItsPlace()) {
    // Not an empty store: a link that leads nowhere (its target not there
    // yet), or the file this store set aside with nothing written in its
    // place since (a full disk). The store goes on from the last version
    // known here, saved in its place, and merges the file set aside once
    // it is finished.
    if (goOnFromKnown(true)) unsaved_ = true;
  } else {
    // No file: nothing stored yet (a first start, or the user removed it).
    knows_ = true;
  }
  // What could not be kept of it is saved without it at once.
  if (unsaved_) save();
  takeKeptChanges();
  watchNotedSetAside();
}

// The file is being written: taken once it has settled. Meanwhile the store
// serves what it has, and the changes made here wait in memory.
void UserDefaults::awaitFile() {
  noticeChange();
  if (changeSeen_ == 0) changeSeen_ = nextStoreEvent();
  if (!fileWait_)
    fileWait_ = SettledReadWait::start(
        path_, this, [this](const SettledRead& settled) { settle(settled); }, settleTimes());
}

// A torn file is the user's values still arriving, not a damaged one, for
// as long as a file may be written when the store knows no version of it:
// set aside sooner, it would leave the store going on from nothing.
SettleTimes UserDefaults::settleTimes() const {
  std::lock_guard lock(mutex_);
  const SettleTimes times = SettleTimes::standard();
  return nothingKnown_ && !lastVersion_.exists ? times.withNothingKnown() : times;
}

// The file changed, or something beside it: noted as the moment this
// machine first saw a version other than the one it holds.
void UserDefaults::noticeChange(bool forChange) {
  std::lock_guard lock(mutex_);
  noticeVersion(path_, lastVersion_, changeSeen_, changeSeenFile_, forChange);
}

// A version another writer left, once it has settled: taken, merged with
// our changes, and announced. One still being written is waited for.
void UserDefaults::pickUpExternalChanges() {
  fileWatch_->watch();
  QStringList changed;
  {
    std::lock_guard lock(mutex_);
    if (fileWait_ || FileVersion::of(path_) == lastVersion_) return;  // our own save, or nothing new
    noticeChange();
    const std::optional<SettledRead> read = settledReadBetweenSaves(path_, settleTimes());
    if (!read) {
      // Another store is saving it: a moment.
      fileWatch_->lookAgainSoon();
      return;
    }
    switch (read->outcome) {
      case SettledRead::BeingWritten:
        awaitFile();
        return;
      case SettledRead::Read:
      case SettledRead::Unreadable:
        changed = takeVersion(*read);
        break;
      case SettledRead::Missing:
      case SettledRead::Failed:
        // What the store holds stays, and is saved with the next change.
        return;
    }
    if (hasUnwritten() || unsaved_) save();
  }
  announceNow(changed);
}

void UserDefaults::announceNow(const QStringList& keys) {
  for (const QString& key : keys) {
    announce(key);
    emit changedInFile(key);
  }
}

// When this process first saw the version of the file now there begin to
// arrive: a version not seen before is seen now, after every change made
// here so far (each change looks at the file first).
qint64 UserDefaults::arrivedAt() {
  noticeChange();
  if (changeSeen_ == 0) changeSeen_ = nextStoreEvent();
  return changeSeen_;
}

// The file as another writer left it becomes what the store holds, merged
// three ways with our changes. Answers the keys whose value changed here.
QStringList UserDefaults::takeVersion(const SettledRead& read) {
  if (read.outcome == SettledRead::Unreadable) {
    // What the store holds stays, and is saved in its place.
    moveUnreadableAside(read);
    return {};
  }
  // Gone, or not readable now: what the store holds stays, and is saved.
  if (read.outcome != SettledRead::Read) return {};
  const QVariantMap before = dictionaryRepresentation();
  persistent_.clear();
  take(read);
  awaitedAtStart_ = false;
  QStringList beaten;
  persistent_ = mergeOwnChanges(persistent_, own_, arrivedAt(), registered_, &beaten, read.version);
  for (const QString& key : beaten)
    print(QStringLiteral("UserDefaults: \"%1\" was changed in %2 after it was changed here; taking that value")
              .arg(key, path_));
  lastVersion_ = read.version;
  changeSeen_ = 0;
  return changedKeys(before, dictionaryRepresentation());
}

// A file no store can read, found where the store's own was: the file
// itself is moved aside, and what the store holds is saved in its place.
void UserDefaults::moveUnreadableAside(const SettledRead& read) {
  try {
    const QString aside = moveAside(path_);
    print(QStringLiteral("UserDefaults: %1 is not a readable preferences file (%2); moved aside to %3, saving the "
                         "preferences held here")
              .arg(path_, read.error, aside));
    unsaved_ = true;
    watchSetAside(aside, read);
  } catch (const DomainError& e) {
    print(QStringLiteral("UserDefaults: %1 is not a readable preferences file (%2) and could not be moved aside (%3)")
              .arg(path_, read.error, QString::fromLocal8Bit(std::strerror(e.code()))));
  }
}

// A file left torn for long may only have a slow writer (a sync tool that
// paused): set aside, it is watched, and once its writer has finished it
// and it reads whole, it is merged back. It is noted beside the kept
// changes until then, so that a start after this run merges it too.
void UserDefaults::watchSetAside(const QString& aside, const SettledRead& read) {
  const OwnChanges madeOnIt = madeBeforeItsFileWasHeld(own_);
  goOnFromKnown(true);
  if (!read.version.exists) return;
  KeptChanges::SetAside note{aside, read.version, withoutUnwritten(persistent_, own_), madeOnIt};
  note.arrivedAt = arrivedAt();
  keptFile_.noteSetAside(note);
  watchAside(note);
}

void UserDefaults::watchAside(const KeptChanges::SetAside& note) {
  const QString path = note.path;
  asides_[path] = {note, std::make_unique<SetAsideWatch>(path, note.version, this, [this, path](const SettledRead& whole) {
                     takeSetAside(path, whole);
                   }),
                   {}};
}

// Files earlier runs set aside, which their writers may have finished only
// after those runs ended: each watched, and merged back once it reads
// whole, as that run would have.
void UserDefaults::watchNotedSetAside() {
  if (fileWait_) return;
  for (const KeptChanges::SetAside& noted : keptFile_.setAsidesNoted())
    if (!asides_.count(noted.path)) watchAside(noted);
}

// A set-aside file, whole now, is a version another writer made before the
// store set it aside: merged three ways with what the store changed since
// it last held its file, the later change winning, and saved.
void UserDefaults::takeSetAside(const QString& path, const SettledRead& read) {
  QStringList changed;
  {
    std::lock_guard lock(mutex_);
    const auto it = asides_.find(path);
    if (it == asides_.end()) return;
    const std::unique_ptr<SetAsideWatch> done = std::move(it->second.watch);
    const KeptChanges::SetAside aside = it->second.note;
    asides_.erase(it);
    print(QStringLiteral("UserDefaults: %1 was finished after it was set aside; merging it back").arg(path));
    const QVariantMap before = dictionaryRepresentation();
    QStringList beaten;
    OwnChanges back;
    persistent_ = mergeBackSetAside(read.value, aside.arrivedAt, aside.base, persistent_, own_, aside.madeOnIt,
                                    nextStoreEvent(), registered_, &back, &beaten);
    for (const QString& key : beaten) own_.remove(key);
    // Brought back: changes of ours to the file as it is now, merged with
    // what another writer may have left there since.
    for (auto b = back.cbegin(); b != back.cend(); ++b) own_.insert(b.key(), *b);
    // The user's version turned up: what was made on values the store did
    // not know has been applied to it.
    for (OwnChange& change : own_) change.onUnknown = false;
    fromNothing_ = false;
    save();
    keptFile_.forgetSetAside(path);
    changed = changedKeys(before, dictionaryRepresentation());
  }
  runWhenKnown();
  announceNow(changed);
}

void UserDefaults::settle(const SettledRead& read) {
  QStringList changed;
  {
    std::lock_guard lock(mutex_);
    const QVariantMap before = dictionaryRepresentation();
    fileWait_.reset();
    saidWaiting_ = false;
    takeVersion(read);
    awaitedAtStart_ = false;
    // The file went while it was awaited (no file is a version), or cannot
    // be read at all.
    goOnFromKnown(read.outcome == SettledRead::Failed);
    if (hasUnwritten() || unsaved_) save();
    watchNotedSetAside();
    changed = changedKeys(before, dictionaryRepresentation());
  }
  runDerivations();
  runWhenKnown();
  announceNow(changed);
}

bool UserDefaults::holdsItsFile() const {
  std::lock_guard lock(mutex_);
  return !fileWait_;
}

bool UserDefaults::knowsItsValues() const {
  std::lock_guard lock(mutex_);
  return knows_;
}

// The store cannot read its file and does not know its values yet: it goes
// on from the last version of the file that it read or wrote itself, with
// the changes made here since made on it, never from factory values. A
// version of the file finished later is merged with them as another
// writer's, made before them. True when there was such a version.
bool UserDefaults::goOnFromKnown(bool mayTurnUp) {
  std::lock_guard lock(mutex_);
  if (knows_) return false;
  knownBound_.stop();
  const std::optional<QVariantMap> known = keptFile_.lastKnownVersion();
  if (known) print(QStringLiteral("UserDefaults: going on from the last version of %1 known here").arg(path_));
  // From nothing, what the user changes now is an edit of values the store
  // does not know, applied as such to the version that turns up.
  fromNothing_ = !known && mayTurnUp;
  // The changes made here stay ours, made on the version being written: one
  // that the known version holds already may still be one against that.
  persistent_ = known.value_or(QVariantMap());
  applyUnwritten(persistent_, own_);
  awaitedAtStart_ = false;
  knows_ = true;
  return known.has_value();
}

// Still awaiting the file long after the start: the store goes on from the
// last version it knew, and keeps waiting for the file to merge it then.
void UserDefaults::knownBoundReached() {
  QStringList changed;
  {
    std::lock_guard lock(mutex_);
    if (knows_) return;
    const QVariantMap before = dictionaryRepresentation();
    print(QStringLiteral("UserDefaults: %1 is still being written %2 s after the start")
              .arg(path_)
              .arg(SettleTimes::standard().knownWithin.count() / 1000.0));
    goOnFromKnown(true);
    changed = changedKeys(before, dictionaryRepresentation());
  }
  runWhenKnown();
  announceNow(changed);
}

void UserDefaults::whenItHoldsItsFile(QObject* context, std::function<void()> derive) {
  {
    std::lock_guard lock(mutex_);
    if (fileWait_) {
      derivations_.emplace_back(context, std::move(derive));
      return;
    }
  }
  runOnItsThread(context, std::move(derive));
}

void UserDefaults::whenItKnowsItsValues(QObject* context, std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    if (!knows_) {
      whenKnown_.emplace_back(context, std::move(fn));
      return;
    }
  }
  runOnItsThread(context, std::move(fn));
}

void UserDefaults::runWhenKnown() {
  std::vector<std::pair<QPointer<QObject>, std::function<void()>>> due;
  {
    std::lock_guard lock(mutex_);
    if (!knows_) return;
    due = std::exchange(whenKnown_, {});
  }
  runEachOnItsThread(std::move(due));
}

void UserDefaults::runDerivations() {
  std::vector<std::pair<QPointer<QObject>, std::function<void()>>> due;
  {
    std::lock_guard lock(mutex_);
    due = std::exchange(derivations_, {});
  }
  runEachOnItsThread(std::move(due));
}

void UserDefaults::take(const SettledRead& read) {
  if (read.outcome == SettledRead::Missing) return;
  QString error = read.error;
  const QVariant v = read.outcome == SettledRead::Read ? QVariant(read.value) : QVariant();
  if (isDictionary(v) && !writePropertyList(v, PlistFormat::Xml, &error).isEmpty()) {
    persistent_ = v.toMap();
    lastVersion_ = read.version;
    knows_ = true;
    fromNothing_ = false;
    remember(read.bytes);
    return;
  }
  // A binary file can hold what the saved XML cannot (NUL in text): such a
  // value costs only its own key. The file keeps it, moved aside, and the
  // other keys are saved again at once.
  QVariantMap kept;
  QStringList dropped;
  if (isDictionary(v)) {
    kept = v.toMap();
    for (auto it = kept.begin(); it != kept.end();) {
      QString why;
      if (!writePropertyList(it.value(), PlistFormat::Xml, &why).isEmpty()) {
        ++it;
        continue;
      }
      dropped << QStringLiteral("\"%1\" (%2)").arg(it.key(), why);
      it = kept.erase(it);
    }
    // Each value alone fits, but not all of them together.
    if (dropped.isEmpty()) kept.clear();
  }
  // Keep the unreadable file for inspection instead of overwriting it later.
  const QString why = !dropped.isEmpty() ? QStringLiteral("values it cannot save again: ") + dropped.join(QStringLiteral(", "))
                      : error.isEmpty()  ? QStringLiteral("top level is not a dictionary")
                      : isDictionary(v)  ? QStringLiteral("it cannot be saved again: ") + error
                                         : error;
  QString aside;
  try {
    // Renamed as it is: a FIFO or a device node is moved, never opened.
    aside = moveAside(path_);
  } catch (const DomainError& e) {
    print(QStringLiteral("UserDefaults: %1 is not a readable preferences file (%2) and could not be moved aside "
                         "(%3)")
              .arg(path_, why, QString::fromLocal8Bit(std::strerror(e.code()))));
    goOnFromKnown(true);
    return;
  }
  if (kept.isEmpty()) {
    print(QStringLiteral("UserDefaults: %1 is not a readable preferences file (%2); moved aside to %3")
              .arg(path_, why, aside));
    // What the store goes on from is saved in its place.
    if (goOnFromKnown(read.outcome == SettledRead::Unreadable)) unsaved_ = true;
    if (read.outcome == SettledRead::Unreadable) watchSetAside(aside, read);
    return;
  }
  print(QStringLiteral("UserDefaults: %1 holds %2; moved aside to %3, keeping the other keys").arg(path_, why, aside));
  persistent_ = kept;
  knows_ = true;
  unsaved_ = true;
}

void UserDefaults::reload() {
  const QVariantMap before = dictionaryRepresentation();
  load();
  if (holdsItsFile()) runDerivations();
  runWhenKnown();
  // What it reads now differs from what it held: announced as every change.
  announceNow(changedKeys(before, dictionaryRepresentation()));
}

bool UserDefaults::hasUnwritten() const {
  std::lock_guard lock(mutex_);
  return anyUnwritten(own_);
}

OwnChanges UserDefaults::unwritten() const {
  std::lock_guard lock(mutex_);
  return unwrittenOf(own_);
}

// Saves what the store holds, merged under the file's lock with the file as
// it is now: another process's changes since we last read it are taken, not
// written over. A file still being written is waited for, the changes kept
// in memory.
bool UserDefaults::save() { return saveUnder(nullptr, 1); }

// As save(), under `heldLock` where the caller holds the file's lock already;
// `looks`: how many times this save has looked at the file.
bool UserDefaults::saveUnder(std::unique_ptr<FileLock> heldLock, int looks) {
  std::lock_guard lock(mutex_);
  if (path_.isEmpty()) {
    markWritten(own_);
    return true;
  }
  // Written now, the file would lose the version being written; the changes
  // are merged into it once it has settled.
  if (fileWait_) return sayWaiting();
  QStringList theirs;
  try {
    QDir().mkpath(QFileInfo(path_).absolutePath());
    std::unique_ptr<FileLock> fileLock = heldLock ? std::move(heldLock) : FileLock::tryLock(lockPathOf(path_));
    if (!fileLock) {
      // Another process is saving: a moment.
      unsaved_ = true;
      QMetaObject::invokeMethod(this, [this] { QTimer::singleShot(kLockRetryMs, this, &UserDefaults::saveUnsaved); },
                                Qt::QueuedConnection);
      return false;
    }
    removeLeftoverTemporaries(path_);
    // Read only when another writer has been at it since we last read or
    // wrote it.
    const bool unchanged = FileVersion::of(path_) == lastVersion_;
    const SettledRead current = unchanged ? SettledRead{} : settledRead(path_, settleTimes());
    // The version the look found, or none.
    FileVersion looked = unchanged ? lastVersion_ : current.version;
    switch (current.outcome) {
      case SettledRead::Read:
        if (!(current.version == lastVersion_)) theirs = takeVersion(current);
        break;
      case SettledRead::Missing:
        break;
      case SettledRead::BeingWritten:
        awaitFile();
        return sayWaiting();
      case SettledRead::Unreadable:
        moveUnreadableAside(current);
        if (QFileInfo::exists(path_)) return false;  // it could not be moved: it stays as it is
        looked = {};
        break;
      case SettledRead::Failed:
        throw DomainError(DomainError::posixDomain, current.errorNumber ? current.errorNumber : EIO, current.error);
    }
    QString error;
    const QByteArray bytes = writePropertyList(persistent_, PlistFormat::Xml, &error);
    if (bytes.isEmpty()) {
      print(QStringLiteral("UserDefaults: cannot save preferences: %1").arg(error));
      return false;
    }
    if (!writeFileAtomicallyUnlessChanged(path_, bytes, AtomicWriteMode::Replace, AtomicWriteAccess::OwnerOnly,
                                          [&] { return FileVersion::of(path_) == looked; })) {
      // Another program renamed its version in after the look above, without
      // our lock (a sync tool): it is looked at in its turn, never replaced
      // unseen.
      announceLater(std::exchange(theirs, {}));
      noticeChange();
      if (looks == kLooksPerSave)
        throw DomainError(DomainError::posixDomain, EAGAIN, QStringLiteral("it keeps being replaced"));
      return saveUnder(std::move(fileLock), looks + 1);
    }
    lastVersion_ = noteWritten(*fileLock, path_);
    remember(bytes);
  } catch (const DomainError& e) {
    announceLater(theirs);
    // The file keeps what it held; the values stay here and are saved by the
    // next change or the retry, whichever comes first. Said once, not at
    // every retry.
    if (!unsaved_)
      print(QStringLiteral("UserDefaults: cannot write %1: %2; keeping the changes to save later")
                .arg(path_, QString::fromLocal8Bit(std::strerror(e.code()))));
    unsaved_ = true;
    QMetaObject::invokeMethod(&retry_, qOverload<>(&QTimer::start));
    return false;
  }
  unsaved_ = false;
  changeSeen_ = 0;
  markWritten(own_);
  keptFile_.written();
  // A folder made by this save is watched from now on.
  if (fileWatch_)
    QMetaObject::invokeMethod(this, [this] { fileWatch_->watch(); },
                              QThread::currentThread() == thread() ? Qt::DirectConnection : Qt::QueuedConnection);
  announceLater(theirs);
  return true;
}

bool UserDefaults::sayWaiting() {
  if (!saidWaiting_)
    print(QStringLiteral("UserDefaults: %1 is still being written; keeping the changes to save once it reads whole")
              .arg(path_));
  saidWaiting_ = true;
  return false;
}

void UserDefaults::announceLater(const QStringList& keys) {
  if (keys.isEmpty()) return;
  QMetaObject::invokeMethod(
      this,
      [this, keys] {
        for (const QString& key : keys) {
          announce(key);
          emit changedInFile(key);
        }
      },
      Qt::QueuedConnection);
}

bool UserDefaults::writeBeforeQuit(std::chrono::milliseconds bound) {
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
    // saves leaves the kept file again.
    std::lock_guard lock(mutex_);
    const OwnChanges waiting = toKeep();
    if (waiting.isEmpty()) return true;
    keptFile_.keep(waiting, false);
  }
  // Saved as the wait on the file hands it over, once it has settled, or
  // here once the lock or the disk lets it.
  const auto attempt = [this] {
    std::lock_guard lock(mutex_);
    if (!hasUnwritten()) return true;
    return !fileWait_ && save();
  };
  // Said as it is: a file still being written, else a save that failed (the
  // lock held by another process, a full disk) and is tried again.
  const auto sayWaiting = [&] {
    std::lock_guard lock(mutex_);
    print((fileWait_ ? QStringLiteral("UserDefaults: waiting up to %1 s for %2 to read whole before quitting")
                     : QStringLiteral("UserDefaults: trying for up to %1 s to save the waiting changes to %2 "
                                      "before quitting"))
              .arg(bound.count() / 1000.0)
              .arg(path_));
  };
  if (retryBeforeQuit(this, bound, attempt, sayWaiting)) return true;
  std::lock_guard lock(mutex_);
  // Kept again as they stand now: a file read during the wait is their base.
  keptFile_.keep(toKeep());
  return false;
}

bool UserDefaults::keepBeforeExit() {
  {
    std::lock_guard lock(mutex_);
    keptFile_.keepRememberedVersion();
  }
  return !hasUnwritten() || keepForNextStart();
}

// The changes that could not be saved, kept for the next start in a file of
// their own, added to what other processes of this file kept there; named
// in one line either way.
bool UserDefaults::keepForNextStart() {
  std::lock_guard lock(mutex_);
  keptFile_.keep(toKeep());
  return false;
}

// What waits, as it is kept for a later start: a change made on a version of
// the file that the store has not taken yet stays the later one against
// that version then, at a quit or an interrupt alike.
OwnChanges UserDefaults::toKeep() {
  std::lock_guard lock(mutex_);
  noticeChange();
  OwnChanges changes = unwritten();
  keepLaterThanFile(changes, path_, lastVersion_, changeSeen_, changeSeenFile_);
  return changes;
}

// Changes kept at the last quit, by this process or another, are made again
// here, each against the value it was made against: where the file still
// holds that value, never over a change made elsewhere since. A file still
// being written is merged with them once it has settled. The kept file
// stays until they are saved.
void UserDefaults::takeKeptChanges() {
  // Never waiting for another process that holds the kept file's lock:
  // then they are taken once it lets go.
  const OwnChanges kept = keptFile_.takeWithoutWaiting(this, [this](const OwnChanges& late) {
    QStringList changed;
    {
      std::lock_guard lock(mutex_);
      const QVariantMap before = dictionaryRepresentation();
      adoptKept(late);
      const QVariantMap after = dictionaryRepresentation();
      for (auto it = late.cbegin(); it != late.cend(); ++it)
        if (before.contains(it.key()) != after.contains(it.key()) ||
            !sameValue(before.value(it.key()), after.value(it.key())))
          changed << it.key();
    }
    for (const QString& key : changed) announce(key);
  });
  if (kept.isEmpty()) return;
  std::lock_guard lock(mutex_);
  adoptKept(kept);
}

// A change kept without its base is made on what the file holds when it is
// read. A key changed here since the start keeps that change.
void UserDefaults::adoptKept(OwnChanges kept) {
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
    persistent_ = mergeOwnChanges(persistent_, kept, nextStoreEvent(), registered_, &beaten, lastVersion_);
    for (const QString& key : beaten)
      print(QStringLiteral("UserDefaults: \"%1\" was changed in %2 after it was kept here; taking that value")
                .arg(key, path_));
  } else {
    applyUnwritten(persistent_, kept);
  }
  for (auto it = kept.cbegin(); it != kept.cend(); ++it) own_.insert(it.key(), *it);
  if (hasUnwritten())
    save();
  else
    keptFile_.written();
}

void UserDefaults::saveUnsaved() {
  std::lock_guard lock(mutex_);
  if (unsaved_ || hasUnwritten()) save();
}

void UserDefaults::registerDefaults(const QVariantMap& defaults) {
  QStringList changed;
  {
    std::lock_guard lock(mutex_);
    const QVariantMap before = dictionaryRepresentation();
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it) registered_.insert(it.key(), it.value());
    changed = changedKeys(before, dictionaryRepresentation());
  }
  // A value shown where the store holds none of its own changes with it.
  for (const QString& key : changed) announce(key);
}

QVariantMap UserDefaults::registeredDefaults() const {
  std::lock_guard lock(mutex_);
  return registered_;
}

QVariant UserDefaults::object(const QString& key) const {
  std::lock_guard lock(mutex_);
  auto it = persistent_.constFind(key);
  if (it != persistent_.cend()) return it.value();
  return registered_.value(key);
}

bool UserDefaults::persistentContains(const QString& key) const {
  std::lock_guard lock(mutex_);
  return persistent_.contains(key);
}

std::optional<QString> UserDefaults::string(const QString& key) const {
  const QVariant v = object(key);
  if (isText(v)) return v.toString();
  if (isNumber(v)) return describe(v);
  return std::nullopt;
}

std::optional<QByteArray> UserDefaults::data(const QString& key) const {
  const QVariant v = object(key);
  if (v.typeId() == QMetaType::QByteArray) return v.toByteArray();
  return std::nullopt;
}

std::optional<QVariantList> UserDefaults::array(const QString& key) const {
  const QVariant v = object(key);
  if (isArray(v)) return v.toList();
  return std::nullopt;
}

std::optional<QStringList> UserDefaults::stringArray(const QString& key) const {
  const auto list = array(key);
  if (!list) return std::nullopt;
  QStringList out;
  for (const QVariant& item : *list) {
    if (!isText(item)) return std::nullopt;
    out << item.toString();
  }
  return out;
}

std::optional<QVariantMap> UserDefaults::dictionary(const QString& key) const {
  const QVariant v = object(key);
  if (isDictionary(v)) return v.toMap();
  return std::nullopt;
}

bool UserDefaults::boolValue(const QString& key) const {
  const QVariant v = object(key);
  if (v.typeId() == QMetaType::Bool) return v.toBool();
  if (isNumber(v)) return v.toDouble() != 0.0;
  if (isText(v)) {
    const QString s = v.toString().trimmed().toLower();
    return s == QLatin1String("true") || s == QLatin1String("yes") || s.toLongLong() != 0;
  }
  return false;
}

qint64 UserDefaults::integer(const QString& key) const {
  const QVariant v = object(key);
  if (v.typeId() == QMetaType::Bool) return v.toBool() ? 1 : 0;
  if (isNumber(v)) return static_cast<qint64>(v.toDouble());
  if (isText(v)) return static_cast<qint64>(v.toString().trimmed().toDouble());
  return 0;
}

double UserDefaults::doubleValue(const QString& key) const {
  const QVariant v = object(key);
  if (v.typeId() == QMetaType::Bool) return v.toBool() ? 1.0 : 0.0;
  if (isNumber(v)) return v.toDouble();
  if (isText(v)) return v.toString().trimmed().toDouble();
  return 0.0;
}

void UserDefaults::set(const QString& key, const QVariant& value) { setValue(key, value, nullptr, false); }

void UserDefaults::set(const QString& key, const QVariant& value, const QVariant& madeAgainst) {
  setValue(key, value, &madeAgainst, false);
}

void UserDefaults::setDerived(const QString& key, const QVariant& value) { setValue(key, value, nullptr, true); }

void UserDefaults::remove(const QString& key) { setValue(key, QVariant(), nullptr, false); }

void UserDefaults::setValue(const QString& key, const QVariant& value, const QVariant* madeAgainst, bool derived) {
  // Store the value as it will read back after a restart (lists of text
  // become arrays, every integer a 64-bit one, URLs text, dates whole
  // seconds); what the file cannot hold is refused here, not at saving.
  QString error;
  QByteArray valueBytes;
  std::optional<QVariant> stored;
  if (value.isValid()) {
    valueBytes = writePropertyList(value, PlistFormat::Xml, &error);
    stored = readPropertyList(valueBytes);
    if (!stored->isValid()) {
      print(QStringLiteral("UserDefaults: not storing \"%1\": %2").arg(key, error));
      return;
    }
  }
  {
    std::lock_guard lock(mutex_);
    // A version of the file already there is one this change is made after.
    noticeChange(true);
    // What the writer saw: what it built on, else what the store shows.
    const QVariant seen = madeAgainst && madeAgainst->isValid() ? *madeAgainst : object(key);
    const std::optional<QVariant> before = seen.isValid() ? std::optional(seen) : std::nullopt;
    bool changes;
    if (stored) {
      // The value the store holds already (the same in the file, type for
      // type) is no change, unless its writer saw another (a lock that read
      // as locked while the user's settings were not known).
      const auto held = persistent_.constFind(key);
      const bool holds = held != persistent_.cend() && writePropertyList(held.value(), PlistFormat::Xml) == valueBytes;
      changes = !holds || (madeAgainst && !sameValue(before, stored));
    } else {
      // A removal made before the store holds its file is a change even
      // where it shows nothing: the file may hold the key.
      changes = persistent_.contains(key) || awaitedAtStart_ || fromNothing_;
    }
    if (!changes) {
      saveUnsaved();
    } else {
      if (stored) {
        if (setWithinLimits(persistent_, key, *stored, PlistFormat::Xml, &error).isEmpty()) {
          print(QStringLiteral("UserDefaults: not storing \"%1\": %2").arg(key, error));
          return;
        }
      } else {
        persistent_.remove(key);
      }
      recordChange(own_, key, before, stored, !awaitedAtStart_, derived, fromNothing_ && !derived);
      // Made while a file set aside may still be finished: against what the
      // writer saw, where that differs from what the store held then.
      for (auto& [where, aside] : asides_) {
        if (!madeAgainst || aside.seen.contains(key)) continue;
        aside.seen.insert(key);
        if (madeAgainst->isValid())
          aside.note.base.insert(key, *madeAgainst);
        else
          aside.note.base.remove(key);
        keptFile_.noteSetAside(aside.note);
      }
      if (batches_ > 0)
        batchChanged_ = true;
      else
        save();
    }
  }
  announce(key);
}

UserDefaults::Batch::Batch(UserDefaults& defaults) : defaults_(defaults) {
  std::lock_guard lock(defaults_.mutex_);
  ++defaults_.batches_;
}

UserDefaults::Batch::~Batch() {
  std::lock_guard lock(defaults_.mutex_);
  if (--defaults_.batches_ > 0 || !defaults_.batchChanged_) return;
  defaults_.batchChanged_ = false;
  defaults_.save();
}

void UserDefaults::announce(const QString& key) {
  emit changed(key);
  NotificationCenter::defaultCenter().post(didChangeNotification, this, {{QStringLiteral("key"), key}});
}

QVariantMap UserDefaults::dictionaryRepresentation() const {
  std::lock_guard lock(mutex_);
  QVariantMap all = registered_;
  for (auto it = persistent_.cbegin(); it != persistent_.cend(); ++it) all.insert(it.key(), it.value());
  return all;
}

QVariantMap UserDefaults::persistentDomain() const {
  std::lock_guard lock(mutex_);
  return persistent_;
}

}  // namespace vp
