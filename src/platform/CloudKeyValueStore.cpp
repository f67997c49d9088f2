#include "platform/CloudKeyValueStore.h"

#include "platform/AtomicWrite.h"
#include "platform/DomainError.h"
#include "platform/FileLock.h"
#include "platform/Folders.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/Print.h"
#include "platform/PropertyList.h"
#include "platform/PropertyListStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>

#include <cerrno>
#include <cstdio>
#include <cstring>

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
    if (folder.isEmpty()) folder = Folders::applicationSupport() + QStringLiteral("/cloud");
    return new CloudKeyValueStore(folder);
  }();
  return *store;
}

CloudKeyValueStore::CloudKeyValueStore(const QString& folder, QObject* parent) : QObject(parent), folder_(folder) {
  QDir().mkpath(folder_);
  QString error;
  if (auto values = readFile(&error)) {
    values_ = *values;
  } else if (!error.isEmpty()) {
    print(QStringLiteral("CloudKeyValueStore: %1; starting from an empty store").arg(error));
  }
  // Several change events arrive for one atomic replace; look once they settle.
  settle_.setSingleShot(true);
  settle_.setInterval(50);
  connect(&settle_, &QTimer::timeout, this, &CloudKeyValueStore::pickUpExternalChanges);
  retry_.setSingleShot(true);
  retry_.setInterval(kRetryMs);
  connect(&retry_, &QTimer::timeout, this, &CloudKeyValueStore::writePending);
  watch();
}

CloudKeyValueStore::~CloudKeyValueStore() = default;

QString CloudKeyValueStore::filePath() const { return folder_ + '/' + QLatin1String(kFileName); }

void CloudKeyValueStore::watch() {
  if (!watcher_.directories().contains(folder_)) watcher_.addPath(folder_);
  if (QFileInfo::exists(filePath()) && !watcher_.files().contains(filePath())) watcher_.addPath(filePath());
  connect(&watcher_, &QFileSystemWatcher::directoryChanged, &settle_, qOverload<>(&QTimer::start),
          Qt::UniqueConnection);
  connect(&watcher_, &QFileSystemWatcher::fileChanged, &settle_, qOverload<>(&QTimer::start), Qt::UniqueConnection);
}

std::optional<QVariantMap> CloudKeyValueStore::readFile(QString* error) const {
  int number = 0;
  const std::optional<QByteArray> read = readPropertyListBytes(filePath(), error, &number);
  if (!read && number == ENOENT) return QVariantMap();
  if (!read) return std::nullopt;
  const QByteArray& bytes = *read;
  std::lock_guard lock(mutex_);
  const_cast<CloudKeyValueStore*>(this)->lastSeen_ = bytes;
  if (bytes.isEmpty()) return QVariantMap();
  QString why;
  const QVariant v = readPropertyList(bytes, &why);
  if (!isDictionary(v)) {
    *error = QStringLiteral("%1 is unreadable (%2)")
                 .arg(filePath(), why.isEmpty() ? QStringLiteral("top level is not a dictionary") : why);
    return std::nullopt;
  }
  return v.toMap();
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
  if (value)
    values_.insert(key, *value);
  else
    values_.remove(key);
  pending_.insert(key, value);
  // False too when the merge with what others wrote refused the value.
  return writePending() && values_.value(key) == value.value_or(QVariant());
}

bool CloudKeyValueStore::writePending() { return writePendingUnder(nullptr); }

bool CloudKeyValueStore::writePendingUnder(std::unique_ptr<FileLock> fileLock) {
  std::lock_guard lock(mutex_);
  if (pending_.isEmpty()) return true;
  // The wait under way writes them once the lock is ours.
  if (!fileLock && lockWait_) return false;
  QStringList theirs;
  QByteArray bytes;
  QVariantMap merged;
  try {
    // Read, merge and write while no other process can: a key another
    // writer adds between our read and our rename would be lost otherwise.
    if (!fileLock) fileLock = FileLock::tryLock(filePath() + QStringLiteral(".lock"));
    if (!fileLock) return waitForLock();
    // Saves killed half-way left their temporary files in the sync folder.
    removeLeftoverTemporaries(filePath());

    // What differs from our view in keys we did not change is theirs, and
    // is announced.
    QString error;
    if (auto current = readFile(&error)) {
      for (auto it = current->cbegin(); it != current->cend(); ++it)
        if (!pending_.contains(it.key()) && values_.value(it.key()) != it.value()) theirs << it.key();
      for (auto it = values_.cbegin(); it != values_.cend(); ++it)
        if (!pending_.contains(it.key()) && !current->contains(it.key())) theirs << it.key();
      merged = *current;
    } else {
      print(QStringLiteral("CloudKeyValueStore: %1; keeping the last good values").arg(error));
      if (!keepUnreadableCopy()) return false;
      merged = values_;
    }
    bytes = applyPending(merged, &error);
    if (bytes.isEmpty()) {
      print(QStringLiteral("CloudKeyValueStore: cannot write %1: %2").arg(filePath(), error));
      return false;
    }
    // The file holds favourites and the sealed note: its owner's alone.
    writeFileAtomically(filePath(), bytes, AtomicWriteMode::Replace, AtomicWriteAccess::OwnerOnly);
  } catch (const DomainError& e) {
    return cannotWrite(e);
  }
  writeFailing_ = false;
  pending_.clear();
  lastSeen_ = bytes;
  values_ = merged;
  watch();
  if (!theirs.isEmpty()) {
    theirs.removeDuplicates();
    MainQueue::async([this, theirs] {
      emit didChangeExternally(ServerChange, theirs);
      NotificationCenter::defaultCenter().post(didChangeExternallyNotification, this,
                                               {{reasonKey, int(ServerChange)}, {changedKeysKey, theirs}});
    }, this);
  }
  return true;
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

// `base` with our pending changes, and the bytes of that file. A value that
// would take the file past what a reader takes is refused and said, and this
// process sees the file's value again; the other changes are written.
QByteArray CloudKeyValueStore::applyPending(QVariantMap& base, QString* error) {
  std::lock_guard lock(mutex_);
  QVariantMap all = base;
  for (auto it = pending_.cbegin(); it != pending_.cend(); ++it) {
    if (it.value())
      all.insert(it.key(), *it.value());
    else
      all.remove(it.key());
  }
  QByteArray bytes = writePropertyList(all, PlistFormat::Binary, error);
  if (!bytes.isEmpty()) {
    base = std::move(all);
    return bytes;
  }
  // What others wrote meanwhile leaves no room for everything: one value at
  // a time, each taken only while the file stays within the limits.
  for (auto it = pending_.cbegin(); it != pending_.cend(); ++it)
    if (!it.value()) base.remove(it.key());
  for (auto it = pending_.begin(); it != pending_.end();) {
    QString why;
    QByteArray withIt;
    if (it.value() && (withIt = setWithinLimits(base, it.key(), *it.value(), PlistFormat::Binary, &why)).isEmpty()) {
      print(QStringLiteral("CloudKeyValueStore: not storing \"%1\": %2").arg(it.key(), why));
      if (base.contains(it.key()))
        values_.insert(it.key(), base.value(it.key()));
      else
        values_.remove(it.key());
      it = pending_.erase(it);
      continue;
    }
    if (!withIt.isEmpty()) bytes = std::move(withIt);
    ++it;
  }
  return bytes.isEmpty() ? writePropertyList(base, PlistFormat::Binary, error) : bytes;
}

// Before an unreadable file is replaced, what it held is kept beside it as
// "CloudKeyValues.unreadable-N.plist" (the first free N). When no copy can
// be made the file is left alone and the write is not done.
bool CloudKeyValueStore::keepUnreadableCopy() {
  QString why;
  int number = 0;
  const std::optional<QByteArray> read = readPropertyListBytes(filePath(), &why, &number);
  if (!read && number == ENOENT) return true;
  // What cannot be read as a property list at all (not a regular file, or
  // too large) is moved aside as it is rather than copied.
  const bool moveAside = !read && (number == EINVAL || number == EFBIG);
  if (!read && !moveAside) {
    print(QStringLiteral("CloudKeyValueStore: cannot copy unreadable %1 (%2); not replacing it").arg(filePath(), why));
    return false;
  }
  const QByteArray bytes = read.value_or(QByteArray());
  const QString stem = QFileInfo(filePath()).completeBaseName();
  for (int n = 1; n < 10000; ++n) {
    QFile copy(folder_ + QStringLiteral("/%1.unreadable-%2.plist").arg(stem).arg(n));
    if (moveAside) {
      if (QFileInfo(copy.fileName()).exists() || QFileInfo(copy.fileName()).isSymLink()) continue;
      if (std::rename(QFile::encodeName(filePath()).constData(), QFile::encodeName(copy.fileName()).constData()) != 0) {
        print(QStringLiteral("CloudKeyValueStore: cannot move unreadable %1 aside (%2); not replacing it")
                  .arg(filePath(), QString::fromLocal8Bit(std::strerror(errno))));
        return false;
      }
      print(QStringLiteral("CloudKeyValueStore: moved unreadable %1 aside as %2").arg(filePath(), copy.fileName()));
      return true;
    }
    try {
      writeFileAtomically(copy.fileName(), bytes, AtomicWriteMode::NoReplace, AtomicWriteAccess::OwnerOnly);
    } catch (const DomainError& e) {
      if (e.code() == EEXIST) continue;
      print(QStringLiteral("CloudKeyValueStore: cannot keep a copy of unreadable %1 (%2); not replacing it")
                .arg(filePath(), e.localizedDescription()));
      return false;
    }
    print(QStringLiteral("CloudKeyValueStore: kept unreadable %1 as %2").arg(filePath(), copy.fileName()));
    return true;
  }
  print(QStringLiteral("CloudKeyValueStore: too many unreadable copies beside %1; not replacing it").arg(filePath()));
  return false;
}

void CloudKeyValueStore::pickUpExternalChanges() {
  watch();
  QByteArray before;
  {
    std::lock_guard lock(mutex_);
    before = lastSeen_;
  }
  const QByteArray now = readPropertyListBytes(filePath()).value_or(QByteArray());
  if (now == before) return;  // our own write, or nothing new
  QString error;
  auto current = readFile(&error);
  if (!current) {
    print(QStringLiteral("CloudKeyValueStore: %1; keeping the last good values").arg(error));
    return;
  }
  QStringList changed;
  {
    std::lock_guard lock(mutex_);
    // Our changes not written yet stay as they are.
    for (auto it = pending_.cbegin(); it != pending_.cend(); ++it) {
      if (it.value())
        current->insert(it.key(), *it.value());
      else
        current->remove(it.key());
    }
    for (auto it = current->cbegin(); it != current->cend(); ++it)
      if (values_.value(it.key()) != it.value()) changed << it.key();
    for (auto it = values_.cbegin(); it != values_.cend(); ++it)
      if (!current->contains(it.key())) changed << it.key();
    values_ = *current;
  }
  if (changed.isEmpty()) return;
  emit didChangeExternally(ServerChange, changed);
  NotificationCenter::defaultCenter().post(didChangeExternallyNotification, this,
                                           {{reasonKey, int(ServerChange)}, {changedKeysKey, changed}});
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
  return !pending_.isEmpty();
}

bool CloudKeyValueStore::synchronize() {
  if (!QDir().mkpath(folder_)) {
    print(QStringLiteral("CloudKeyValueStore: cannot use folder %1").arg(folder_));
    return false;
  }
  writePending();
  pickUpExternalChanges();
  return true;
}

}  // namespace vp
